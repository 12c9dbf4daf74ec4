// Numbers from the command line: decimal or hexadecimal with 0x, no sign, no trailing text, range
// checked before anything is sent to a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::tool {

// The value of text, or nullopt when it is not a whole number or does not fit 64 bits.
std::optional<uint64_t> ParseNumber(std::string_view text);

// Parses text and checks min <= value <= max. On failure Error holds a German message that names
// what (e.g. "Adresse") and the allowed range.
bool ParseNumberInRange(std::string_view text, uint64_t min, uint64_t max, const std::string& what,
                        uint64_t& value, std::string& Error);

// "yes"/"no" (also "ja"/"nein", "true"/"false", "1"/"0", "on"/"off"), case-insensitive.
std::optional<bool> ParseYesNo(std::string_view text);

// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string Hex(uint64_t value, int digits = 8);

} // namespace tandrel::tool
