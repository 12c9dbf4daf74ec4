/*
 * Turns command-line text into numbers and switches, and formats values as hexadecimal.
 * ParseNumber does the digit work and reports failure only as nullopt; ParseNumberInRange builds
 * on it, adding the limits and a message. Nothing here keeps state between calls.
 */
#include "tools/tandrel-tool/Numbers.h"

#include <cctype>
#include <cstdio>

namespace tandrel::tool {

std::optional<uint64_t> ParseNumber(std::string_view text) {
    unsigned base = 10;
    // A bare "0x" has only two characters, so it stays decimal and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, so value never wraps: after 1844674407370955161 a decimal
        // digit 5 still fits (UINT64_MAX), a 6 is refused.
        if (value > (UINT64_MAX - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

bool ParseNumberInRange(std::string_view text, uint64_t min, uint64_t max, const std::string& what,
                        uint64_t& value, std::string& Error) {
    const std::optional<uint64_t> parsed = ParseNumber(text);
    char range[96];
    std::snprintf(range, sizeof(range), "%llu bis %llu", static_cast<unsigned long long>(min),
                  static_cast<unsigned long long>(max));
    if (!parsed) {
        Error = what + ": '" + std::string(text) + "' ist keine gültige Zahl (erlaubt: " + range + ")";
        return false;
    }
    if (*parsed < min || *parsed > max) {
        Error = what + ": " + std::string(text) + " liegt außerhalb des erlaubten Bereichs (" + range + ")";
        return false;
    }
    // Written only on success; after a failure the caller's value is unchanged.
    value = *parsed;
    return true;
}

std::optional<bool> ParseYesNo(std::string_view text) {
    std::string lower;
    for (char c : text) {
        // The cast matters: std::tolower is undefined for negative values other than EOF, which
        // UTF-8 bytes become where char is signed.
        lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
    if (lower == "yes" || lower == "ja" || lower == "true" || lower == "1" || lower == "on") {
        return true;
    }
    if (lower == "no" || lower == "nein" || lower == "false" || lower == "0" || lower == "off") {
        return false;
    }
    return std::nullopt;
}

std::string Hex(uint64_t value, int digits) {
    char text[32];
    // The width is a minimum, so longer values are not cut: Hex(0x1A, 4) gives "0x001A",
    // Hex(0x12345, 4) gives "0x12345".
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

} // namespace tandrel::tool
