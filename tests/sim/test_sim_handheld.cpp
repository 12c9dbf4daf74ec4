// A simulated handheld behind the station, driven with raw radio envelopes: the bootloader's
// erase / put / verify / get cycle with the page checks, NOR flash semantics, the background erase, the
// UI lock, resets, the address, version and test commands, and payloads it must refuse.
#include <gtest/gtest.h>

#include <memory>

#include "tests/sim/SimFrames.h"

namespace tandrel::sim::testing {
namespace {

// Exercises one simulated handheld through radio exchanges and compares its replies with the state
// the simulator exposes. The fixture builds a station with a single handheld and a clock that
// moves only when a test adds to now. Its helpers build the payload of one command, send it
// through Call and check the frame of the reply, so the tests deal in addresses and data. Erase
// only starts the work, so a test follows it with Empty to learn whether it is done. A
// parameterized class reuses the fixture for requests that must be ignored.
constexpr uint16_t kA = 10;

class SimHandheldTest : public ::testing::Test {
protected:
    // SetUp calls this with the defaults, and a test may call it again with its own config. That
    // replaces the station, so flash, EEPROM and counters start afresh and references from H() no
    // longer hold. The address in h is overwritten with kA, because Call sends only there.
    void Make(TSimHandheldConfig h = {}) {
        TSimStationConfig c = FastStation({});
        h.NetworkAddress = kA;
        c.Handhelds.push_back(h);
        station = std::make_unique<TSimStation>(c);
        station->SetClock([this] { return now; });
    }
    void SetUp() override { Make(); }

    Bytes Call(uint8_t command, const Bytes& payload = {}) {
        return RadioReply(*station, kA, command, payload);
    }
    // Exchange whose handheld part gets no reply: acknowledgement and confirmation only.
    void CallUnanswered(uint8_t command, const Bytes& payload) {
        const auto frames = Send(*station, Radio(kA, command, payload));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(frames.size(), 2u) << "no reply expected";
        EXPECT_EQ(frames[1].Header, 0x06);
    }
    // True means that the request was echoed, not that the sector is blank yet.
    bool Erase(uint32_t adress) { return Call(0xF1, LE32(adress)) == LE32(adress); }
    bool Empty(uint32_t adress) {
        const Bytes r = Call(0xF3, LE32(adress));
        EXPECT_EQ(r.size(), 5u);
        EXPECT_EQ(ReadLE32(r, 0), adress);
        return r.size() == 5 && r[4] == 1;
    }
    // Put with the verify echo; returns the echoed data.
    Bytes Put(uint32_t adress, const Bytes& data) {
        // The payload is the address, a one-byte count, the flag 2 that asks for the echo, then
        // the data. The count is cut to a byte, so data must not exceed 255 bytes.
        const Bytes r = Call(0xF4, Cat(Cat(LE32(adress), {static_cast<uint8_t>(data.size()), 2}), data));
        EXPECT_EQ(r.size(), data.size() + 6);
        // The EXPECT above does not stop the helper, so a short reply has to be turned away before
        // it is indexed.
        if (r.size() < 6) {
            return {};
        }
        EXPECT_EQ(ReadLE32(r, 0), adress);
        EXPECT_EQ(r[4], data.size());
        EXPECT_EQ(r[5], 2);
        return Bytes(r.begin() + 6, r.end());
    }
    Bytes Get(uint32_t adress, uint8_t count) {
        const Bytes r = Call(0xF5, Cat(LE32(adress), {count}));
        EXPECT_GE(r.size(), 5u);
        if (r.size() < 5) {
            return {};
        }
        // The count in the reply is what was really read, which can be less than the count asked
        // for.
        EXPECT_EQ(r[4] + 5u, r.size());
        return Bytes(r.begin() + 5, r.end());
    }
    // Returns the number of the first differing page, 0 to 15, or 255 if all match. A reply of the
    // wrong length gives 0xEE, which is neither, so the comparison in the test fails too.
    uint8_t Verify(uint32_t adress, const Bytes& sector) {
        const Bytes r = Call(0xF2, Cat(LE32(adress), PageChecks(sector)));
        EXPECT_EQ(r.size(), 5u);
        EXPECT_EQ(ReadLE32(r, 0), adress);
        return r.size() == 5 ? r[4] : 0xEE;
    }
    // Writes a whole sector as the update does: pieces of at most 53 bytes, never across a page.
    void WriteSector(uint32_t adress, const Bytes& sector) {
        for (uint32_t at = 0; at < 4096;) {
            // A page splits into four pieces of 53 bytes and one of 44, which ends exactly at the
            // page boundary. A longer piece would wrap to the start of the page.
            const uint32_t n = std::min<uint32_t>(53, 256 - at % 256);
            const Bytes piece(sector.begin() + at, sector.begin() + at + n);
            // The echo equals the piece only where the flash was erased before, so this also
            // checks that precondition.
            ASSERT_EQ(Put(adress + at, piece), piece);
            at += n;
        }
    }
    TSimHandheld& H() { return *station->Handheld(kA); }

    // Declared before the station whose clock reads it, so it is destroyed after the station.
    uint64_t now = 1'000'000;
    std::unique_ptr<TSimStation> station;
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Since 256 x 13 is a multiple of 256, i * 13 alone would repeat in each page. Adding i >>
        // 8 shifts each page by one: with seed 0x21, page 0 starts with 0x21 and page 1 with 0x22.
        // A sector written with swapped pages would therefore be noticed.
        b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    }
    return b;
}

TEST_F(SimHandheldTest, EraseWriteVerifyReadCycleWithThePageChecks) {
    const uint32_t sector = 0x3000;
    const Bytes data = Pattern(4096, 0x21);
    WriteSector(sector, Pattern(4096, 0x99)); // something to erase first
    ASSERT_TRUE(Erase(sector));
    EXPECT_TRUE(Empty(sector));
    EXPECT_EQ(Verify(sector, Bytes(4096, 0xFF)), 255) << "an erased sector matches X=0x55, S=0xAA per page";

    WriteSector(sector, data);
    EXPECT_FALSE(Empty(sector));
    EXPECT_EQ(Verify(sector, data), 255);
    Bytes other = data;
    // Changes the host's copy, not the flash, in pages 5 and 9. The verify must name the lower
    // one.
    other[5 * 256 + 17] ^= 0x40;
    other[9 * 256] ^= 0x01;
    EXPECT_EQ(Verify(sector, other), 5) << "the first page that differs";

    EXPECT_EQ(Get(sector + 100, 54), Bytes(data.begin() + 100, data.begin() + 154));
    EXPECT_EQ(Get(sector, 200).size(), 54u) << "at most 54 bytes per reply";
    EXPECT_TRUE(Get(sector, 0).empty());
    EXPECT_TRUE(H().FlashEquals(sector, data));
    EXPECT_EQ(H().OverwriteCount(), 0u) << "every piece went to erased flash";
}

TEST_F(SimHandheldTest, WritingWithoutEraseOnlyClearsBitsAndShowsUpInTheVerify) {
    // 15 bytes: an odd count, so the page checks of the two contents differ.
    const Bytes first(15, 0x0F), second(15, 0xF3);
    Put(0x200, first);
    // Programming can only turn ones into zeros: 0x0F & 0xF3 = 0x03.
    EXPECT_EQ(Put(0x200, second), Bytes(15, 0x03)) << "the echo reads back old AND new";
    EXPECT_EQ(H().OverwriteCount(), 1u);
    // What the host believes the sector holds: blank except for 15 bytes at 0x200, which is in
    // page 0x200 / 256 = 2.
    Bytes expected(4096, 0xFF);
    std::fill_n(expected.begin() + 0x200, 15, 0xF3);
    EXPECT_EQ(Verify(0, expected), 2) << "page 2 holds 0x03, not the 0xF3 the host meant";
}

TEST_F(SimHandheldTest, PieceAcrossAPageWrapsToThePageStartLikeTheChip) {
    const Bytes piece = Pattern(20, 1);
    const Bytes echo = Put(0x1F8, piece); // 8 bytes to the page end, 12 more wrap to 0x100
    EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 8), Bytes(piece.begin(), piece.begin() + 8));
    // Only programming wraps. The echo reads straight on from 0x1F8, so its last 12 bytes come
    // from 0x200, which is still blank.
    EXPECT_EQ(Bytes(echo.begin() + 8, echo.end()), Bytes(12, 0xFF)) << "nothing lands in the next page";
    EXPECT_EQ(Get(0x100, 12), Bytes(piece.begin() + 8, piece.end()));
}

TEST_F(SimHandheldTest, PutWithoutVerifyIsNotAnswered) {
    // Count 3 and flag 0, so no echo is asked for; the read that follows shows that the data was
    // written all the same.
    CallUnanswered(0xF4, Cat(LE32(0x40), Cat({3, 0}, {1, 2, 3})));
    EXPECT_EQ(Get(0x40, 3), (Bytes{1, 2, 3}));
}

TEST_F(SimHandheldTest, EraseRunsInTheBackgroundForItsConfiguredTime) {
    TSimHandheldConfig h;
    h.EraseTimeMicros = 40'000;
    const Bytes initial = Pattern(8192, 7);
    // Both sectors need contents: a blank one would be erased at once, and byte 0 must be nonzero
    // for the ignored write to show.
    h.InitialFlash = initial;
    Make(h);
    ASSERT_TRUE(Erase(0x1000));
    EXPECT_FALSE(Empty(0x1000)) << "still erasing";
    // Programming 0x00 would clear the byte, so an echo of the old value shows that nothing was
    // written.
    EXPECT_EQ(Put(0x0, {0x00}), Bytes{initial[0]}) << "the busy chip ignores a program operation";
    now += 30'000;
    // Sent 30 ms into the 40 ms erase. If it started the erase again, the end would move to 70 ms
    // and the check at 40 ms would fail.
    ASSERT_TRUE(Erase(0x1000)) << "a second request does not start the erase again";
    now += 10'000;
    EXPECT_TRUE(Empty(0x1000));
    // Erasing a blank sector needs no time at all: the next check already finds it empty.
    ASSERT_TRUE(Erase(0x1000));
    EXPECT_TRUE(Empty(0x1000));
    EXPECT_TRUE(H().FlashEquals(0, Bytes(initial.begin(), initial.begin() + 4096)));
    EXPECT_TRUE(H().FlashEquals(0x1000, Bytes(4096, 0xFF)));
}

TEST_F(SimHandheldTest, LockHoldsForLockTimeSecondsAndResetReleasesIt) {
    EXPECT_EQ(Call(0xF6, {50}), Bytes{50});
    EXPECT_TRUE(H().Locked(now));
    // A lock of 50 seconds holds up to the last microsecond before 50,000,000 and is over exactly
    // there.
    EXPECT_TRUE(H().Locked(now + 49'999'999));
    EXPECT_FALSE(H().Locked(now + 50'000'000));
    Put(0x10, {1});
    EXPECT_EQ(H().UnlockedWrites(), 0u);

    EXPECT_TRUE(Call(0xF7, {0}).empty()) << "the reset reply carries no data";
    EXPECT_FALSE(H().Locked(now));
    EXPECT_EQ(H().ResetCount(), 1u);
    Put(0x11, {1});
    EXPECT_EQ(H().UnlockedWrites(), 1u) << "a write while the user interface was not locked";
}

TEST_F(SimHandheldTest, ResetWithTheMarkerAlsoClearsTheEEProm) {
    ASSERT_EQ(Call(0xE5, Cat({0x20, 0x00}, {1, 2, 3})), (Bytes{0x20, 0x00, 1, 2, 3}));
    Call(0xF7, {0});
    // The reply repeats the two-byte offset, so index 2 is the first data byte, which was written
    // as 1.
    EXPECT_EQ(Call(0xE4, {0x20, 0x00}).at(2), 1) << "a plain reset keeps the EEPROM";
    Call(0xF7, {0xA5});
    EXPECT_EQ(H().EEPromResetCount(), 1u);
    EXPECT_EQ(Call(0xE4, {0x20, 0x00}).at(2), 0xFF);
    EXPECT_EQ(H().ResetCount(), 2u);
    EXPECT_EQ(H().LastResetPayload(), 0xA5);
}

TEST_F(SimHandheldTest, InformationVersionAndAddressCommands) {
    TSimHandheldConfig h;
    h.TotalSize = 0x30000;
    h.ResourceOffset = 0x18000;
    h.CPUType = 650;
    Make(h);
    EXPECT_EQ(Call(0xF0), Cat(Cat(LE32(0x30000), LE32(0x18000)), {1}));
    const Bytes v = Call(0xE1);
    ASSERT_EQ(v.size(), 22u);
    EXPECT_EQ(ReadLE32(v, 8), 0x30000u);
    EXPECT_EQ(ReadLE32(v, 12), 0x18000u);
    EXPECT_EQ(ReadLE32(v, 16), 650u);
    // Sets the address that F8 then reports, low byte first. The station still reaches the
    // handheld at kA afterwards.
    EXPECT_EQ(Call(0xF9, {0x34, 0x12}), (Bytes{0x34, 0x12}));
    EXPECT_EQ(Call(0xF8), (Bytes{0x34, 0x12}));
    EXPECT_EQ(H().MACAddr(), 0x1234);
}

TEST_F(SimHandheldTest, TestVersionDefaultsToCpu649AndTellsTheFlashVersions) {
    const Bytes v = Call(0xE1);
    ASSERT_EQ(v.size(), 22u);
    EXPECT_EQ(ReadLE32(v, 16), 649u);
    EXPECT_EQ(ReadLE32(v, 0), 0u) << "no resource block yet";
    // Bytes 4 and 5 hold the version, low byte first: 0x0100 = 256 here and 0x0105 = 261 in the
    // block at 0. The reply carries them at offsets 0 and 20.
    Put(0x10000, {'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0});
    Put(0, {0x00, 'Q', 'R', 'N', 0x05, 0x01, 0, 0});
    const Bytes w = Call(0xE1);
    EXPECT_EQ(ReadLE32(w, 0), 256u);
    EXPECT_EQ(ReadLE16(w, 20), 261u);
}

TEST_F(SimHandheldTest, TestCommandsEchoAndKeepTheirState) {
    EXPECT_EQ(Call(0xE0, {1, 0xFF}), (Bytes{1, 0xFF}));
    EXPECT_TRUE(H().TestModeOn());
    EXPECT_EQ(Call(0xE2, {7, 1}), (Bytes{7, 1}));
    EXPECT_EQ(Call(0xE3, {2, 0x55}), (Bytes{2, 0x55}));
    EXPECT_EQ(Call(0xE7, {80, 40}), (Bytes{80, 40}));
    EXPECT_TRUE(H().Symbols().at(7));
    EXPECT_EQ(H().SymbolGroups().at(2), 0x55);
    EXPECT_EQ(H().Brightness(), 80);
    EXPECT_EQ(H().Contrast(), 40);
    EXPECT_EQ(Call(0xE6).size(), 10u);

    // EEPROM in 48-byte blocks: the read answers the offset and 48 bytes; a write of more takes 48.
    const Bytes block = Pattern(54, 3);
    // Sends 54 bytes to EEPROM offset 0x0100; the echo shows that only the first 48 were taken.
    const Bytes echo = Call(0xE5, Cat({0x00, 0x01}, block));
    EXPECT_EQ(echo, Cat({0x00, 0x01}, Bytes(block.begin(), block.begin() + 48)));
    const Bytes read = Call(0xE4, {0x00, 0x01});
    ASSERT_EQ(read.size(), 50u);
    EXPECT_EQ(Bytes(read.begin() + 2, read.end()), Bytes(block.begin(), block.begin() + 48));
}

// Requests the bootloader must not act on: no reply, nothing changed.
struct TBadCase {
    const char* Name;
    uint8_t Command;
    Bytes Payload;
};

class SimHandheldRefuses : public SimHandheldTest, public ::testing::WithParamInterface<TBadCase> {};

TEST_P(SimHandheldRefuses, BadRequestsGetNoReplyAndChangeNothing) {
    // A copy, because the comparison after the request needs the contents from before it.
    const Bytes before(H().Flash().begin(), H().Flash().end());
    CallUnanswered(GetParam().Command, GetParam().Payload);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), H().Flash().begin()));
}

// The default flash ends at 0x20000, so four bytes at 0x1FFFE run two past it. The EEPROM ends at
// 0x0400 = 1024: the read starts right there, and the write of 17 bytes at 0x03F0 = 1008 would
// reach 1025. ShortVerify is one byte less than the 4 + 32 a verify needs.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimHandheldRefuses,
    ::testing::Values(TBadCase{"ShortErase", 0xF1, {0, 0, 0}},
                      TBadCase{"EraseBeyondFlash", 0xF1, LE32(0x20000)},
                      TBadCase{"ShortVerify", 0xF2, Bytes(35, 0)},
                      TBadCase{"VerifyBeyondFlash", 0xF2, Cat(LE32(0x20000), Bytes(32, 0))},
                      TBadCase{"PutCountBeyondPayload", 0xF4, Cat(LE32(0), {10, 2, 1, 2})},
                      TBadCase{"PutBeyondFlash", 0xF4, Cat(LE32(0x1FFFE), {4, 2, 0, 0, 0, 0})},
                      TBadCase{"GetBeyondFlash", 0xF5, Cat(LE32(0x20001), {1})},
                      TBadCase{"EEPromReadBeyondEnd", 0xE4, {0x00, 0x04}},
                      TBadCase{"EEPromWriteBeyondEnd",
                               0xE5,
                               {0xF0, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
                      TBadCase{"UnknownCommand", 0xEF, {}}, TBadCase{"ShortLock", 0xF6, {}}),
    [](const auto& info) { return info.param.Name; });

TEST_F(SimHandheldTest, GetDataAtTheFlashEndIsCutToWhatIsThere) {
    // A read that starts inside the flash is shortened, not refused: 0x20000 - 0x1FFFC leaves 4 of
    // the 10 bytes asked for.
    const Bytes r = Call(0xF5, Cat(LE32(0x1FFFC), {10}));
    ASSERT_EQ(r.size(), 5u + 4u);
    EXPECT_EQ(r[4], 4);
}

} // namespace
} // namespace tandrel::sim::testing
