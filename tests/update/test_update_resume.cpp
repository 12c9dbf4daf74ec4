// Resuming: a sector is left alone only when the resume journal knows it as written with exactly this
// image and its page check still passes; every other sector, a look-alike that passes the page check
// included, is programmed as in a full run. Every run notes its verified sectors in the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/containers/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/ResumeJournal.h"
#include "update/Sha256.h"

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
    tandrel::testing::TTempDir State;
    TFakeHandheld Handheld;
    TRecordingView View;
    TRecordingSleep Sleep;
    TUpdateContainers Containers;
    TUpdateOptions Options;
    std::vector<uint8_t> Buffer = Image(3);

    void SetUp() override { Options.Resume = true; }
    TResumeJournal Journal() const { return TResumeJournal(State.Path(), 100123, 9); }
    // An earlier run of this image wrote and verified these sectors (0..3) and the flash holds them.
    void Finished(std::initializer_list<uint32_t> sectors) {
        TResumeJournal earlier = Journal();
        earlier.BeginRegion(kRegion, uint32_t(Buffer.size()), Sha256(Buffer), false);
        for (uint32_t s : sectors) {
            Holds(s);
            earlier.SectorVerified(kRegion + s * 4096);
        }
    }
    bool Program(TResumeJournal& journal, const std::string& name = "Resourcen") {
        TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
        proc.SetResumeJournal(&journal);
        const bool ok = proc.ProgramRegion(name, Buffer, kRegion, uint32_t(Buffer.size()), true);
        Skipped = proc.SectorsSkipped();
        return ok;
    }
    uint32_t Skipped = 0;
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

TEST_F(ResumeTest, SectorsTheJournalKnowsAreNeitherErasedNorWritten) {
    Finished({0, 2});
    std::fill_n(Handheld.Flash.begin() + kRegion + 4096, 4096, uint8_t(0x00)); // sector 1: old contents
    Handheld.Flash[kRegion + 3 * 4096 + 100] = 0x12; // sector 3: half written by an interrupted run
    TResumeJournal journal = Journal();
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(Written(0));
    EXPECT_TRUE(Written(1));
    EXPECT_FALSE(Written(2));
    EXPECT_TRUE(Written(3));
    EXPECT_EQ(Skipped, 2u);
    EXPECT_TRUE(FlashHoldsTheImage());
    // The two known sectors are compared, the programmed ones verified after writing.
    EXPECT_EQ(Handheld.CallsOf('V').size(), 2u + 2u);
    EXPECT_EQ(View.With("bar ").back(), "bar 100");
}

TEST_F(ResumeTest, ALookAlikeSectorThatPassesThePageCheckIsProgrammedUnlessTheJournalKnowsIt) {
    // Sector 2 differs from the image by two swapped bytes: the page check (XOR and sum) passes it.
    Finished({0});
    Holds(1);
    Holds(2);
    Holds(3);
    std::swap(Handheld.Flash[kRegion + 2 * 4096 + 10], Handheld.Flash[kRegion + 2 * 4096 + 11]);
    ASSERT_NE(Buffer[2 * 4096 + 10], Buffer[2 * 4096 + 11]);
    uint8_t page = 0;
    ASSERT_TRUE(Handheld.TDLBL_VerifySector(9, kRegion + 2 * 4096, &Buffer[2 * 4096], page));
    ASSERT_EQ(page, 255) << "the fixture must fool the page check";
    Handheld.Calls.clear();

    TResumeJournal journal = Journal();
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Skipped, 1u);
    EXPECT_TRUE(FlashHoldsTheImage());
}

TEST_F(ResumeTest, AKnownSectorThatNoLongerPassesIsProgrammed) {
    Finished({0, 1, 2, 3});
    Handheld.Flash[kRegion + 4096 + 5] ^= 0x01; // changed since: the page check fails
    TResumeJournal journal = Journal();
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Skipped, 3u);
    EXPECT_TRUE(FlashHoldsTheImage());
}

TEST_F(ResumeTest, AJournalOfAnotherImageSkipsNothing) {
    Finished({0, 1, 2, 3});
    Buffer[4096 * 3 + 7] ^= 0x40; // the image of this run differs from the journal's
    Handheld.Flash[kRegion + 4096 * 3 + 7] = Buffer[4096 * 3 + 7];
    std::vector<std::string> notes;
    TResumeJournal journal(State.Path(), 100123, 9, [&](const std::string& t) { notes.push_back(t); });
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Skipped, 0u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("anderen Abbild"), std::string::npos) << notes[0];
}

TEST_F(ResumeTest, WithoutResumeEverySectorIsProgrammedAndNotedInTheJournal) {
    Options.Resume = false;
    Finished({0, 1, 2, 3});
    TResumeJournal journal = Journal();
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Skipped, 0u);
    EXPECT_EQ(Handheld.CallsOf('V').size(), 4u);
    // What this run verified, a later resuming run knows.
    TResumeJournal later = Journal();
    later.BeginRegion(kRegion, uint32_t(Buffer.size()), Sha256(Buffer), true);
    EXPECT_EQ(later.SectorsTakenOver(), 4u);
}

TEST_F(ResumeTest, ResumeWithoutAJournalSkipsNothing) {
    for (uint32_t s = 0; s < 4; ++s) {
        Holds(s);
    }
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", Buffer, kRegion, uint32_t(Buffer.size()), true));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(proc.SectorsSkipped(), 0u);
}

TEST_F(ResumeTest, ControlBlockWritesAreNotSkipped) {
    // Without Erase (the control block's own call) nothing is compared beforehand.
    Finished({0, 1, 2, 3});
    std::vector<uint8_t> withBlock = Buffer;
    const uint8_t block[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0};
    std::copy(std::begin(block), std::end(block), withBlock.begin());
    TUpdateProcedure proc(View, Handheld, 9, Options, Containers, Sleep.Function());
    TResumeJournal journal = Journal();
    proc.SetResumeJournal(&journal);
    ASSERT_TRUE(proc.ProgramRegion("Resourcen-Kontrollbuffer", withBlock, kRegion, 8, false));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), Handheld.Flash.begin() + kRegion));
    EXPECT_EQ(proc.SectorsSkipped(), 0u);
}

TEST_F(ResumeTest, UnansweredOrFailingCompareProgramsTheSectorAsUsual) {
    Finished({0, 1, 2, 3});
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
    TResumeJournal journal = Journal();
    ASSERT_TRUE(Program(journal));
    EXPECT_EQ(Erased(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(Skipped, 2u);
    EXPECT_TRUE(FlashHoldsTheImage());
}

} // namespace
} // namespace tandrel::update
