// Region programming decisions against a scripted handheld (NOR flash with the page checks), where
// a fault can be placed exactly: erase, write and verify retries, the narrowing to one page, the
// attempts rule, and answers no honest handheld gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/update/UpdateTestSupport.h"

namespace tandrel::update {
namespace {

using testing::Failed;
using testing::TFakeHandheld;
using testing::TRecordingSleep;
using testing::TRecordingView;

// Runs TUpdateProcedure::ProgramRegion on a scripted handheld and judges it by what it leaves
// behind: the recorded calls, the flash contents, the view's events, the pauses and the final
// error text and outcome. A test first prepares the flash, the options and the answer hooks in the
// fixture, then builds the procedure with Make() and programs one region. In the recorded calls
// 'E' is an erase, 'P' a put-data and 'V' a sector verify, and their order matters as much as
// their number. The last tests cover the progress arithmetic, which needs no region.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
    // image on every platform and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    // No 0xFF bytes, so every byte must be written and the write windows are predictable.
    for (auto& b : out) {
        b = uint8_t(rng() % 255);
    }
    return out;
}

// Counts whole lines, not prefixes: the status of sector 3 must be given with its region name and
// trailing dots to match.
size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// gtest builds a new fixture for each test, so flash contents, hooks and recorded calls do not
// leak from one test to the next. The procedure works on these members while it runs; as a local
// of the test body it is gone before they are destroyed.
class RegionTest : public ::testing::Test {
protected:
    TFakeHandheld Handheld;
    TRecordingView View;
    TRecordingSleep Sleep;
    TUpdateContainers Containers;
    TUpdateOptions Options;

    // Set Options before calling this, as they are handed over here. The object is returned as a
    // temporary and so is built directly in the caller's variable, without a copy or move.
    TUpdateProcedure Make() {
        return TUpdateProcedure(View, Handheld, 9, Options, Containers, Sleep.Function());
    }
};

TEST_F(RegionTest, BufferOfOnlyFFIsErasedAndVerifiedWithoutWrites) {
    std::vector<uint8_t> buffer(8192, 0xFF);
    // The zeros make the final flash check meaningful: 0xFF can only be there afterwards if both
    // sectors really were erased.
    std::fill_n(Handheld.Flash.begin() + 0x10000, 8192, uint8_t(0x00)); // old contents
    auto proc = Make();
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", buffer, 0x10000, 8192, true));
    EXPECT_TRUE(Handheld.CallsOf('P').empty());
    ASSERT_EQ(Handheld.CallsOf('E').size(), 2u);
    EXPECT_EQ(Handheld.CallsOf('E')[1].Adress, 0x11000u);
    ASSERT_EQ(Handheld.CallsOf('V').size(), 2u);
    EXPECT_TRUE(std::all_of(Handheld.Flash.begin() + 0x10000, Handheld.Flash.begin() + 0x12000,
                            [](uint8_t b) { return b == 0xFF; }));
    // The order inside a sector is erase, write, bar, verify. The write status appears even with
    // nothing to write, and the bar moves before the verify: 4096 of 8192 bytes give 50, then 8192
    // give 100. Sector numbers count from the start of the flash, so 0x10000 / 4096 is 16.
    const std::vector<std::string> expected{"show",
                                            "status Resourcen: Löschen des Sektors 16...",
                                            "status Resourcen: Schreiben...",
                                            "bar 50",
                                            "status Resourcen: Überprüfen des Sektors 16...",
                                            "status Resourcen: Löschen des Sektors 17...",
                                            "status Resourcen: Schreiben...",
                                            "bar 100",
                                            "status Resourcen: Überprüfen des Sektors 17...",
                                            "hide"};
    EXPECT_EQ(View.Events(), expected);
    EXPECT_TRUE(Sleep.Pauses.empty());
}

TEST_F(RegionTest, ControlBlockIsOnePieceWithItsFFBytesThenSectorZeroIsVerified) {
    // Sector 0 already holds the image (bytes 16..1023 erased, program from 1024), as after the
    // firmware region; the control block travels inside the full buffer.
    std::vector<uint8_t> image(65536, 0xFF);
    // 1024 + 3072 is 4096, so the program fills sector 0 exactly to its end.
    auto program = RandomBytes(3072, 1);
    std::copy(program.begin(), program.end(), image.begin() + 1024);
    std::copy(image.begin(), image.begin() + 4096, Handheld.Flash.begin());
    const uint8_t block[16] = {0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                               0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0};
    // The block goes into the image only after sector 0 was copied to the flash, so the flash
    // lacks just these 16 bytes and a passing verify shows that they were written.
    std::copy(std::begin(block), std::end(block), image.begin());

    auto proc = Make();
    // The last argument switches erasing off. An erase here would take the program in the rest of
    // sector 0 with it, as only the 16 bytes of the block are written afterwards. The verify still
    // covers the whole sector, which is why the full buffer is passed.
    ASSERT_TRUE(proc.ProgramRegion("Firmware-Kontrollbuffer", image, 0, 16, false));
    EXPECT_TRUE(Handheld.CallsOf('E').empty());
    ASSERT_EQ(Handheld.CallsOf('P').size(), 1u);
    EXPECT_EQ(Handheld.CallsOf('P')[0].Adress, 0u);
    EXPECT_EQ(Handheld.CallsOf('P')[0].Size, 16u);
    ASSERT_EQ(Handheld.CallsOf('V').size(), 1u);
    EXPECT_EQ(Handheld.CallsOf('V')[0].Adress, 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4096, Handheld.Flash.begin()));
}

TEST_F(RegionTest, UnevenLengthStopsTheLastWindowAtTheRegionEndButVerifiesTheWholeSector) {
    // 13730 is three sectors of 4096 plus 1442 bytes, so four sectors are erased and verified
    // while writing has to stop at 0x135A2, in the middle of the fourth.
    const uint32_t start = 0x10000, length = 13730;
    std::vector<uint8_t> buffer(16384, 0xFF);
    auto data = RandomBytes(length, 2);
    std::copy(data.begin(), data.end(), buffer.begin());
    std::fill_n(Handheld.Flash.begin() + start + length, 16384 - length, uint8_t(0)); // stale bytes

    // LastVerify below shows that this option reaches the put-data calls.
    Options.PutDataVerify = true;
    auto proc = Make();
    ASSERT_TRUE(proc.ProgramRegion("Resourcen", buffer, start, length, true));
    EXPECT_EQ(Handheld.CallsOf('E').size(), 4u);
    EXPECT_EQ(Handheld.CallsOf('V').size(), 4u);
    EXPECT_TRUE(Handheld.LastVerify);
    uint32_t highest = 0;
    for (const auto& c : Handheld.CallsOf('P')) {
        // Size is what a call offers, not what it writes: one call takes at most 53 bytes and
        // stops at the end of its 256-byte page. At page offset 212, for example, only 44 bytes
        // go.
        const uint32_t end = c.Adress + std::min<uint32_t>({c.Size, 53, 256 - c.Adress % 256});
        highest = std::max(highest, end);
        EXPECT_LE(c.Adress + c.Size, start + length) << "write window past the region end";
    }
    EXPECT_EQ(highest, start + length);
    // Compares all 16384 bytes, so the stale zeros behind the region's end must have become 0xFF
    // as well.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), Handheld.Flash.begin() + start));
    EXPECT_EQ(View.With("bar ").back(), "bar 100");
}

TEST_F(RegionTest, PageReportedTwiceIsRewrittenAloneThenTheSectorPasses) {
    auto image = RandomBytes(16384, 3);
    int reports = 0;
    std::vector<TFakeHandheld::TCall> afterFirstVerify;
    // A value returned from this hook replaces the handheld's verdict, and nullopt leaves the real
    // page check in charge. Sector 3 is thus reported bad twice, and its third verify is answered
    // honestly.
    Handheld.VerifyAnswer = [&](uint32_t adress) -> std::optional<int> {
        if (adress == 0x3000 && reports < 2) {
            ++reports;
            return 5;
        }
        return std::nullopt;
    };
    auto proc = Make();
    ASSERT_TRUE(proc.ProgramRegion("Firmware", image, 0, 16384, true));
    EXPECT_EQ(proc.ErrorMessage(), "");
    EXPECT_EQ(proc.Outcome(), testing::Done());

    // Every write after the first verify of sector 3 lies inside page 5 of that sector.
    bool seen = false;
    size_t rewrites = 0;
    for (const auto& c : Handheld.Calls) {
        if (c.Kind == 'V' && c.Adress == 0x3000) {
            seen = true;
        } else if (seen && c.Kind == 'P') {
            ++rewrites;
            // Page 5 of the sector at 0x3000 starts at 0x3000 + 5 * 256 = 0x3500 and ends before
            // 0x3600.
            EXPECT_GE(c.Adress, 0x3500u);
            EXPECT_LE(c.Adress + std::min<uint32_t>(c.Size, 256 - c.Adress % 256), 0x3600u);
        }
    }
    // A page of 256 bytes takes four pieces of 53 and one of 44, so five per pass.
    EXPECT_EQ(rewrites, 10u); // two passes of five pieces
    auto events = View.Events();
    EXPECT_EQ(CountOf(events, "status Firmware: Überprüfen des Sektors 3..."), 3u);
    // One write pass each for sectors 0 to 2, and three for sector 3: the first one and the two
    // rewrites of its page.
    EXPECT_EQ(CountOf(events, "status Firmware: Schreiben..."), 3u + 3u);
    EXPECT_EQ(Handheld.CallsOf('E').size(), 4u) << "a failed verify never erases again";
}

// Faults that end the region: the table gives the scripted fault, the expected failure text and the
// number of calls the routine may make on the faulty spot.
struct TFaultCase {
    const char* Name;
    // Sets the answer hooks and the link state on the fixture's handheld before the region starts.
    std::function<void(TFakeHandheld&)> Arrange;
    const char* Text;
    size_t EraseCalls;    // all erase calls
    size_t PutsAtFault;   // put-data calls at 0x1234
    size_t VerifySector1; // verify calls of sector 1
    size_t LongPauses;    // 500 ms pauses
    // Tells a cycle that rewrites the reported page from one that merely asks for the verify
    // again.
    bool WritesAfterFirstVerify1;
    // Separates faults that show the user the same text, such as a refused erase and an erase with
    // the station gone.
    TFailureCause Cause;
};

void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.Name;
}

// RegionTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RegionFaultTest : public RegionTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(RegionFaultTest, EndsWithTheTextOfTheLastCycle) {
    const TFaultCase& c = GetParam();
    c.Arrange(Handheld);
    // The 0xFF run set below is what makes the fault address reachable. Without it the pieces of
    // this page would start at 0x1200 and 0x1235, and no put-data call would begin at 0x1234.
    auto image = RandomBytes(16384, 4);
    // Leading 0xFF bytes are skipped, so the first piece of this page starts at 0x1234.
    std::fill(image.begin() + 0x1200, image.begin() + 0x1234, uint8_t(0xFF));
    auto proc = Make();
    EXPECT_FALSE(proc.ProgramRegion("Firmware", image, 0, 16384, true));
    EXPECT_EQ(proc.ErrorMessage(), c.Text);
    EXPECT_EQ(proc.Outcome(), Failed(TUpdateStep::None, c.Cause));
    EXPECT_EQ(View.Last(), "hide");

    size_t puts = 0, verify1 = 0;
    bool seen = false, writesAfter = false;
    // Not a multiple of 4096, so a write before the first erase fails the sector check below.
    uint32_t erasedSector = 0xFFFFFFFF;
    for (const auto& call : Handheld.Calls) {
        puts += call.Kind == 'P' && call.Adress == 0x1234;
        if (call.Kind == 'V' && call.Adress == 0x1000) {
            ++verify1;
            seen = true;
        }
        // Counts a write to any sector, which is enough here: no case in the table gets as far as
        // writing sector 2.
        writesAfter |= seen && call.Kind == 'P';
        if (call.Kind == 'E') {
            erasedSector = call.Adress;
        }
        if (call.Kind == 'P') {
            // Every write stays inside the sector being worked on.
            EXPECT_EQ(call.Adress / 4096 * 4096, erasedSector) << "write at " << call.Adress;
            EXPECT_LE(call.Adress % 4096 + std::min<uint32_t>(call.Size, 53), 4096u);
        }
    }
    EXPECT_EQ(Handheld.CallsOf('E').size(), c.EraseCalls);
    EXPECT_EQ(puts, c.PutsAtFault);
    EXPECT_EQ(verify1, c.VerifySector1);
    EXPECT_EQ(Sleep.Count(500), c.LongPauses);
    EXPECT_EQ(writesAfter, c.WritesAfterFirstVerify1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RegionFaultTest,
    ::testing::Values(TFaultCase{"SectorNeverEmpty",
                                 [](TFakeHandheld& h) {
                                     // The erase itself is accepted, but the sector never reads as
                                     // empty. Sectors 0 and 1 take one erase each and sector 2
                                     // takes ten, with a pause of 500 ms for each of those ten;
                                     // the cause is Verify, as nothing was refused.
                                     h.EmptyAnswer = [](uint32_t a) {
                                         return a == 0x2000 ? std::optional<bool>(false) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Der Sektor 2 konnte nicht gelöscht werden!", 2 + 10, 1, 1, 10,
                                 false, TFailureCause::Verify},
                      TFaultCase{"EraseRefused",
                                 [](TFakeHandheld& h) {
                                     // Sector 0 already fails, so the ten erase calls are the only
                                     // ones and neither a write nor a verify follows.
                                     h.EraseAnswer = [](uint32_t a) {
                                         return a == 0 ? std::optional<bool>(false) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Der Sektor 0 konnte nicht gelöscht werden!", 10, 0, 0, 10, false,
                                 TFailureCause::Refused},
                      TFaultCase{"EraseWithTheStationGone",
                                 [](TFakeHandheld& h) {
                                     h.EraseAnswer = [](uint32_t a) {
                                         return a == 0 ? std::optional<bool>(false) : std::nullopt;
                                     };
                                     // Same calls and same text as the refused erase; only the
                                     // lost station changes the cause.
                                     h.Lost = true;
                                 },
                                 "Firmware: Der Sektor 0 konnte nicht gelöscht werden!", 10, 0, 0, 10, false,
                                 TFailureCause::StationGone},
                      TFaultCase{"WriteLostOnTheRadio",
                                 [](TFakeHandheld& h) {
                                     h.PutAnswer = [](uint32_t a, uint16_t) {
                                         return a == 0x1234 ? std::optional<int>(-1) : std::nullopt;
                                     };
                                     // The sixteen failed writes look alike in this case and the
                                     // next two, so the wireless outcome decides the cause: NoAck
                                     // gives Radio, SendFailed gives StationGone, and with none
                                     // set the result is Refused.
                                     h.Wireless = device::TWirelessOutcome::NoAck;
                                 },
                                 "Firmware: Fehler beim Schreiben auf die Adresse 0x1234", 2, 16, 0, 16,
                                 false, TFailureCause::Radio},
                      TFaultCase{"WriteNotTakenByTheTransport",
                                 [](TFakeHandheld& h) {
                                     h.PutAnswer = [](uint32_t a, uint16_t) {
                                         return a == 0x1234 ? std::optional<int>(-1) : std::nullopt;
                                     };
                                     h.Wireless = device::TWirelessOutcome::SendFailed;
                                 },
                                 "Firmware: Fehler beim Schreiben auf die Adresse 0x1234", 2, 16, 0, 16,
                                 false, TFailureCause::StationGone},
                      TFaultCase{"WriteFailsSixteenTimes",
                                 [](TFakeHandheld& h) {
                                     h.PutAnswer = [](uint32_t a, uint16_t) {
                                         return a == 0x1234 ? std::optional<int>(-1) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Fehler beim Schreiben auf die Adresse 0x1234", 2, 16, 0, 16,
                                 false, TFailureCause::Refused},
                      TFaultCase{"WriteReportsZeroBytes",
                                 [](TFakeHandheld& h) {
                                     // Zero bytes written counts as a failed call. Taken as
                                     // success it would leave the write position where it is and
                                     // the loop would never end.
                                     h.PutAnswer = [](uint32_t a, uint16_t) {
                                         return a == 0x1234 ? std::optional<int>(0) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Fehler beim Schreiben auf die Adresse 0x1234", 2, 16, 0, 16,
                                 false, TFailureCause::Refused},
                      TFaultCase{"PageDiffersInEveryCycle",
                                 [](TFakeHandheld& h) {
                                     // Page 7 is rewritten in each of the 16 cycles. The address
                                     // 0x1234 lies in page 2, so it is written just once, in the
                                     // first pass.
                                     h.VerifyAnswer = [](uint32_t a) {
                                         return a == 0x1000 ? std::optional<int>(7) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Fehler beim Vergleichen des Sektors 1!", 2, 1, 16, 0, true,
                                 TFailureCause::Verify},
                      TFaultCase{"VerifyNeverAnswers",
                                 [](TFakeHandheld& h) {
                                     // -1 is no verdict at all: no page is known to be wrong, so
                                     // nothing is rewritten, the verify is only repeated, and the
                                     // text says that the sector could not be compared.
                                     h.VerifyAnswer = [](uint32_t a) {
                                         return a == 0x1000 ? std::optional<int>(-1) : std::nullopt;
                                     };
                                     h.Wireless = device::TWirelessOutcome::NoReply;
                                 },
                                 "Firmware: Der Sektor 1 konnte nicht verglichen werden!", 2, 1, 16, 0, false,
                                 TFailureCause::Radio},
                      // A verdict that names no page of the sector must not move the write window (page 16 is
                      // the next sector, page 200 lies 47 KiB past the sector and past this buffer).
                      TFaultCase{"VerdictOutsideTheSector",
                                 [](TFakeHandheld& h) {
                                     // The sector counts as different, with the same text as a bad
                                     // page, but nothing is written between the 16 verifies.
                                     h.VerifyAnswer = [](uint32_t a) {
                                         return a == 0x1000 ? std::optional<int>(200) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Fehler beim Vergleichen des Sektors 1!", 2, 1, 16, 0, false,
                                 TFailureCause::Verify},
                      TFaultCase{"VerdictSixteen",
                                 [](TFakeHandheld& h) {
                                     // The edge of the range: 4096 / 256 gives 16 pages, numbered
                                     // 0 to 15, so 16 is the first number that must be turned
                                     // away.
                                     h.VerifyAnswer = [](uint32_t a) {
                                         return a == 0x1000 ? std::optional<int>(16) : std::nullopt;
                                     };
                                 },
                                 "Firmware: Fehler beim Vergleichen des Sektors 1!", 2, 1, 16, 0, false,
                                 TFailureCause::Verify}),
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

// The attempts rule: when the last write step of a pass needed all 16 calls, a verify failure right
// after it ends the cycles; with 15 calls it is retried.
struct TAttemptsCase {
    // Failures at the last piece before it succeeds, so that step needs one call more than this
    // number.
    int FailedCalls;
    size_t Verifies;
};

void PrintTo(const TAttemptsCase& c, std::ostream* os) {
    *os << c.FailedCalls << " failed calls";
}

class RegionAttemptsTest : public RegionTest, public ::testing::WithParamInterface<TAttemptsCase> {};

TEST_P(RegionAttemptsTest, LastWriteStepDecidesWhetherAVerifyFailureIsRetried) {
    const int failures = GetParam().FailedCalls;
    // Pieces from 0xF00: 53, 53, 53, 53 and the last one of 44 bytes at 0xFD4.
    int failed = 0;
    // The count runs over the whole region and is not reset between passes. The hook holds
    // references to locals of this test, which outlive the ProgramRegion call.
    Handheld.PutAnswer = [&](uint32_t a, uint16_t) -> std::optional<int> {
        if (a == 0xFD4 && failed < failures) {
            ++failed;
            return -1;
        }
        return std::nullopt;
    };
    // Always blames page 2, so later passes rewrite 0x200 to 0x2FF and never come back to 0xFD4;
    // their last write step succeeds at its first call.
    Handheld.VerifyAnswer = [](uint32_t) { return std::optional<int>(2); };
    auto image = RandomBytes(4096, 5);
    auto proc = Make();
    EXPECT_FALSE(proc.ProgramRegion("Firmware", image, 0, 4096, true));
    EXPECT_EQ(proc.ErrorMessage(), "Firmware: Fehler beim Vergleichen des Sektors 0!");
    EXPECT_EQ(proc.Outcome(), Failed(TUpdateStep::None, TFailureCause::Verify));
    EXPECT_EQ(Handheld.CallsOf('V').size(), GetParam().Verifies);
}

// 15 failures and the success make 16 calls, so the first verify failure is final. 14 failures
// make 15 calls, and the verify is then repeated up to its limit of 16, just as with no failure at
// all.
INSTANTIATE_TEST_SUITE_P(Attempts, RegionAttemptsTest,
                         ::testing::Values(TAttemptsCase{15, 1}, TAttemptsCase{14, 16}, TAttemptsCase{0, 16}),
                         [](const ::testing::TestParamInfo<TAttemptsCase>& info) {
                             return "Failed" + std::to_string(info.param.FailedCalls);
                         });

// An error text that is already set stops the region before the first exchange with the handheld,
// and the earlier text stays in place, so the first failure is the one reported.
TEST_F(RegionTest, FormerFailureShowsAndHidesTheBarOnly) {
    std::vector<uint8_t> image(4096, 0);
    auto proc = Make();
    proc.SetErrorMessage("Der Programmiermodus konnte nicht gestartet werden!");
    EXPECT_FALSE(proc.ProgramRegion("Firmware", image, 0, 4096, true));
    EXPECT_EQ(View.Events(), (std::vector<std::string>{"show", "hide"}));
    EXPECT_TRUE(Handheld.Calls.empty());
    EXPECT_EQ(proc.ErrorMessage(), "Der Programmiermodus konnte nicht gestartet werden!");
}

TEST_F(RegionTest, BufferShorterThanTheSectorsTouchedIsRefusedBeforeAnyExchange) {
    // The 4196 bytes reach 100 bytes into a second sector. As verifying works on whole sectors,
    // 8192 bytes are needed, and a buffer that merely covers the length is too short.
    std::vector<uint8_t> image(4096 + 100, 0);
    auto proc = Make();
    EXPECT_FALSE(proc.ProgramRegion("Firmware", image, 0, 4196, true));
    EXPECT_EQ(proc.ErrorMessage(), "Firmware: Interner Fehler (Puffer zu klein)");
    EXPECT_EQ(proc.Outcome(), Failed(TUpdateStep::None, TFailureCause::Internal));
    EXPECT_TRUE(Handheld.Calls.empty());
}

struct TRoundingCase {
    int32_t Max, Position;
    // Empty when the maximum is zero or negative, as no percentage exists then.
    std::optional<int> Bar;
};

void PrintTo(const TRoundingCase& c, std::ostream* os) {
    *os << c.Position << " of " << c.Max;
}

class ProgressRoundingTest : public ::testing::TestWithParam<TRoundingCase> {};

// Exact halves decide the rule: 1 of 200 is 0.5 and gives 0, 3 of 200 is 1.5 and gives 2, 1 of 8
// is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. Other values go to the nearest number, so
// 65535 of 65536 already shows 100.
TEST_P(ProgressRoundingTest, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(ProgressBarPosition(GetParam().Max, GetParam().Position), GetParam().Bar);
}

INSTANTIATE_TEST_SUITE_P(Rounding, ProgressRoundingTest,
                         ::testing::Values(TRoundingCase{65536, 32768, 50}, TRoundingCase{200, 1, 0},
                                           TRoundingCase{200, 3, 2}, TRoundingCase{8, 1, 12},
                                           TRoundingCase{8, 3, 38}, TRoundingCase{3, 2, 67},
                                           TRoundingCase{3, 1, 33}, TRoundingCase{13730, 13730, 100},
                                           TRoundingCase{65536, 65535, 100},
                                           TRoundingCase{0, 5, std::nullopt},
                                           TRoundingCase{-4, 5, std::nullopt}),
                         [](const ::testing::TestParamInfo<TRoundingCase>& info) {
                             // A minus sign is not allowed in a gtest name, so -4 is spelled
                             // "Minus4". This also keeps the two cases at position 5 apart.
                             return "Position" + std::to_string(info.param.Position) + "Of" +
                                    (info.param.Max < 0 ? "Minus" + std::to_string(-info.param.Max)
                                                        : std::to_string(info.param.Max));
                         });

TEST_F(RegionTest, SetProgressStoresBothValuesAndMovesTheBar) {
    auto proc = Make();
    proc.SetProgress(65536, 32768);
    // A maximum of 0 is stored like any other, yet the view gets an empty position, recorded as
    // "bar -", instead of a division by zero.
    proc.SetProgress(0, 7);
    EXPECT_EQ(proc.MaxProgress(), 0);
    EXPECT_EQ(proc.Position(), 7);
    EXPECT_EQ(View.Events(), (std::vector<std::string>{"bar 50", "bar -"}));
}

} // namespace
} // namespace tandrel::update
