// The two control blocks that tell which firmware and which resource image a handheld holds, and the
// decision what a run rewrites.
//
// Firmware control block, 16 bytes at flash address 0 (numbers unsigned 32-bit little-endian):
//   head magic 00 'Q' 'R' 'N', version, check word (written as FFFFFFFF), tail magic 'N' 'R' 'Q' 00.
// Resource control block, 8 bytes at the handheld's ResourceOffset: magic "TDLR", version.
// Erased flash (all FF) fails both magic tests, so a handheld without a complete image is updated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::update {

inline constexpr size_t kFirmwareControlBlockSize = 16;
inline constexpr size_t kResourceControlBlockSize = 8;

// A firmware control block as read from a handheld.
struct TFirmwareControlBlockView {
    bool MagicValid = false; // head and tail magic both exactly as written
    uint32_t Version = 0;
    uint32_t CheckWord = 0;
};

// A resource control block as read from a handheld.
struct TResourceControlBlockView {
    bool MagicValid = false; // "TDLR"
    uint32_t Version = 0;
};

TFirmwareControlBlockView
DecodeFirmwareControlBlock(std::span<const uint8_t, kFirmwareControlBlockSize> Block);
TResourceControlBlockView
DecodeResourceControlBlock(std::span<const uint8_t, kResourceControlBlockSize> Block);

// The blocks as a run writes them: Version zero-extended, the check word left erased (FFFFFFFF).
std::array<uint8_t, kFirmwareControlBlockSize> EncodeFirmwareControlBlock(uint32_t Version);
std::array<uint8_t, kResourceControlBlockSize> EncodeResourceControlBlock(uint32_t Version);

// What a run rewrites.
struct TOutdatedParts {
    bool Firmware = false;
    bool Resources = false;
};

// The decision of a run from the two blocks read from the handheld and the versions of the embedded
// data (kEmbeddedFirmwareVersion, kEmbeddedResourceVersion). The firmware is outdated when a magic
// differs, the version field is FFFFFFFF, the embedded version is greater than the version field, or
// the check word is less than the version field; the resources when the magic differs, the version
// field is FFFFFFFF or the embedded version is greater. A part that is not outdated is rewritten only
// when its "overwrite" option is set (UpdateSameFirmware: "Bestehende Version überschreiben",
// UpdateSameResource: "Bestehende Resourcen überschreiben"). With both options false the result says
// just what is outdated.
TOutdatedParts DecideOutdated(std::span<const uint8_t, kFirmwareControlBlockSize> FirmwareBlock,
                              std::span<const uint8_t, kResourceControlBlockSize> ResourceBlock,
                              uint32_t FirmwareVersion, uint32_t ResourceVersion, bool UpdateSameFirmware,
                              bool UpdateSameResource);

} // namespace tandrel::update
