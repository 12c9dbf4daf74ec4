/*
 * Decides whether a fault strikes an exchange, and turns the text forms of triggers and slowdowns
 * into their structs. Fires and Chance draw from the same generator, so the order of the calls
 * settles which decision gets which number. The parsers work on local values and assign the result
 * as their last step: on malformed text the caller's struct stays as it was and only the error
 * text is set.
 */
#include "sim/SimFaults.h"

#include <cerrno>
#include <cstdlib>

namespace tandrel::sim {

// The counter belongs to the caller and must serve one trigger alone, since AtExchanges refers to
// it. With AtExchanges {2} and Header F4, the headers F4, F5, F4 leave it at 1, 1, 2, so the third
// exchange fires.
bool TSimFaultEngine::Fires(const TSimTrigger& trigger, uint64_t& counter, uint16_t address, uint8_t header) {
    if (!trigger.Active() || !trigger.Matches(address, header)) {
        return false;
    }
    ++counter;
    bool fires = trigger.AtExchanges.count(counter) != 0;
    if (trigger.Probability > 0.0) {
        // Always draw for a matching exchange, so that the sequence does not depend on the other outcome.
        const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(fRandom);
        if (draw < trigger.Probability) {
            fires = true;
        }
    }
    return fires;
}

bool TSimFaultEngine::Chance(double probability) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(fRandom) < probability;
}

namespace {

bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t& value) {
    // strtoull takes a sign and turns "-1" into the largest value, so signs are refused
    // beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it; an old error would make a good number
    // fail below.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) {
        return false;
    }
    value = v;
    return true;
}

} // namespace

bool ParseTrigger(const std::string& text, TSimTrigger& trigger, std::string& error) {
    TSimTrigger t;
    std::string body = text;
    // Suffixes come off from the back: "0.5:F5/10" yields address 10, then header F5, and leaves
    // "0.5". In "0.5/10:F5" the address would read "10:F5" and is refused.
    const size_t slash = body.find('/');
    if (slash != std::string::npos) {
        uint64_t a = 0;
        if (!ParseUnsigned(body.substr(slash + 1), 10, 0xFFFF, a)) {
            error = "ungültige Netzwerkadresse in '" + text + "'";
            return false;
        }
        t.Address = static_cast<uint16_t>(a);
        body.resize(slash);
    }
    const size_t colon = body.find(':');
    if (colon != std::string::npos) {
        uint64_t h = 0;
        if (!ParseUnsigned(body.substr(colon + 1), 16, 0xFF, h)) {
            error = "ungültiger Befehlskopf in '" + text + "' (erwartet: zwei Hexadezimalziffern)";
            return false;
        }
        t.Header = static_cast<uint8_t>(h);
        body.resize(colon);
    }
    if (body.empty()) {
        error = "leerer Auslöser '" + text + "'";
        return false;
    }
    if (body[0] == '@') {
        size_t pos = 1;
        // The bound includes size() so that a bare "@" or a trailing comma leaves an empty last
        // piece, which ParseUnsigned refuses.
        while (pos <= body.size()) {
            size_t comma = body.find(',', pos);
            if (comma == std::string::npos) {
                comma = body.size();
            }
            uint64_t n = 0;
            if (!ParseUnsigned(body.substr(pos, comma - pos), 10, UINT64_MAX, n) || n == 0) {
                error = "ungültige Nummer eines Austauschs in '" + text + "' (Nummern ab 1)";
                return false;
            }
            t.AtExchanges.insert(n);
            pos = comma + 1;
        }
    } else {
        char* end = nullptr;
        errno = 0;
        const double p = std::strtod(body.c_str(), &end);
        // The negated range also refuses "nan", which strtod accepts and which fails both
        // comparisons.
        if (errno != 0 || end == body.c_str() || *end != '\0' || !(p >= 0.0 && p <= 1.0)) {
            error = "ungültige Wahrscheinlichkeit in '" + text + "' (erwartet: 0 bis 1 oder @N)";
            return false;
        }
        t.Probability = p;
    }
    trigger = t;
    return true;
}

bool ParseSlowdown(const std::string& text, TSimSlowdown& slowdown, std::string& error) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : text.find(':', first + 1);
    uint64_t from = 0, count = 0, ms = 0;
    if (second == std::string::npos || !ParseUnsigned(text.substr(0, first), 10, UINT64_MAX, from) ||
        from == 0 || !ParseUnsigned(text.substr(first + 1, second - first - 1), 10, UINT64_MAX, count) ||
        count == 0 || !ParseUnsigned(text.substr(second + 1), 10, 60000, ms)) {
        error = "ungültiges --slowdown '" + text + "' (erwartet: AB:ANZAHL:MS, z. B. 300:120:300)";
        return false;
    }
    // "300:120:300" becomes 300000 microseconds a phase for exchanges 300 to 419.
    slowdown = TSimSlowdown{from, count, ms * 1000};
    return true;
}

} // namespace tandrel::sim
