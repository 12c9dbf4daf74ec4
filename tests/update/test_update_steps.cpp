// The steps of one update run against a scripted handheld: the firmware and resource decisions with
// the two check boxes, the failure texts of every step with the clean-up each one still gets, the two
// untrusted handheld inputs, and unexpected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "containers/Containers.h"
#include "containers/Resources.h"
#include "device/BuildFirmware.h"
#include "tests/update/UpdateTestSupport.h"

namespace tandrel::update {
namespace {

using testing::TFakeHandheld;
using testing::TRecordingSleep;
using testing::TRecordingView;

constexpr uint32_t kResourceOffset = 0x10000;
const std::string kUpToDate = "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";

const testing::TProductImages& Images() {
    return testing::ProductImages();
}

class StepsTest : public ::testing::Test {
protected:
    TFakeHandheld Handheld{0x20000, kResourceOffset};
    TRecordingView View;
    TRecordingSleep Sleep;
    TUpdateContainers Containers;
    TUpdateOptions Options;

    void Run() {
        TUpdateProcedure proc(View, Handheld, 10, Options, Containers, Sleep.Function());
        proc.Execute();
    }
    bool ErasedBelow(uint32_t limit) const {
        for (const auto& c : Handheld.CallsOf('E')) {
            if (c.Adress < limit) {
                return true;
            }
        }
        return false;
    }
    bool FirmwareRewritten() const { return ErasedBelow(kResourceOffset); }
    bool ResourcesRewritten() const {
        for (const auto& c : Handheld.CallsOf('E')) {
            if (c.Adress >= kResourceOffset) {
                return true;
            }
        }
        return false;
    }
    size_t Count(const std::string& command) const {
        return size_t(std::count(Handheld.Sequence.begin(), Handheld.Sequence.end(), command));
    }
};

TEST_F(StepsTest, ErasedHandheldGetsBothImagesWithTheControlBlocksWrittenLast) {
    Run();
    ASSERT_EQ(View.Last(), "success");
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

    // Each control block is the last write of its part; the station flags bracket the run.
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
    EXPECT_EQ(Handheld.FlagsWritten, (std::vector<uint32_t>{512, 0x21}));
    EXPECT_EQ(Handheld.Sequence.front(), "GetFlags");
    EXPECT_EQ(Handheld.Sequence.back(), "SetFlags");
    EXPECT_EQ(Count("Lock50"), 1u);
    EXPECT_EQ(Count("Lock1"), 1u);
    EXPECT_EQ(Count("Reset"), 1u);
    auto lock = std::find(Handheld.Sequence.begin(), Handheld.Sequence.end(), "Lock50");
    auto firstErase = std::find(Handheld.Sequence.begin(), Handheld.Sequence.end(), "Erase");
    EXPECT_LT(lock, firstErase);
    auto status = View.With("status ");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "status Initialisierung des Programmiervorgangs (Bitte warten...)");
    ASSERT_FALSE(Sleep.Pauses.empty());
    EXPECT_EQ(Sleep.Pauses.front(), 500u);
    EXPECT_EQ(Sleep.Count(500), 1u) << "no retry pauses on a healthy handheld";
    EXPECT_EQ(Containers.RunCount(), 1u);
    ASSERT_NE(Containers.TandrelFirmwareCPU649(), nullptr);
    EXPECT_EQ(Containers.TandrelFirmwareCPU649()->SoftwareVersion(), 261);
    EXPECT_TRUE(Containers.TandrelFirmwareCPU649()->Secure());
}

// What a run rewrites for the control blocks a handheld holds and the two check boxes.
struct TDecisionCase {
    const char* Name;
    uint32_t FirmwareVersion, CheckWord, ResourceVersion;
    bool SameFirmware, SameResource;
    bool Firmware, Resources; // expected rewrites
};

void PrintTo(const TDecisionCase& c, std::ostream* os) {
    *os << c.Name;
}

class DecisionTest : public StepsTest, public ::testing::WithParamInterface<TDecisionCase> {};

TEST_P(DecisionTest, RewritesWhatIsOutdatedOrChosen) {
    const auto& c = GetParam();
    // A complete current image, so that a part not rewritten still verifies as it is.
    const auto& img = Images();
    std::copy(img.Firmware.begin(), img.Firmware.end(), Handheld.Flash.begin());
    std::copy(img.Resources.begin(), img.Resources.end(), Handheld.Flash.begin() + kResourceOffset);
    Handheld.WriteControlBlocks(c.FirmwareVersion, c.CheckWord, c.ResourceVersion);
    Options.UpdateSameFirmware = c.SameFirmware;
    Options.UpdateSameResource = c.SameResource;
    Run();
    EXPECT_EQ(FirmwareRewritten(), c.Firmware);
    EXPECT_EQ(ResourcesRewritten(), c.Resources);
    if (c.Firmware || c.Resources) {
        EXPECT_EQ(View.Last(), "success");
        EXPECT_EQ(Count("Lock50"), 1u);
        EXPECT_EQ(Count("Reset"), 1u);
    } else {
        EXPECT_EQ(View.Last(), "failure " + kUpToDate);
        EXPECT_EQ(Count("Lock50"), 0u);
        EXPECT_EQ(Count("Lock1"), 0u);
        EXPECT_EQ(Count("Reset"), 0u);
    }
    EXPECT_EQ(Handheld.Flags, 0x21u) << "station flags restored";
}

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
    std::function<void(TFakeHandheld&)> Arrange;
    std::string Text;
    bool Unlocked;      // lock time 1 and a reset
    bool FlagsRestored; // a second flag write with the saved value
};

void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class StepFailureTest : public StepsTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(StepFailureTest, EndsOnTheFailurePageWithItsText) {
    const auto& c = GetParam();
    c.Arrange(Handheld);
    Run();
    EXPECT_EQ(View.Last(), "failure " + c.Text);
    EXPECT_EQ(Count("Lock1"), c.Unlocked ? 1u : 0u);
    EXPECT_EQ(Count("Reset"), c.Unlocked ? 1u : 0u);
    if (c.FlagsRestored) {
        EXPECT_EQ(Handheld.FlagsWritten, (std::vector<uint32_t>{512, 0x21}));
    } else {
        EXPECT_TRUE(Handheld.FlagsWritten.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailureTest,
    ::testing::Values(
        TFailureCase{"FlagsNotRead", [](TFakeHandheld& h) { h.GetFlagsAnswer = false; },
                     "RF-Data Confirmation konnte nicht gesetzt werden!", false, false},
        TFailureCase{"FlagsNotSet", [](TFakeHandheld& h) { h.SetFlagsAnswer = false; },
                     "RF-Data Confirmation konnte nicht gesetzt werden!", false, false},
        TFailureCase{"FlashInfoInvalid", [](TFakeHandheld& h) { h.Valid = 2; },
                     "Die FlashInfo konnte nicht ausgelesen werden oder ist ungültig", false, true},
        TFailureCase{"ResourceBlockShort",
                     [](TFakeHandheld& h) {
                         h.GetAnswer = [](uint32_t a, uint16_t) {
                             return a == kResourceOffset ? std::optional<int>(7) : std::nullopt;
                         };
                     },
                     "Der Resourcen-Kontrollbuffer konnte nicht gelesen werden!", false, true},
        TFailureCase{"OtherProcessor", [](TFakeHandheld& h) { h.CPUType = 650; },
                     "Es wurde keine passende Firmware für diese Tandrel gefunden!", false, true},
        TFailureCase{"FirmwareBlockFifteenBytes",
                     [](TFakeHandheld& h) {
                         h.GetAnswer = [](uint32_t a, uint16_t) {
                             return a == 0 ? std::optional<int>(15) : std::nullopt;
                         };
                     },
                     "Der Firmware-Kontrollbuffer konnte nicht gelesen werden!", false, true},
        TFailureCase{"LockRefused", [](TFakeHandheld& h) { h.LockAnswer = false; },
                     "Der Programmiermodus konnte nicht gestartet werden!", false, true},
        TFailureCase{
            "ResetRefusedAfterGoodProgramming",
            [](TFakeHandheld& h) { h.ResetAnswer = [] { return std::optional<bool>(false); }; },
            "Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein paar Sekunden die Batterien!",
            true, true},
        TFailureCase{"ResetRefusedAfterAFailureKeepsTheFirstText",
                     [](TFakeHandheld& h) {
                         h.ResetAnswer = [] { return std::optional<bool>(false); };
                         h.EmptyAnswer = [](uint32_t) { return std::optional<bool>(false); };
                     },
                     "Firmware: Der Sektor 0 konnte nicht gelöscht werden!", true, true},
        // The handheld claims its resource area starts beyond its flash: no room at all, nothing is
        // written there (the firmware is, and the handheld is still released).
        TFailureCase{"ResourceOffsetBeyondTheFlash", [](TFakeHandheld& h) { h.ResourceOffset = 0x30000; },
                     "Interner Fehler (Resourcen sind zu gross)", true, true},
        TFailureCase{"ResourceAreaOneByteShort",
                     [](TFakeHandheld& h) { h.TotalSize = kResourceOffset + 16383; },
                     "Interner Fehler (Resourcen sind zu gross)", true, true},
        TFailureCase{"OutOfMemoryWhileWriting",
                     [](TFakeHandheld& h) {
                         h.Hook = [](const std::string& command) {
                             if (command == "Put") {
                                 throw std::bad_alloc();
                             }
                         };
                     },
                     "Interner Fehler (Nicht genügend Arbeitsspeicher)", true, true},
        TFailureCase{"UnexpectedExceptionBeforeTheLock",
                     [](TFakeHandheld& h) {
                         h.Hook = [](const std::string& command) {
                             if (command == "GetInfo") {
                                 throw std::runtime_error("boom");
                             }
                         };
                     },
                     "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)", false, true},
        TFailureCase{"MissingEmbeddedData",
                     [](TFakeHandheld& h) {
                         h.Hook = [](const std::string& command) {
                             if (command == "Put") {
                                 throw containers::EResNotFound("Firmware");
                             }
                         };
                     },
                     "Interner Fehler (Eingebettete Daten wurden nicht gefunden)", true, true},
        TFailureCase{"UnexpectedExceptionWhileReleasing",
                     [](TFakeHandheld& h) {
                         h.Hook = [](const std::string& command) {
                             if (command == "Reset") {
                                 throw std::logic_error("boom");
                             }
                         };
                     },
                     "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)", true, true}),
    [](const ::testing::TestParamInfo<TFailureCase>& info) { return std::string(info.param.Name); });

TEST_F(StepsTest, ResourceOffsetBeyondTheFlashWritesNothingPastIt) {
    Handheld.ResourceOffset = 0x30000; // the flash has 0x20000 bytes
    Run();
    for (const char kind : {'E', 'P', 'V'}) {
        for (const auto& c : Handheld.CallsOf(kind)) {
            EXPECT_LT(c.Adress, 0x10000u) << kind;
        }
    }
    EXPECT_TRUE(FirmwareRewritten());
}

// A window whose success presentation fails still leaves the update page: on the failure page.
TEST_F(StepsTest, FailingSuccessPageFallsBackToTheFailurePage) {
    struct TBrokenView : TRecordingView {
        void ShowSuccessPage() override {
            TRecordingView::ShowSuccessPage();
            throw std::runtime_error("window gone");
        }
    } view;
    TUpdateProcedure proc(view, Handheld, 10, Options, Containers, Sleep.Function());
    proc.Execute();
    auto events = view.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "success");
    EXPECT_EQ(events.back(), "failure Interner Fehler (Unerwarteter Fehler während der Aktualisierung)");
}

TEST_F(StepsTest, EachRunCreatesAFreshContainerPairKeptByTheStore) {
    Run();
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
