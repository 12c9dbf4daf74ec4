// The verdicts the wizard and the command line share: the station acceptance, the handheld's
// acceptance, the handheld addresses of a network children reply, and the control blocks with the
// outdated decision.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "update/ControlBlocks.h"
#include "update/HandheldAcceptance.h"
#include "update/NetworkChildren.h"
#include "update/StationCheck.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {
namespace {

// The station has to meet three conditions at once: the valid flag, program mode and a version of
// at least 135. The edge lies between 134 and 135, and 0xFFFFFFFF still passes, so the version is
// compared as an unsigned number without an upper limit.
TEST(StationCheck, OnlyAValidRecentFirmwareInProgramModeIsAccepted) {
    struct TCase {
        bool Valid;
        uint32_t Version;
        device::TDeviceMode Mode;
        bool Accepted;
    };
    // The last row casts 7, which is none of the modes named above it, so acceptance has to ask
    // for program mode and not merely rule out the boot loader and the unknown mode.
    const TCase cases[] = {
        {true, 135, device::dmProgram, true},       {true, 0xFFFFFFFF, device::dmProgram, true},
        {true, 134, device::dmProgram, false},      {true, 0, device::dmProgram, false},
        {false, 200, device::dmProgram, false},     {true, 200, device::dmBootLoader, false},
        {true, 200, device::dmUnknown, false},      {false, 0, device::dmUnknown, false},
        {true, 200, device::TDeviceMode(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Valid << " " << c.Version << " " << int(c.Mode));
        // The preset text lets one check cover both outcomes: acceptance leaves the string
        // untouched, and a refusal replaces it whole instead of appending to it.
        std::string error = "earlier";
        EXPECT_EQ(AcceptStation(c.Valid, c.Version, c.Mode, error), c.Accepted);
        EXPECT_EQ(error, c.Accepted ? "earlier"
                                    : "Die Firmware der Zentrale ist nicht auf dem aktuellsten "
                                      "Stand! Aktualisieren Sie zuerst die Firmware der Zentrale!");
    }
}

// The edges of the flash information's judgement: the marker is exactly 1, the resource offset a
// whole sector at or beyond the end of the firmware region (an offset inside it would let the
// resources' erase take firmware sectors), and an invalid marker outweighs the offset.
TEST(HandheldAcceptance, FlashInfoMarkerAndResourceOffset) {
    struct TCase {
        uint8_t Valid;
        uint32_t ResourceOffset;
        THandheldRefusal Refusal;
    };
    // One sector below kFirmwareRegionSize is refused for its position, one page or one byte above
    // it for its alignment. The last row has a bad marker and a misaligned offset together, and
    // the marker decides which refusal comes out.
    const TCase cases[] = {
        {.Valid = 1, .ResourceOffset = kFirmwareRegionSize, .Refusal = THandheldRefusal::None},
        {.Valid = 1, .ResourceOffset = 0x7F000, .Refusal = THandheldRefusal::None},
        {.Valid = 1, .ResourceOffset = 0xFFFFF000, .Refusal = THandheldRefusal::None},
        {.Valid = 1,
         .ResourceOffset = kFirmwareRegionSize - kSectorSize,
         .Refusal = THandheldRefusal::ResourceOffsetInvalid},
        {.Valid = 1, .ResourceOffset = 0, .Refusal = THandheldRefusal::ResourceOffsetInvalid},
        {.Valid = 1,
         .ResourceOffset = kFirmwareRegionSize + kPageSize,
         .Refusal = THandheldRefusal::ResourceOffsetInvalid},
        {.Valid = 1,
         .ResourceOffset = kFirmwareRegionSize + 1,
         .Refusal = THandheldRefusal::ResourceOffsetInvalid},
        {.Valid = 0, .ResourceOffset = kFirmwareRegionSize, .Refusal = THandheldRefusal::FlashInfoInvalid},
        {.Valid = 2, .ResourceOffset = kFirmwareRegionSize, .Refusal = THandheldRefusal::FlashInfoInvalid},
        {.Valid = 0xFF, .ResourceOffset = 0xFFFFFFFF, .Refusal = THandheldRefusal::FlashInfoInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.Valid) << " " << c.ResourceOffset);
        // Zeroed first, so fields that the rows do not set cannot influence the verdict.
        device::TFlashInfo info{};
        info.TotalSize = 0x80000;
        info.ResourceOffset = c.ResourceOffset;
        info.Valid = c.Valid;
        EXPECT_EQ(JudgeFlashInfo(info), c.Refusal);
    }
}

// Only the processor the embedded firmware is built for; the wire's 32 bits are compared whole.
TEST(HandheldAcceptance, OnlyTheEmbeddedFirmwaresProcessor) {
    EXPECT_EQ(JudgeCpuType(kFirmwareCpuType), THandheldRefusal::None);
    // Setting bit 16 leaves the low half equal to the accepted type, so a comparison cut down to
    // 16 bits would wrongly match it.
    for (const uint32_t other :
         {0u, kFirmwareCpuType - 1, kFirmwareCpuType + 1, kFirmwareCpuType | 0x10000u}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(JudgeCpuType(other), THandheldRefusal::NoFirmwareForCpu);
    }
}

TEST(NetworkChildren, AtMostSixteenAddressesInTheStationsOrder) {
    device::TNetworkChildren children{};
    // Each slot gets its own address: k = 1 gives 0x0109 and k = 15 gives 0x0EFB. A changed order,
    // a swapped byte pair or a dropped high byte therefore shows up.
    for (uint16_t k = 0; k < 16; ++k) {
        children.NetworkAddress[k] = uint16_t(0x0100 * k + 10 - k); // both bytes matter
    }
    // The count is a byte from the wire and may claim more than the 16 slots filled here. 2 gives
    // two addresses, 0 an empty list, and 17, 20 and 255 are cut to 16, so nothing behind the
    // array is read.
    for (const unsigned count : {0u, 1u, 2u, 16u, 17u, 20u, 255u}) {
        SCOPED_TRACE(count);
        children.Count = uint8_t(count);
        const std::vector<uint16_t> addresses = HandheldAddresses(children);
        ASSERT_EQ(addresses.size(), std::min<size_t>(count, 16));
        for (size_t k = 0; k < addresses.size(); ++k) {
            EXPECT_EQ(addresses[k], uint16_t(0x0100 * k + 10 - k));
        }
    }
}

using TFirmwareBlock = std::array<uint8_t, kFirmwareControlBlockSize>;
using TResourceBlock = std::array<uint8_t, kResourceControlBlockSize>;

// The encoder takes just a version and leaves the check word at 0xFF bytes, so this overwrites
// bytes 8 to 11 afterwards, lowest byte first: 0x9ABCDEF0 is stored as F0 DE BC 9A.
TFirmwareBlock FirmwareBlock(uint32_t version, uint32_t checkWord) {
    TFirmwareBlock b = EncodeFirmwareControlBlock(version);
    for (int i = 0; i < 4; ++i) {
        b[8 + i] = uint8_t(checkWord >> (8 * i));
    }
    return b;
}

// The literal bytes fix the layout, because a round trip alone would also pass if encoder and
// decoder shared a mistake. Version 261 is 0x0105 and appears as 05 01 from byte 4; resource
// version 256 appears as 00 01 behind its four magic bytes.
TEST(ControlBlocks, WrittenBlocksHaveTheirExactBytesAndDecodeBack) {
    EXPECT_EQ(
        EncodeFirmwareControlBlock(kEmbeddedFirmwareVersion),
        (TFirmwareBlock{0x00, 'Q', 'R', 'N', 0x05, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'N', 'R', 'Q', 0}));
    EXPECT_EQ(EncodeResourceControlBlock(kEmbeddedResourceVersion),
              (TResourceBlock{'T', 'D', 'L', 'R', 0, 1, 0, 0}));

    // All four bytes of each number differ, so a wrong byte order or a mix-up of version and check
    // word cannot go unnoticed.
    const auto fw = DecodeFirmwareControlBlock(FirmwareBlock(0x12345678, 0x9ABCDEF0));
    EXPECT_TRUE(fw.MagicValid);
    EXPECT_EQ(fw.Version, 0x12345678u);
    EXPECT_EQ(fw.CheckWord, 0x9ABCDEF0u);
    const auto res = DecodeResourceControlBlock(EncodeResourceControlBlock(0xA1B2C3D4));
    EXPECT_TRUE(res.MagicValid);
    EXPECT_EQ(res.Version, 0xA1B2C3D4u);

    // An erased block still decodes to a version, 0xFFFFFFFF, so the version means something only
    // together with MagicValid.
    TResourceBlock erased;
    erased.fill(0xFF);
    EXPECT_FALSE(DecodeResourceControlBlock(erased).MagicValid);
    EXPECT_EQ(DecodeResourceControlBlock(erased).Version, 0xFFFFFFFFu);
}

TEST(ControlBlocks, EveryMagicByteCounts) {
    // Bytes 4 to 11 are left out because they hold the version and the check word. Flipping 0x20
    // turns 'Q' into 'q' and the zero at either end into 0x20, so letter case and both zero bytes
    // count as well.
    for (size_t i : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 15u}) {
        TFirmwareBlock b = EncodeFirmwareControlBlock(261);
        b[i] ^= 0x20;
        EXPECT_FALSE(DecodeFirmwareControlBlock(b).MagicValid) << i;
    }
    for (size_t i = 0; i < 4; ++i) {
        TResourceBlock b = EncodeResourceControlBlock(256);
        b[i] ^= 0x20;
        EXPECT_FALSE(DecodeResourceControlBlock(b).MagicValid) << i;
    }
}

// The outdated decision of a run for the blocks a handheld holds and the two overwrite options.
struct TOutdatedCase {
    const char* Name;
    TFirmwareBlock Firmware;
    TResourceBlock Resources;
    // A set option marks its own part as outdated even when the block is current, and leaves the
    // other part alone.
    bool SameFirmware, SameResource;
    bool OutdatedFirmware, OutdatedResources;
};

TFirmwareBlock ErasedFirmwareBlock() {
    TFirmwareBlock b;
    b.fill(0xFF);
    return b;
}
TResourceBlock ErasedResourceBlock() {
    TResourceBlock b;
    b.fill(0xFF);
    return b;
}
// Version and check word stay good here, so the trailing magic is the sole reason to call this
// block outdated.
TFirmwareBlock DamagedTail() {
    TFirmwareBlock b = EncodeFirmwareControlBlock(261);
    b[15] = 'X';
    return b;
}

TEST(ControlBlocks, OutdatedDecision) {
    // These literals have to equal the embedded versions passed to DecideOutdated below. When an
    // embedded version is raised, the rows around 261 and 256 must move with it.
    const TFirmwareBlock fw261 = EncodeFirmwareControlBlock(261);
    const TResourceBlock res256 = EncodeResourceControlBlock(256);
    // A newer version on the handheld is kept. With version 261, check words 0 and 260 make the
    // firmware outdated while 261 and 0xFFFFFFFF do not. A version of 0xFFFFFFFF counts as
    // outdated although it is numerically the highest, so it needs handling apart from the plain
    // comparison.
    const TOutdatedCase cases[] = {
        {"Current", fw261, res256, false, false, false, false},
        {"CurrentOverwriteFirmware", fw261, res256, true, false, true, false},
        {"CurrentOverwriteResources", fw261, res256, false, true, false, true},
        {"Erased", ErasedFirmwareBlock(), ErasedResourceBlock(), false, false, true, true},
        {"NewerOnTheHandheld", FirmwareBlock(262, 0xFFFFFFFF), EncodeResourceControlBlock(257), false, false,
         false, false},
        {"OlderOnTheHandheld", FirmwareBlock(260, 0xFFFFFFFF), EncodeResourceControlBlock(255), false, false,
         true, true},
        {"CheckWordZero", FirmwareBlock(261, 0), res256, false, false, true, false},
        {"CheckWordEqualsVersion", FirmwareBlock(261, 261), res256, false, false, false, false},
        {"CheckWordOneBelow", FirmwareBlock(261, 260), res256, false, false, true, false},
        {"VersionsErasedWithMagics", FirmwareBlock(0xFFFFFFFF, 0xFFFFFFFF),
         EncodeResourceControlBlock(0xFFFFFFFF), false, false, true, true},
        {"DamagedTailMagic", DamagedTail(), res256, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutdatedParts parts = DecideOutdated(c.Firmware, c.Resources, kEmbeddedFirmwareVersion,
                                                    kEmbeddedResourceVersion, c.SameFirmware, c.SameResource);
        EXPECT_EQ(parts.Firmware, c.OutdatedFirmware);
        EXPECT_EQ(parts.Resources, c.OutdatedResources);
    }
}

} // namespace
} // namespace tandrel::update
