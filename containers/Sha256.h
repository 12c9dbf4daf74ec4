// SHA-256 (FIPS 180-4) of a byte span, for records that name exactly what was written. Pure; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tandrel::containers {

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> data);

} // namespace tandrel::containers
