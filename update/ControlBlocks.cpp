/*
 * Translates between raw control block bytes and their fields, and decides from two blocks read
 * from a handheld which parts a run rewrites. DecideOutdated decodes both blocks and then judges
 * firmware and resources independently of each other. The encoders write the same magics and
 * offsets that the decoders read, so a layout change has to be made on both sides. The functions
 * keep no state.
 */
#include "update/ControlBlocks.h"

#include <cstring>

namespace tandrel::update {

namespace {

constexpr uint32_t kErased32 = 0xFFFFFFFFu;
constexpr std::array<uint8_t, 4> kHeadMagic{0x00, 'Q', 'R', 'N'};
constexpr std::array<uint8_t, 4> kTailMagic{'N', 'R', 'Q', 0x00};
constexpr std::array<uint8_t, 4> kResourceMagic{'T', 'D', 'L', 'R'};

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 01 02
// 00 00 gives 0x201, or 513.
uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool Equal4(const uint8_t* p, const std::array<uint8_t, 4>& magic) {
    return std::memcmp(p, magic.data(), magic.size()) == 0;
}

} // namespace

TFirmwareControlBlockView
DecodeFirmwareControlBlock(std::span<const uint8_t, kFirmwareControlBlockSize> Block) {
    // The numbers are filled in even when a magic differs, so a caller has to look at MagicValid
    // before using them.
    TFirmwareControlBlockView view;
    view.MagicValid = Equal4(&Block[0], kHeadMagic) && Equal4(&Block[12], kTailMagic);
    view.Version = GetLE32(&Block[4]);
    view.CheckWord = GetLE32(&Block[8]);
    return view;
}

TResourceControlBlockView
DecodeResourceControlBlock(std::span<const uint8_t, kResourceControlBlockSize> Block) {
    TResourceControlBlockView view;
    view.MagicValid = Equal4(&Block[0], kResourceMagic);
    view.Version = GetLE32(&Block[4]);
    return view;
}

std::array<uint8_t, kFirmwareControlBlockSize> EncodeFirmwareControlBlock(uint32_t Version) {
    std::array<uint8_t, kFirmwareControlBlockSize> block{};
    std::memcpy(&block[0], kHeadMagic.data(), 4);
    PutLE32(&block[4], Version);
    // FFFFFFFF is the largest 32-bit value, so a block written here can never fail the "check word
    // less than version" test in DecideOutdated.
    PutLE32(&block[8], kErased32);
    std::memcpy(&block[12], kTailMagic.data(), 4);
    return block;
}

std::array<uint8_t, kResourceControlBlockSize> EncodeResourceControlBlock(uint32_t Version) {
    std::array<uint8_t, kResourceControlBlockSize> block{};
    std::memcpy(&block[0], kResourceMagic.data(), 4);
    PutLE32(&block[4], Version);
    return block;
}

TOutdatedParts DecideOutdated(std::span<const uint8_t, kFirmwareControlBlockSize> FirmwareBlock,
                              std::span<const uint8_t, kResourceControlBlockSize> ResourceBlock,
                              uint32_t FirmwareVersion, uint32_t ResourceVersion, bool UpdateSameFirmware,
                              bool UpdateSameResource) {
    const TFirmwareControlBlockView firmware = DecodeFirmwareControlBlock(FirmwareBlock);
    const TResourceControlBlockView resources = DecodeResourceControlBlock(ResourceBlock);
    TOutdatedParts parts;
    // The erased test is needed because FFFFFFFF would otherwise pass for a version no embedded
    // one can exceed. With version field 5, an embedded 6 makes the firmware outdated, while 5 or
    // 4 does not unless another condition holds.
    parts.Firmware = !firmware.MagicValid || firmware.Version == kErased32 ||
                     FirmwareVersion > firmware.Version || firmware.CheckWord < firmware.Version ||
                     UpdateSameFirmware;
    parts.Resources = !resources.MagicValid || resources.Version == kErased32 ||
                      ResourceVersion > resources.Version || UpdateSameResource;
    return parts;
}

} // namespace tandrel::update
