// The steps of one update run against a scripted handheld: the firmware and resource decisions with
// the two check boxes, the failure texts of every step with the clean-up each one still gets, the two
// untrusted handheld inputs, and unexpected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>

#include "containers/Containers.h"
#include "containers/Resources.h"
#include "device/BuildFirmware.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/ControlBlocks.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {
namespace {

using testing::Failed;
using testing::TFakeHandheld;
using testing::TRecordingSleep;
using testing::TRecordingView;

// Runs TUpdateProcedure directly on the test's thread against a fake handheld held in memory, and
// judges each run by what it leaves behind: the commands the fake recorded, its flash and flags,
// the events of the view, the recorded pauses and the outcome. The fixture owns these objects, so
// a test first arranges the fake and the options, then runs, then inspects. Faults are injected
// through answer functions and a hook on the fake, which have to be in place before the run. Three
// parameterized suites give the fake a fault, an odd resource offset or a stop request, and a
// fourth varies the control blocks and the overwrite options.
constexpr uint32_t kResourceOffset = 0x10000;
const std::string kUpToDate = "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";

const testing::TProductImages& Images() {
    return testing::ProductImages();
}

// Fixture shared by the suites below. The test framework builds a new one for each test and each
// parameter, so flash contents, recorded calls, hooks and the container store do not carry over
// from one case to the next.
class StepsTest : public ::testing::Test {
protected:
    // With 4096-byte sectors the firmware region is sectors 0 to 15 (0x0000 to 0xFFFF) and the
    // resource area starts at sector 16. The flash ends at 0x20000, which leaves 0x10000 bytes for
    // a resource image that fills four sectors.
    TFakeHandheld Handheld{0x20000, kResourceOffset};
    TRecordingView View;
    TRecordingSleep Sleep;
    // Lives in the fixture and not in the procedure, so the containers of a run can still be
    // inspected after the run, and a second run adds to the same store.
    TUpdateContainers Containers;
    TUpdateOptions Options;
    TRunOutcome Outcome; // of the last Run

    // Builds a new procedure for each call, while flash, view, recorded calls and containers carry
    // on from the previous one. The outcome has to be copied out because the procedure is gone
    // when this returns. No stop request is set here, so the tests that need one build the
    // procedure themselves.
    void Run() {
        TUpdateProcedure proc(View, Handheld, 10, Options, Containers, Sleep.Function());
        proc.Execute();
        Outcome = proc.Outcome();
    }
    // Goes by the recorded erase calls and not by the flash contents: rewriting a region with the
    // same image leaves the same bytes, so only the calls show that it happened.
    bool ErasedBelow(uint32_t limit) const {
        for (const auto& c : Handheld.CallsOf('E')) {
            if (c.Adress < limit) {
                return true;
            }
        }
        return false;
    }
    // The limit is the constant 0x10000, not the offset the fake currently reports. It therefore
    // keeps meaning "inside the firmware region" in the tests that change Handheld.ResourceOffset.
    bool FirmwareRewritten() const { return ErasedBelow(kResourceOffset); }
    // Counts an erase from 0x10000 upwards, again by the constant. An erase at 0xF000 belongs to
    // the firmware, one at 0x10000 to the resources.
    bool ResourcesRewritten() const {
        for (const auto& c : Handheld.CallsOf('E')) {
            if (c.Adress >= kResourceOffset) {
                return true;
            }
        }
        return false;
    }
    // Compares whole strings. The lock time is part of the recorded name, so "Lock50" (programming
    // starts) and "Lock1" (release) are counted apart, and a command is counted even when the fake
    // was told to refuse it.
    size_t Count(const std::string& command) const {
        return size_t(std::count(Handheld.Sequence.begin(), Handheld.Sequence.end(), command));
    }
};

// One whole run on an erased handheld; each test below checks one thing the run must have done.
class ErasedHandheldRun : public StepsTest {
protected:
    void SetUp() override {
        Run();
        ASSERT_EQ(View.Last(), "success");
    }
    std::vector<std::string>::const_iterator Find(const std::string& command) const {
        return std::find(Handheld.Sequence.begin(), Handheld.Sequence.end(), command);
    }
};

TEST_F(ErasedHandheldRun, EndsWithBothImagesAndTheirControlBlocks) {
    EXPECT_EQ(Outcome, testing::Done());
    const auto& img = Images();
    const uint8_t fwBlock[16] = {0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                                 0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0};
    EXPECT_TRUE(std::equal(std::begin(fwBlock), std::end(fwBlock), Handheld.Flash.begin()));
    EXPECT_TRUE(std::equal(img.Firmware.begin() + 16, img.Firmware.end(), Handheld.Flash.begin() + 16));
    const uint8_t resBlock[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0};
    EXPECT_TRUE(
        std::equal(std::begin(resBlock), std::end(resBlock), Handheld.Flash.begin() + kResourceOffset));
    EXPECT_TRUE(std::equal(img.Resources.begin() + 8, img.Resources.end(),
                           Handheld.Flash.begin() + kResourceOffset + 8));
}

// A run cut short leaves a part without its block, which the next run therefore rewrites.
TEST_F(ErasedHandheldRun, WritesEachControlBlockLastInItsPart) {
    std::vector<uint32_t> puts;
    for (const auto& c : Handheld.CallsOf('P')) {
        puts.push_back(c.Adress);
    }
    auto fwBlockWrite = std::find(puts.begin(), puts.end(), 0u);
    auto resBlockWrite = std::find(puts.begin(), puts.end(), kResourceOffset);
    ASSERT_NE(fwBlockWrite, puts.end());
    ASSERT_NE(resBlockWrite, puts.end());
    EXPECT_TRUE(std::all_of(puts.begin(), fwBlockWrite, [](uint32_t a) { return a >= 1024 && a < 0x10000; }));
    EXPECT_TRUE(std::all_of(fwBlockWrite + 1, resBlockWrite, [](uint32_t a) { return a > kResourceOffset; }));
    EXPECT_EQ(resBlockWrite + 1, puts.end());
}

TEST_F(ErasedHandheldRun, SetsTheStationFlagsForTheRunAndRestoresThemLast) {
    EXPECT_EQ(Handheld.FlagsWritten, (std::vector<uint32_t>{512, 0x21}));
    EXPECT_EQ(Handheld.Sequence.front(), "GetFlags");
    EXPECT_EQ(Handheld.Sequence.back(), "SetFlags");
}

TEST_F(ErasedHandheldRun, LocksTheHandheldBeforeTheFirstEraseAndResetsItOnce) {
    EXPECT_EQ(Count("Lock50"), 1u);
    EXPECT_EQ(Count("Lock1"), 1u);
    EXPECT_EQ(Count("Reset"), 1u);
    EXPECT_LT(Find("Lock50"), Find("Erase"));
}

TEST_F(ErasedHandheldRun, ShowsItsFirstStatusAndPausesOnlyOnceAtTheStart) {
    auto status = View.With("status ");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "status Initialisierung des Programmiervorgangs (Bitte warten...)");
    ASSERT_FALSE(Sleep.Pauses.empty());
    EXPECT_EQ(Sleep.Pauses.front(), 500u);
    EXPECT_EQ(Sleep.Count(500), 1u) << "no retry pauses on a healthy handheld";
}

TEST_F(ErasedHandheldRun, LoadsTheEmbeddedFirmwareOnceForTheHandheldsProcessor) {
    EXPECT_EQ(Containers.RunCount(), 1u);
    ASSERT_NE(Containers.TandrelFirmwareCPU649(), nullptr);
    EXPECT_EQ(Containers.TandrelFirmwareCPU649()->SoftwareVersion(), 261);
    EXPECT_TRUE(Containers.TandrelFirmwareCPU649()->Secure());
}

// What a run rewrites for the control blocks a handheld holds and the two check boxes.
struct TDecisionCase {
    const char* Name;
    // Written into the fake's control blocks before the run. 261 and 256 are the versions the run
    // itself would write, and 0xFFFFFFFF is what an erased word reads as.
    uint32_t FirmwareVersion, CheckWord, ResourceVersion;
    bool SameFirmware, SameResource;
    bool Firmware, Resources; // expected rewrites
};

// Found by argument-dependent lookup, so it has to stay in the namespace of the type. Without it
// the framework would print the parameter as raw bytes instead of the name of the case.
void PrintTo(const TDecisionCase& c, std::ostream* os) {
    *os << c.Name;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DecisionTest : public StepsTest, public ::testing::WithParamInterface<TDecisionCase> {};

TEST_P(DecisionTest, RewritesWhatIsOutdatedOrChosen) {
    const auto& c = GetParam();
    // A complete current image, so that a part not rewritten still verifies as it is.
    const auto& img = Images();
    std::copy(img.Firmware.begin(), img.Firmware.end(), Handheld.Flash.begin());
    std::copy(img.Resources.begin(), img.Resources.end(), Handheld.Flash.begin() + kResourceOffset);
    // Must come after the two copies: the images start at the first byte of their regions, so
    // copying them later would overwrite the control blocks of this case.
    Handheld.WriteControlBlocks(c.FirmwareVersion, c.CheckWord, c.ResourceVersion);
    Options.UpdateSameFirmware = c.SameFirmware;
    Options.UpdateSameResource = c.SameResource;
    Run();
    // Both regions are checked in each case, so a run that rewrites more than it needs to fails as
    // well as one that rewrites too little.
    EXPECT_EQ(FirmwareRewritten(), c.Firmware);
    EXPECT_EQ(ResourcesRewritten(), c.Resources);
    if (c.Firmware || c.Resources) {
        EXPECT_EQ(Outcome, testing::Done());
        EXPECT_EQ(View.Last(), "success");
        EXPECT_EQ(Count("Lock50"), 1u);
        EXPECT_EQ(Count("Reset"), 1u);
    } else {
        // Shown on the failure page, but not a failure.
        EXPECT_EQ(Outcome, testing::AlreadyCurrent());
        EXPECT_EQ(View.Last(), "failure " + kUpToDate);
        // With nothing to write the handheld is neither locked nor restarted, so its user is not
        // interrupted for a run that changes nothing.
        EXPECT_EQ(Count("Lock50"), 0u);
        EXPECT_EQ(Count("Lock1"), 0u);
        EXPECT_EQ(Count("Reset"), 0u);
    }
    // Stands outside the branches on purpose: the station gets its own flags back whether or not
    // anything was rewritten.
    EXPECT_EQ(Handheld.Flags, 0x21u) << "station flags restored";
}

// The rows vary one thing at a time around "Current". A lower version (260 or 255) is rewritten
// and a higher one (262 or 257) is left alone. An erased version counts as outdated although
// 0xFFFFFFFF is the largest number. A check word of 0, below the version 261, makes the firmware
// outdated, while one equal to the version does not. An overwrite option affects only its own
// region.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DecisionTest,
    ::testing::Values(
        TDecisionCase{"Current", 261, 0xFFFFFFFF, 256, false, false, false, false},
        TDecisionCase{"CurrentOverwriteFirmware", 261, 0xFFFFFFFF, 256, true, false, true, false},
        TDecisionCase{"CurrentOverwriteResources", 261, 0xFFFFFFFF, 256, false, true, false, true},
        TDecisionCase{"CurrentOverwriteBoth", 261, 0xFFFFFFFF, 256, true, true, true, true},
        TDecisionCase{"NewerFirmware", 262, 0xFFFFFFFF, 256, false, false, false, false},
        TDecisionCase{"OlderFirmware", 260, 0xFFFFFFFF, 256, false, false, true, false},
        TDecisionCase{"CheckWordLowered", 261, 0, 256, false, false, true, false},
        TDecisionCase{"CheckWordEqualsVersion", 261, 261, 256, false, false, false, false},
        TDecisionCase{"FirmwareVersionErased", 0xFFFFFFFF, 0xFFFFFFFF, 256, false, false, true, false},
        TDecisionCase{"OlderResources", 261, 0xFFFFFFFF, 255, false, false, false, true},
        TDecisionCase{"NewerResources", 261, 0xFFFFFFFF, 257, false, false, false, false},
        TDecisionCase{"ResourceVersionErased", 261, 0xFFFFFFFF, 0xFFFFFFFF, false, false, false, true}),
    [](const ::testing::TestParamInfo<TDecisionCase>& info) { return std::string(info.param.Name); });

// The versions and the check word are those of the "Current" case, so the damaged magic bytes are
// the only reason left for a rewrite. One byte in each block is enough, which shows that the tail
// of the firmware block and the last letter of the resource magic are both compared.
TEST_F(StepsTest, DamagedMagicsCountAsOutdated) {
    Handheld.WriteControlBlocks(261, 0xFFFFFFFF, 256);
    Handheld.Flash[13] = 'X';                  // tail magic of the firmware block
    Handheld.Flash[kResourceOffset + 3] = 'X'; // "TDLX"
    Run();
    EXPECT_TRUE(FirmwareRewritten());
    EXPECT_TRUE(ResourcesRewritten());
    EXPECT_EQ(View.Last(), "success");
}

// A step that fails, the text the run ends with and which clean-up it still gets.
struct TFailureCase {
    const char* Name;
    // Called once, before the run. What it installs in the fake stays active through the clean-up
    // as well, which the cases with a refused or throwing reset rely on.
    std::function<void(TFakeHandheld&)> Arrange;
    // Without the "failure " that the recording view puts in front; the test adds it.
    std::string Text;
    bool Unlocked;      // lock time 1 and a reset
    bool FlagsRestored; // a second flag write with the saved value
    TUpdateStep Step;   // where the run failed
    // Needed beside the text because different causes can share one text: "LockRefused" and
    // "LockUnansweredOnTheRadio" show the same message and differ only here, as Refused and Radio.
    TFailureCause Cause;
};

// This type holds a std::function and a std::string, whose raw bytes contain addresses; printing
// the name keeps the test listing the same from run to run.
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class StepFailureTest : public StepsTest, public ::testing::WithParamInterface<TFailureCase> {};

// Checks the text, the recorded step and cause, and the clean-up together. Whatever was taken must
// be given back: a lock that succeeded is followed by lock time 1 and a reset, and flags that were
// set are written back, even if the failure lies in the clean-up itself.
TEST_P(StepFailureTest, EndsOnTheFailurePageWithItsText) {
    const auto& c = GetParam();
    c.Arrange(Handheld);
    Run();
    EXPECT_EQ(View.Last(), "failure " + c.Text);
    EXPECT_EQ(Outcome, Failed(c.Step, c.Cause));
    EXPECT_EQ(Count("Lock1"), c.Unlocked ? 1u : 0u);
    // Counts the attempt and not its success, so the cases whose reset is refused or throws still
    // expect 1.
    EXPECT_EQ(Count("Reset"), c.Unlocked ? 1u : 0u);
    if (c.FlagsRestored) {
        EXPECT_EQ(Handheld.FlagsWritten, (std::vector<uint32_t>{512, 0x21}));
    } else {
        // Applies to the cases that fail while the flags are read or set: nothing was changed, so
        // nothing may be written back. A set that the fake refuses leaves no entry in this list.
        EXPECT_TRUE(Handheld.FlagsWritten.empty());
    }
}

// The rows differ mainly in how far the run got. A failure before the lock needs only the flags
// restored, one after it also the release of the handheld, and one before the flags were set needs
// neither.
INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest,
                         ::
                             testing::Values(TFailureCase{"FlagsNotRead",
                                                          [](TFakeHandheld& h) { h.GetFlagsAnswer = false; },
                                                          "RF-Data Confirmation konnte nicht gesetzt werden!",
                                                          false, false, TUpdateStep::Preparation,
                                                          TFailureCause::Refused},
                                             TFailureCase{"FlagsNotSet",
                                                          [](TFakeHandheld& h) { h.SetFlagsAnswer = false; },
                                                          "RF-Data Confirmation konnte nicht gesetzt werden!",
                                                          false, false, TUpdateStep::Preparation,
                                                          TFailureCause::Refused},
                                             TFailureCase{
                                                 "FlashInfoInvalid", [](TFakeHandheld& h) { h.Valid = 2; },
                                                 "Die FlashInfo konnte nicht ausgelesen werden oder ist "
                                                 "ungültig",
                                                 false, true, TUpdateStep::FlashInfo, TFailureCause::Refused},
                                             TFailureCase{
                                                 "ResourceBlockShort",
                                                 [](TFakeHandheld& h) {
                                                     // The answer function decides for each call: a value
                                                     // replaces the fake's result, while an empty
                                                     // optional leaves the normal behaviour in place.
                                                     // Here only the read at the resource offset comes
                                                     // back short, with 7 of the 8 bytes of the block.
                                                     h.GetAnswer = [](uint32_t a, uint16_t) {
                                                         return a == kResourceOffset ? std::optional<int>(7)
                                                                                     : std::nullopt;
                                                     };
                                                 },
                                                 "Der Resourcen-Kontrollbuffer konnte nicht gelesen werden!",
                                                 false, true, TUpdateStep::ControlBlocks,
                                                 TFailureCause::Refused},
                                             TFailureCase{"OtherProcessor",
                                                          [](TFakeHandheld& h) { h.CPUType = 650; },
                                                          "Es wurde keine passende Firmware für diese "
                                                          "Tandrel gefunden!",
                                                          false, true, TUpdateStep::HandheldType,
                                                          TFailureCause::Refused},
                                             TFailureCase{
                                                 "FirmwareBlockFifteenBytes",
                                                 [](TFakeHandheld& h) {
                                                     // One byte short of the 16-byte firmware block. A
                                                     // partial read must end the run and not be judged as
                                                     // an outdated block, which would lead to a rewrite.
                                                     h.GetAnswer = [](uint32_t a, uint16_t) {
                                                         return a == 0 ? std::optional<int>(15)
                                                                       : std::nullopt;
                                                     };
                                                 },
                                                 "Der Firmware-Kontrollbuffer konnte nicht gelesen werden!",
                                                 false, true, TUpdateStep::ControlBlocks,
                                                 TFailureCause::Refused},
                                             TFailureCase{
                                                 "LockRefused",
                                                 [](TFakeHandheld& h) { h.LockAnswer = false; },
                                                 "Der Programmiermodus konnte nicht gestartet werden!", false,
                                                 true, TUpdateStep::ProgrammingMode, TFailureCause::Refused},
                                             TFailureCase{
                                                 "ResetRefusedAfterGoodProgramming",
                                                 [](TFakeHandheld& h) {
                                                     // Both images are complete at this point, yet the
                                                     // run counts as failed, because the handheld has not
                                                     // been restarted and its user has to take out the
                                                     // batteries.
                                                     h.ResetAnswer = [] {
                                                         return std::optional<bool>(false);
                                                     };
                                                 },
                                                 "Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für "
                                                 "ein paar Sekunden die Batterien!",
                                                 true, true, TUpdateStep::CleanUp, TFailureCause::Refused},
                                             TFailureCase{
                                                 "ResetRefusedAfterAFailureKeepsTheFirstText",
                                                 [](TFakeHandheld& h) {
                                                     h.ResetAnswer = [] {
                                                         return std::optional<bool>(false);
                                                     };
                                                     // The sector never reports itself as empty, so the
                                                     // run fails first in the firmware step; the refused
                                                     // reset then follows during the clean-up. The text,
                                                     // step and cause of the first failure must survive
                                                     // the second one.
                                                     h.EmptyAnswer = [](uint32_t) {
                                                         return std::optional<bool>(false);
                                                     };
                                                 },
                                                 "Firmware: Der Sektor 0 konnte nicht gelöscht werden!", true,
                                                 true, TUpdateStep::Firmware, TFailureCause::Verify},
                                             // The handheld claims its resource area starts beyond its flash:
                                             // no room at all, nothing is written there (the firmware is, and
                                             // the handheld is still released).
                                             TFailureCase{
                                                 "ResourceOffsetBeyondTheFlash",
                                                 [](TFakeHandheld& h) { h.ResourceOffset = 0x30000; },
                                                 "Interner Fehler (Resourcen sind zu gross)", true, true,
                                                 TUpdateStep::Resources, TFailureCause::Internal},
                                             TFailureCase{"ResourceAreaOneByteShort",
                                                          [](TFakeHandheld& h) {
                                                              // Leaves 16383 bytes behind the offset for an image
                                                              // of 16384 (four sectors of 4096), so this pins the
                                                              // exact limit of the size check. The firmware is
                                                              // already written by then, hence the expected
                                                              // release.
                                                              h.TotalSize = kResourceOffset + 16383;
                                                          },
                                                          "Interner Fehler (Resourcen sind zu gross)", true,
                                                          true, TUpdateStep::Resources,
                                                          TFailureCause::Internal},
                                             TFailureCase{"OutOfMemoryWhileWriting",
                                                          [](TFakeHandheld& h) {
                                                              // The hook gets the name of each command, and
                                                              // throwing from it stands for a fault in the middle
                                                              // of that command. Here it strikes at the first
                                                              // write, after the lock, so the handheld must still
                                                              // be released although the step was left by an
                                                              // exception.
                                                              h.Hook = [](const std::string& command) {
                                                                  if (command == "Put") {
                                                                      throw std::bad_alloc();
                                                                  }
                                                              };
                                                          },
                                                          "Interner Fehler (Nicht genügend Arbeitsspeicher)",
                                                          true, true, TUpdateStep::Firmware,
                                                          TFailureCause::Internal},
                                             TFailureCase{"UnexpectedExceptionBeforeTheLock",
                                                          [](TFakeHandheld& h) {
                                                              // Thrown while the flash information is read: the
                                                              // flags are already set but the handheld is not
                                                              // locked, so only the flags are restored.
                                                              h.Hook = [](const std::string& command) {
                                                                  if (command == "GetInfo") {
                                                                      throw std::runtime_error("boom");
                                                                  }
                                                              };
                                                          },
                                                          "Interner Fehler (Unerwarteter Fehler während der "
                                                          "Aktualisierung)",
                                                          false, true, TUpdateStep::FlashInfo,
                                                          TFailureCause::Internal},
                                             TFailureCase{
                                                 "MissingEmbeddedData",
                                                 [](TFakeHandheld& h) {
                                                     // Has a text of its own, so this exception type must
                                                     // be told apart from the general case that the
                                                     // std::runtime_error above ends in.
                                                     h.Hook = [](const std::string& command) {
                                                         if (command == "Put") {
                                                             throw containers::EResNotFound("Firmware");
                                                         }
                                                     };
                                                 },
                                                 "Interner Fehler (Eingebettete Daten wurden nicht gefunden)",
                                                 true, true, TUpdateStep::Firmware, TFailureCause::Internal},
                                             TFailureCase{"UnexpectedExceptionWhileReleasing",
                                                          [](TFakeHandheld& h) {
                                                              // An exception in the release must not skip what
                                                              // comes after it: the flags are still expected to be
                                                              // written back.
                                                              h.Hook = [](const std::string& command) {
                                                                  if (command == "Reset") {
                                                                      throw std::logic_error("boom");
                                                                  }
                                                              };
                                                          },
                                                          "Interner Fehler (Unerwarteter Fehler während der "
                                                          "Aktualisierung)",
                                                          true, true, TUpdateStep::CleanUp,
                                                          TFailureCause::Internal},
                                             // Why a step failed: a lost radio phase, a station no longer
                                             // there, a failed control block write, a flash that does not
                                             // compare.
                                             TFailureCase{
                                                 "LockUnansweredOnTheRadio",
                                                 [](TFakeHandheld& h) {
                                                     // The refused lock is the same as in "LockRefused";
                                                     // only the radio result beside it changes the cause
                                                     // to Radio.
                                                     h.LockAnswer = false;
                                                     h.Wireless = device::TWirelessOutcome::NoReply;
                                                 },
                                                 "Der Programmiermodus konnte nicht gestartet werden!", false,
                                                 true, TUpdateStep::ProgrammingMode, TFailureCause::Radio},
                                             TFailureCase{"FlagsNotSetWithTheStationGone",
                                                          [](TFakeHandheld& h) {
                                                              // The station being gone decides the cause, even
                                                              // though the failing call looks just like the
                                                              // refusal in "FlagsNotSet".
                                                              h.SetFlagsAnswer = false;
                                                              h.Lost = true;
                                                          },
                                                          "RF-Data Confirmation konnte nicht gesetzt werden!",
                                                          false, false, TUpdateStep::Preparation,
                                                          TFailureCause::StationGone},
                                             TFailureCase{"FirmwareControlBlockNotWritten",
                                                          [](TFakeHandheld& h) {
                                                              // Data writes of the firmware start at 1024, so
                                                              // address 0 singles out the control block. The
                                                              // failure is therefore booked under ControlBlocks
                                                              // and not under Firmware.
                                                              h.PutAnswer = [](uint32_t a, uint16_t) {
                                                                  return a == 0 ? std::optional<int>(-1)
                                                                                : std::nullopt;
                                                              };
                                                          },
                                                          "Firmware-Kontrollbuffer: Fehler beim Schreiben "
                                                          "auf die Adresse 0x0",
                                                          true, true, TUpdateStep::ControlBlocks,
                                                          TFailureCause::Refused},
                                             TFailureCase{"ResourceSectorNeverCompares",
                                                          [](TFakeHandheld& h) {
                                                              // Sectors are numbered across the whole flash:
                                                              // (0x10000 + 4096) / 4096 is 17, the second sector
                                                              // of the resource area. The answer 3 names a page
                                                              // that differs on each verify, so rewriting it never
                                                              // helps and the retries run out.
                                                              h.VerifyAnswer = [](uint32_t a) {
                                                                  return a == kResourceOffset + 4096
                                                                             ? std::optional<int>(3)
                                                                             : std::nullopt;
                                                              };
                                                          },
                                                          "Resourcen: Fehler beim Vergleichen des Sektors "
                                                          "17!",
                                                          true, true, TUpdateStep::Resources,
                                                          TFailureCause::Verify}),
                         [](const ::testing::TestParamInfo<TFailureCase>& info) {
                             // Becomes part of the test name, so the names in the table must be
                             // unique and consist of letters and digits.
                             return std::string(info.param.Name);
                         });

// The offset 0x30000 is sector-aligned and lies behind the firmware, so it passes the offset check
// and only the size check can stop it. In unsigned 32-bit arithmetic 0x20000 - 0x30000 wraps to
// 0xFFFF0000, which would look like plenty of room.
TEST_F(StepsTest, ResourceOffsetBeyondTheFlashWritesNothingPastIt) {
    Handheld.ResourceOffset = 0x30000; // the flash has 0x20000 bytes
    Run();
    // Covers erases, writes and verifies. Reads are left out, as they change nothing.
    for (const char kind : {'E', 'P', 'V'}) {
        for (const auto& c : Handheld.CallsOf(kind)) {
            EXPECT_LT(c.Adress, 0x10000u) << kind;
        }
    }
    // Without this the loops above would also pass for a run that did nothing at all.
    EXPECT_TRUE(FirmwareRewritten());
}

// The handheld's resource offset decides where the resource step erases: one off the sector grid or
// inside the firmware region would destroy firmware sectors after the firmware's control block was
// written. Such a flash information is refused before anything is locked or erased.
struct TOffsetCase {
    const char* Name;
    uint32_t ResourceOffset;
    const char* Text; // nullptr: the run goes on and succeeds
};

void PrintTo(const TOffsetCase& c, std::ostream* os) {
    *os << c.Name;
}

class ResourceOffsetTest : public StepsTest, public ::testing::WithParamInterface<TOffsetCase> {};

// One body for both outcomes: a case without a text must run to the end, one with a text must be
// refused before the handheld is touched.
TEST_P(ResourceOffsetTest, OnlyASectorAlignedOffsetBehindTheFirmwareIsProgrammed) {
    const auto& c = GetParam();
    Handheld.ResourceOffset = c.ResourceOffset;
    Run();
    // Checked ahead of the branch because the flags are set before the flash information is
    // judged, so a refused offset has to restore them too.
    EXPECT_EQ(Handheld.FlagsWritten, (std::vector<uint32_t>{512, 0x21})) << "station flags restored";
    if (c.Text == nullptr) {
        EXPECT_EQ(Outcome, testing::Done());
        EXPECT_EQ(View.Last(), "success");
        EXPECT_EQ(Count("Lock50"), 1u);
        ASSERT_FALSE(Handheld.CallsOf('E').empty());
        // Four resource sectors start at the offset, so the last one begins three sectors further
        // on: for 0x1B000 that is 0x1E000, which still ends inside the flash of 0x20000 bytes.
        EXPECT_EQ(Handheld.CallsOf('E').back().Adress, c.ResourceOffset + 3 * 4096)
            << "fourth resource sector";
        return;
    }
    EXPECT_EQ(View.Last(), std::string("failure ") + c.Text);
    EXPECT_EQ(Outcome, Failed(TUpdateStep::FlashInfo, TFailureCause::Refused));
    EXPECT_EQ(Count("Lock50"), 0u);
    EXPECT_EQ(Count("Reset"), 0u);
    EXPECT_TRUE(Handheld.CallsOf('E').empty());
    EXPECT_TRUE(Handheld.CallsOf('P').empty());
    EXPECT_TRUE(Handheld.CallsOf('G').empty()) << "nothing read at an offset that cannot be right";
}

// Each refused row breaks a different part of the rule. 0x10800 is past the firmware but 0x800 off
// the sector grid. 0x8000, 0xF000 and 0 are aligned but lie inside the firmware region, 0xF000
// being its last sector and thus the nearest wrong value to 0x10000. 0xFFFFFFF8 is off the grid
// and also shows that the text prints all eight digits.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ResourceOffsetTest,
    ::testing::Values(TOffsetCase{"FirstSectorBehindTheFirmware", 0x10000, nullptr},
                      TOffsetCase{"FurtherOut", 0x1B000, nullptr},
                      TOffsetCase{"Unaligned", 0x10800,
                                  "Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x00010800)!"},
                      TOffsetCase{"InsideTheFirmware", 0x8000,
                                  "Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x00008000)!"},
                      TOffsetCase{"LastSectorOfTheFirmware", 0xF000,
                                  "Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x0000F000)!"},
                      TOffsetCase{"Zero", 0,
                                  "Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x00000000)!"},
                      TOffsetCase{"UnalignedHighDigits", 0xFFFFFFF8,
                                  "Die FlashInfo enthält einen ungültigen Resourcen-Offset (0xFFFFFFF8)!"}),
    [](const ::testing::TestParamInfo<TOffsetCase>& info) { return std::string(info.param.Name); });

// A stop request ends the run at the next step, sector, write call or verify with a text of its own,
// and the clean-up is that of any failure.
struct TStopCase {
    const char* Name;
    // Arranges when the stop is requested (stop may already be set before the run).
    std::function<void(TFakeHandheld&, std::atomic<bool>& stop)> Arrange;
    bool Locked;          // the handheld had been locked: lock time 1 and a reset follow
    bool FlagsSet;        // the station's flags had been set: they are restored
    bool FirmwareBlock;   // the firmware control block was written before the stop
    size_t LastPutBefore; // every write went below this address (0: no write at all)
    TUpdateStep Step;     // the step the run stopped in
    // What the record says of the two regions (the fake handheld starts erased: no version before).
    TRegionWrite Firmware = TRegionWrite::None;
    // Cases that stop before the first write leave both defaults in place.
    TRegionWrite Resources = TRegionWrite::None;
};

void PrintTo(const TStopCase& c, std::ostream* os) {
    *os << c.Name;
}

class StopTest : public StepsTest, public ::testing::WithParamInterface<TStopCase> {};

// Whatever the moment of the stop, the view, outcome, clean-up, flash and record must agree with
// each other. The clean-up itself must not be cut short by the stop that is still set.
TEST_P(StopTest, EndsWithTheStopTextAndTheCleanUpOfAFailure) {
    const auto& c = GetParam();
    // The functions installed in the fake hold a reference to this local variable, so the fake may
    // not be used for another run once the test body has ended.
    std::atomic<bool> stop{false};
    c.Arrange(Handheld, stop);
    // Built here and not through Run(), because the stop flag has to be set before Execute and the
    // record is read after it.
    TUpdateProcedure proc(View, Handheld, 10, Options, Containers, Sleep.Function());
    proc.SetStopRequest(&stop);
    proc.Execute();
    EXPECT_TRUE(proc.Stopped());
    EXPECT_EQ(proc.Outcome(), testing::Stopped(c.Step));
    EXPECT_EQ(View.Last(), std::string("failure ") + kStoppedText);
    EXPECT_EQ(Count("Lock50"), c.Locked ? 1u : 0u);
    EXPECT_EQ(Count("Lock1"), c.Locked ? 1u : 0u);
    EXPECT_EQ(Count("Reset"), c.Locked ? 1u : 0u);
    const std::vector<uint32_t> flags =
        c.FlagsSet ? std::vector<uint32_t>{512, 0x21} : std::vector<uint32_t>{};
    EXPECT_EQ(Handheld.FlagsWritten, flags);
    const auto fw = EncodeFirmwareControlBlock(kEmbeddedFirmwareVersion);
    // Compares in both directions: the block must be there if the stop came after it was written,
    // and must be absent if the firmware was left unfinished or not begun.
    EXPECT_EQ(std::equal(fw.begin(), fw.end(), Handheld.Flash.begin()), c.FirmwareBlock);
    const auto puts = Handheld.CallsOf('P');
    if (c.LastPutBefore == 0) {
        EXPECT_TRUE(puts.empty());
    }
    for (const auto& p : puts) {
        // The limits are sector ends, so they allow the write during which the stop was set but
        // nothing in a later sector.
        EXPECT_LT(p.Adress, c.LastPutBefore);
    }
    // The single pause is the one at the start of the run, which a stop set beforehand also skips.
    // The name is turned into a std::string because comparing two char pointers would compare
    // addresses and not text.
    EXPECT_EQ(Sleep.Count(500), c.Name == std::string("BeforeTheRun") ? 0u : 1u) << "no pause after the stop";
    // A region begun and not finished names no version afterwards; one finished names the one written.
    const TUpdateRecord& record = proc.Record();
    EXPECT_EQ(record.Firmware.Write, c.Firmware);
    EXPECT_EQ(record.Resources.Write, c.Resources);
    EXPECT_EQ(record.Firmware.VersionBefore, std::nullopt);
    EXPECT_EQ(record.Resources.VersionBefore, std::nullopt);
    EXPECT_EQ(record.Firmware.VersionAfter, c.Firmware == TRegionWrite::Written
                                                ? std::optional<uint32_t>(kEmbeddedFirmwareVersion)
                                                : std::nullopt);
    // No case lets the resources finish, so this expectation needs no condition.
    EXPECT_EQ(record.Resources.VersionAfter, std::nullopt);
}

// The rows follow the course of a run from before its first command to the resources, and the
// expected clean-up grows with them: nothing, then the flags, then also the release of the
// handheld, and finally a firmware block that stays valid.
INSTANTIATE_TEST_SUITE_P(
    Points, StopTest,
    ::testing::Values(
        TStopCase{"BeforeTheRun", [](TFakeHandheld&, std::atomic<bool>& stop) { stop = true; }, false, false,
                  false, 0, TUpdateStep::Preparation},
        TStopCase{"AtTheFlashInfo",
                  [](TFakeHandheld& h, std::atomic<bool>& stop) {
                      h.Hook = [&stop](const std::string& command) {
                          if (command == "GetInfo") {
                              stop = true; // the exchange under way still completes
                          }
                      };
                  },
                  false, true, false, 0, TUpdateStep::FlashInfo},
        TStopCase{"RightAfterTheLock",
                  [](TFakeHandheld& h, std::atomic<bool>& stop) {
                      h.Hook = [&stop](const std::string& command) {
                          // The lock still succeeds while the stop is being set, so the handheld
                          // is locked and must be released although nothing was written.
                          if (command == "Lock50") {
                              stop = true;
                          }
                      };
                  },
                  true, true, false, 0, TUpdateStep::ProgrammingMode},
        TStopCase{"AtAWriteCallInTheFirmware",
                  [](TFakeHandheld& h, std::atomic<bool>& stop) {
                      h.PutAnswer = [&stop](uint32_t adress, uint16_t) {
                          // Set during the first write in sector 2 (0x2000 to 0x2FFF). That write
                          // still completes and the next one is not started, so the firmware
                          // counts as partly written and the limit is the end of that sector.
                          if (adress >= 0x2000) {
                              stop = true;
                          }
                          return std::optional<int>();
                      };
                  },
                  true, true, false, 0x3000, TUpdateStep::Firmware, TRegionWrite::Partial},
        // A mismatch that further cycles would retry: the stop text replaces the compare failure.
        TStopCase{"DuringVerifyRetries",
                  [](TFakeHandheld& h, std::atomic<bool>& stop) {
                      // The counter lives in the lambda, which therefore has to be mutable. The
                      // first mismatch leads to a normal retry and the second arrives with the
                      // stop set. The answer stays at 5, a differing page, so the run never gets
                      // past sector 0 and the limit is 0x1000.
                      h.VerifyAnswer = [&stop, n = 0](uint32_t) mutable {
                          if (++n == 2) {
                              stop = true;
                          }
                          return std::optional<int>(5);
                      };
                  },
                  true, true, false, 0x1000, TUpdateStep::Firmware, TRegionWrite::Partial},
        TStopCase{"InTheResources",
                  [](TFakeHandheld& h, std::atomic<bool>& stop) {
                      h.PutAnswer = [&stop](uint32_t adress, uint16_t) {
                          // Strictly greater, because the offset itself is the address of the
                          // resource control block, which is written last. The stop thus falls on
                          // the first data write, when the firmware is already complete with its
                          // block.
                          if (adress > kResourceOffset) {
                              stop = true;
                          }
                          return std::optional<int>();
                      };
                  },
                  true, true, true, kResourceOffset + 4096, TUpdateStep::Resources, TRegionWrite::Written,
                  TRegionWrite::Partial}),
    [](const ::testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.Name); });

// A window whose success presentation fails still leaves the update page: on the failure page.
TEST_F(StepsTest, FailingSuccessPageFallsBackToTheFailurePage) {
    struct TBrokenView : TRecordingView {
        void ShowSuccessPage() override {
            // Records the event before throwing, so the log shows that the success page was tried
            // first.
            TRecordingView::ShowSuccessPage();
            throw std::runtime_error("window gone");
        }
    } view;
    // Needs its own procedure because Run() uses the fixture's view.
    TUpdateProcedure proc(view, Handheld, 10, Options, Containers, Sleep.Function());
    proc.Execute();
    auto events = view.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "success");
    EXPECT_EQ(events.back(), "failure Interner Fehler (Unerwarteter Fehler während der Aktualisierung)");
    // Although the flash was programmed completely, the run is booked as failed, so the outcome
    // matches the page that was shown last.
    EXPECT_EQ(proc.Outcome(), Failed(TUpdateStep::CleanUp, TFailureCause::Internal));
}

// The first run programs the erased handheld, so the second finds it current and writes nothing,
// yet it still creates containers of its own.
TEST_F(StepsTest, EachRunCreatesAFreshContainerPairKeptByTheStore) {
    Run();
    // A plain pointer into the store. It stays valid over the second run only because the store
    // keeps the earlier pair instead of replacing it.
    auto* first = Containers.TandrelResource();
    Run();
    EXPECT_EQ(Containers.RunCount(), 2u);
    EXPECT_NE(Containers.TandrelResource(), first);
    ASSERT_NE(Containers.TandrelResource(), nullptr);
    EXPECT_EQ(Containers.TandrelResource()->DataSize(), 13730u);
    EXPECT_EQ(first->DataSize(), 13730u) << "the first pair is still alive";
}

} // namespace
} // namespace tandrel::update
