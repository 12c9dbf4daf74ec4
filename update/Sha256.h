// SHA-256 (FIPS 180-4) of a block of bytes: the digest that names an image in the resume journal. The
// page checksums a handheld compares are made to find a bad page, not to prove equality; this digest
// tells two images apart.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tandrel::update {

using TSha256Digest = std::array<uint8_t, 32>;

TSha256Digest Sha256(std::span<const uint8_t> data);

// Lower-case hexadecimal, 64 digits.
std::string DigestHex(const TSha256Digest& digest);

} // namespace tandrel::update
