// Resuming: a sector that already holds the image is verified and left alone, every other sector is
// programmed as usual, and the control block's sector is never taken for done while it holds a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/update/UpdateTestSupport.h"

namespace tandrel::update {
namespace {

using testing::TFakeHandheld;
using testing::TRecordingSleep;
using testing::TRecordingView;

constexpr uint32_t kRegion = 0x10000; // four sectors from here

std::vector<uint8_t> Image(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(4 * 4096);
    for (auto& b : out) {
        b = uint8_t(rng() % 255);
    }
    std::fill_n(out.begin(), 8, uint8_t(0xFF)); // where the control block goes
    return out;
}

class ResumeTest : public ::testing::Test {
protected:
    TFakeHandheld Handheld;
    TRecordingView View;
    TRecordingSleep Sleep;
    TUpdateContainers Containers;
    TUpdateOptions Options;
    std::vector<uint8_t> Buffer = Image(3);

    void SetUp() override { Options.Resume = true; }
    void Holds(uint32_t sector) { // the flash already holds the image's sector (0..3)
        std::copy_n(Buffer.begin() + sector * 4096, 4096, Handheld.Flash.begin() + kRegion + sector * 4096);
    }
    std::vector<uint32_t> Erased() const {
        std::vector<uint32_t> out;
        for (const auto& c : Handheld.CallsOf('E')) {
            out.push_back((c.Adress - kRegion) / 4096);
        }
        return out;
    }
    bool Written(uint32_t sector) const {
        const auto puts = Handheld.CallsOf('P');
        return std::any_of(puts.begin(), puts.end(), [&](const auto& c) {
            return c.Adress >= kRegion + sector * 4096 && c.Adress < kRegion + (sector + 1) * 4096;
        });
    }
    bool FlashHoldsTheImage() const {
        return std::equal(Buffer.begin(), Buffer.end(), Handheld.Flash.begin() + kRegion);
    }
};

TEST_F(ResumeTest, SectorsThatHoldTheImageAreNeitherErasedNorWritten) {
    Holds(0);
    Holds(2);
    std::fill_n(Handheld.Flash.begin() + kRegion + 4096, 4096, uint8_t(0x00)); // sector 1: old contents
    Handheld.Flash[kRegion + 3 * 4096 + 100] = 0x12; // sector 3: half written by an interrupted run
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", Buffer, kRegion, uint32_t(Buffer.size()), true));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(Written(0));
    EXPECT_TRUE(Written(1));
    EXPECT_FALSE(Written(2));
    EXPECT_TRUE(Written(3));
    EXPECT_EQ(proc.SectorsSkipped(), 2u);
    EXPECT_TRUE(FlashHoldsTheImage());
    // Each sector is compared before anything else, the programmed ones once more after writing.
    EXPECT_EQ(Handheld.CallsOf('V').size(), 4u + 2u);
    EXPECT_EQ(View.With("bar ").back(), "bar 100");
}

TEST_F(ResumeTest, WithoutResumeEverySectorIsErasedAsBefore) {
    Options.Resume = false;
    for (uint32_t s = 0; s < 4; ++s) {
        Holds(s);
    }
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", Buffer, kRegion, uint32_t(Buffer.size()), true));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(proc.SectorsSkipped(), 0u);
    EXPECT_EQ(Handheld.CallsOf('V').size(), 4u);
}

TEST_F(ResumeTest, ControlBlockWritesAreNotSkipped) {
    // Without Erase (the control block's own call) nothing is compared beforehand.
    for (uint32_t s = 0; s < 4; ++s) {
        Holds(s);
    }
    std::vector<uint8_t> withBlock = Buffer;
    const uint8_t block[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0};
    std::copy(std::begin(block), std::end(block), withBlock.begin());
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen-Kontrollbuffer", withBlock, kRegion, 8, false));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), Handheld.Flash.begin() + kRegion));
    EXPECT_EQ(proc.SectorsSkipped(), 0u);
}

TEST_F(ResumeTest, AValidOldControlBlockMakesItsSectorBeErasedFirst) {
    for (uint32_t s = 0; s < 4; ++s) {
        Holds(s);
    }
    const uint8_t oldBlock[8] = {'T', 'D', 'L', 'R', 0xFF, 0x00, 0, 0};
    std::copy(std::begin(oldBlock), std::end(oldBlock), Handheld.Flash.begin() + kRegion);
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", Buffer, kRegion, uint32_t(Buffer.size()), true));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(FlashHoldsTheImage()) << "the old block is gone with its sector";
}

TEST_F(ResumeTest, UnansweredOrFailingCompareProgramsTheSectorAsUsual) {
    for (uint32_t s = 0; s < 4; ++s) {
        Holds(s);
    }
    // The first compare of sector 1 gets no answer, that of sector 2 reports page 4: both are
    // programmed; the verifies after writing are answered honestly.
    int verifies = 0;
    Handheld.VerifyAnswer = [&](uint32_t adress) -> std::optional<int> {
        ++verifies;
        if (adress == kRegion + 4096 && verifies == 2) {
            return -1;
        }
        if (adress == kRegion + 2 * 4096 && verifies == 4) {
            return 4;
        }
        return std::nullopt;
    };
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", Buffer, kRegion, uint32_t(Buffer.size()), true));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(proc.SectorsSkipped(), 2u);
    EXPECT_TRUE(FlashHoldsTheImage());
}

} // namespace
} // namespace tandrel::update
