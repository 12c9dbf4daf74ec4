// Whole update runs against the station simulator through the real transport on a private virtual
// HID bus: the worker on its own thread, this thread serving the transport's notifications as the
// wizard's main thread does. Zero latency and an injected sleep keep the runs fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "device/VSM_Wire.h"
#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/HandheldCommands.h"
#include "update/RadioSession.h"

namespace tandrel::update {
namespace {

using testing::Failed;
using testing::ProductImages;
using testing::THostSide;
using testing::TRecordingCommands;
using testing::TRecordingSleep;
using testing::TRecordingView;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;
constexpr uint32_t kResourceOffset = 0x10000;
constexpr uint32_t kStationFlags = 0x21; // some flags of the station's own, to be restored
const std::string kUpToDate = "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";
constexpr std::array<uint8_t, 16> kFirmwareBlock{0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0};
constexpr std::array<uint8_t, 8> kResourceBlock{'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0};

sim::TSimStationConfig StationWith(const sim::TSimHandheldConfig& handheld) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.AutoInformFlags = kStationFlags;
    config.Handhelds = {handheld};
    return config;
}

sim::TSimHandheldConfig ErasedHandheld() {
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    h.TotalSize = 128 * 1024;
    h.ResourceOffset = kResourceOffset;
    return h;
}

sim::TSimHandheldConfig CurrentHandheld() {
    auto h = ErasedHandheld();
    h.InitialFlash = ProductImages().CurrentFlash(h.TotalSize, h.ResourceOffset);
    return h;
}

// Whether the handheld holds both images with valid control blocks.
bool HoldsBothImages(const sim::TSimHandheld& h) {
    const auto& img = ProductImages();
    return h.FirmwareControlBlock() == kFirmwareBlock && h.ResourceControlBlock() == kResourceBlock &&
           h.FlashEquals(16, std::span(img.Firmware).subspan(16)) &&
           h.FlashEquals(kResourceOffset + 8, std::span(img.Resources).subspan(8));
}

class SimUpdateTest : public ::testing::Test {
protected:
    std::unique_ptr<TSimOnBus> Bus;
    std::unique_ptr<THostSide> Host;
    TRecordingView View;
    TRecordingSleep Sleep;
    TUpdateContainers Containers;
    TUpdateOptions Options;
    TRunOutcome Outcome;            // of the last Run
    bool RestartUnanswered = false; // of the last Run

    void Start(sim::TSimStationConfig config) {
        Bus = std::make_unique<TSimOnBus>(std::move(config));
        ASSERT_TRUE(Bus->Ready());
        Host = std::make_unique<THostSide>(Bus->Directory());
        ASSERT_TRUE(Host->Connect());
    }
    void TearDown() override {
        Host.reset();
        Bus.reset();
    }
    // One run; commands: a recorder around the station object, or none.
    std::string Run(IHandheldCommands* commands = nullptr) {
        Outcome = TRunOutcome{};
        EXPECT_TRUE(testing::RunUpdate(*Host, View, kHandheld, Options, Containers, Sleep.Function(),
                                       commands, std::chrono::seconds(60), nullptr,
                                       [this](const TUpdateProcedure& p) {
                                           Outcome = p.Outcome();
                                           RestartUnanswered = p.RestartUnanswered();
                                       }));
        SettleStation();
        return View.Last();
    }
    // Commands without a reply (such as the last one of a run, restoring the flags) are only queued
    // when the run ends; one answered request behind them shows that the station has taken them.
    void SettleStation() {
        uint32_t flags = 0;
        Host->Device().VSM_GetAutoInformFlags(flags);
    }
    template <typename F>
    auto Station(F&& f) {
        return Bus->With(std::forward<F>(f));
    }
    uint64_t Radio(uint8_t header) {
        return Station([&](sim::TSimStation& s) { return s.RadioExchangeCount(header); });
    }
    sim::TSimHandheld& Handheld(sim::TSimStation& s) { return *s.Handheld(kHandheld); }
};

TEST_F(SimUpdateTest, ErasedHandheldEndsWithBothImagesAndOneReset) {
    Start(StationWith(ErasedHandheld()));
    TDeviceCommands device(Host->Device());
    TRecordingCommands recorder(device);
    // While the handheld is being programmed it is locked with 50 and the station confirms radio data.
    uint8_t lockWhileProgramming = 0;
    uint32_t flagsWhileProgramming = 0;
    recorder.After = [&](const TRecordingCommands::TCall& c) {
        if (c.Kind == 'E' && lockWhileProgramming == 0) {
            Station([&](sim::TSimStation& s) {
                lockWhileProgramming = Handheld(s).LockTime();
                flagsWhileProgramming = s.AutoInformFlags();
            });
        }
    };
    ASSERT_EQ(Run(&recorder), "success");
    EXPECT_EQ(lockWhileProgramming, 50);
    EXPECT_EQ(flagsWhileProgramming, 512u);
    Station([&](sim::TSimStation& s) {
        auto& h = Handheld(s);
        EXPECT_TRUE(HoldsBothImages(h));
        EXPECT_EQ(h.FirmwareControlBlock(), kFirmwareBlock);
        EXPECT_EQ(h.ResourceControlBlock(), kResourceBlock);
        // Between the firmware's end and the resource area, and behind the resource image, the flash
        // stays erased.
        EXPECT_TRUE(h.FlashEquals(65536, std::vector<uint8_t>(kResourceOffset - 65536, 0xFF)));
        const size_t resEnd = kResourceOffset + ProductImages().Resources.size();
        EXPECT_TRUE(h.FlashEquals(uint32_t(resEnd), std::vector<uint8_t>(128 * 1024 - resEnd, 0xFF)));
        EXPECT_EQ(h.LockTime(), 1);
        EXPECT_EQ(h.CommandCount(device::wire::kTDLBL_LockUI), 2u);
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_EQ(h.EEPromResetCount(), 0u);
        EXPECT_EQ(h.UnlockedWrites(), 0u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
    // Erased flash: nothing to erase, every sector checked once: 16 firmware, 4 resource sectors.
    EXPECT_EQ(recorder.CallsOf('E').size(), 20u);
    EXPECT_EQ(recorder.CallsOf('V').size(), 16u + 1u + 4u + 1u);
    EXPECT_EQ(Sleep.Count(500), 1u);
}

TEST_F(SimUpdateTest, CurrentHandheldIsLeftAloneUnlessOverwriteIsChosen) {
    Start(StationWith(CurrentHandheld()));
    EXPECT_EQ(Run(), "failure " + kUpToDate);
    EXPECT_EQ(Outcome, testing::AlreadyCurrent());
    EXPECT_EQ(Radio(device::wire::kTDLBL_LockUI), 0u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_ResetCPU), 0u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_EraseSector), 0u);
    EXPECT_EQ(Station([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kStationFlags);

    Options.UpdateSameFirmware = true;
    EXPECT_EQ(Run(), "success");
    EXPECT_EQ(Outcome, testing::Done());
    EXPECT_EQ(Radio(device::wire::kTDLBL_EraseSector), 16u) << "only the 16 firmware sectors";
    Station([&](sim::TSimStation& s) {
        auto& h = Handheld(s);
        EXPECT_TRUE(HoldsBothImages(h));
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
    EXPECT_EQ(Containers.RunCount(), 2u);
}

TEST_F(SimUpdateTest, OtherProcessorGetsNoFirmwareAndIsNotLocked) {
    auto h = ErasedHandheld();
    h.CPUType = 650;
    Start(StationWith(h));
    EXPECT_EQ(Run(), "failure Es wurde keine passende Firmware für diese Tandrel gefunden!");
    EXPECT_EQ(Outcome, Failed(TUpdateStep::HandheldType, TFailureCause::Refused));
    EXPECT_EQ(Radio(device::wire::kTDLBL_LockUI), 0u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_ResetCPU), 0u);
    EXPECT_EQ(Station([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kStationFlags);
}

TEST_F(SimUpdateTest, ResourceAreaOneByteShortFailsAfterTheFirmwareAndStillReleases) {
    auto h = ErasedHandheld();
    h.TotalSize = kResourceOffset + 16383;
    Start(StationWith(h));
    EXPECT_EQ(Run(), "failure Interner Fehler (Resourcen sind zu gross)");
    EXPECT_EQ(Outcome, Failed(TUpdateStep::Resources, TFailureCause::Internal));
    Station([&](sim::TSimStation& s) {
        auto& hh = Handheld(s);
        EXPECT_EQ(hh.FirmwareControlBlock(), kFirmwareBlock);
        EXPECT_TRUE(hh.FlashEquals(16, std::span(ProductImages().Firmware).subspan(16)));
        EXPECT_EQ(hh.ResourceControlBlock(),
                  (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(hh.LockTime(), 1);
        EXPECT_EQ(hh.ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

TEST_F(SimUpdateTest, RefusedResetAfterGoodProgrammingFailsWithBothBlocksValid) {
    auto config = StationWith(ErasedHandheld());
    config.Faults.NakConfirm.Header = device::wire::kTDLBL_ResetCPU;
    config.Faults.NakConfirm.Probability = 1.0;
    Start(config);
    EXPECT_EQ(Run(), "failure Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein paar Sekunden "
                     "die Batterien!");
    // The station reports the radio delivery as failed: a lost phase.
    EXPECT_EQ(Outcome, Failed(TUpdateStep::CleanUp, TFailureCause::Radio));
    Station([&](sim::TSimStation& s) {
        EXPECT_TRUE(HoldsBothImages(Handheld(s)));
        EXPECT_EQ(Handheld(s).LockTime(), 1);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

// The restart's phases are lost on their way back, so nothing tells whether it arrived (the simulated
// handheld does restart). Over the radio layer the wizard and the tool use, it is sent once, and the
// run counts as done with the hint to take out the batteries: the flash and both blocks are complete.
struct UnansweredResetCase {
    const char* Name;
    bool DropAck, DropConfirm, DropReply;
};

void PrintTo(const UnansweredResetCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimUnansweredReset : public SimUpdateTest, public ::testing::WithParamInterface<UnansweredResetCase> {};

TEST_P(SimUnansweredReset, IsSentOnceAndTheRunIsDone) {
    const UnansweredResetCase& c = GetParam();
    auto config = StationWith(ErasedHandheld());
    for (auto [drop, trigger] :
         {std::pair{c.DropAck, &config.Faults.DropAck}, std::pair{c.DropConfirm, &config.Faults.DropConfirm},
          std::pair{c.DropReply, &config.Faults.DropReply}}) {
        if (drop) {
            trigger->Header = device::wire::kTDLBL_ResetCPU;
            trigger->Probability = 1.0;
        }
    }
    Start(config);
    {
        TRadioSession radio(Host->Device(), TRadioOptions{});
        EXPECT_EQ(Run(&radio), "success");
    }
    EXPECT_EQ(Outcome.Outcome, TOutcome::Done);
    EXPECT_TRUE(RestartUnanswered);
    EXPECT_EQ(Radio(device::wire::kTDLBL_ResetCPU), 1u)
        << "a restart that may have arrived is not sent again";
    Station([&](sim::TSimStation& s) {
        EXPECT_TRUE(HoldsBothImages(Handheld(s)));
        EXPECT_EQ(Handheld(s).ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

INSTANTIATE_TEST_SUITE_P(LostPhases, SimUnansweredReset,
                         ::testing::Values(UnansweredResetCase{"NoAcknowledgement", true, false, false},
                                           UnansweredResetCase{"NoConfirmationNorReply", false, true, true},
                                           UnansweredResetCase{"NoReply", false, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SimUpdateTest, PageFailingTwoVerifiesIsRewrittenAloneAndTheRunSucceeds) {
    auto config = StationWith(ErasedHandheld());
    config.Faults.CorruptPages.push_back({kHandheld, 0x3000 + 0x500, 2});
    Start(config);
    TDeviceCommands device(Host->Device());
    TRecordingCommands recorder(device);
    ASSERT_EQ(Run(&recorder), "success");

    std::vector<uint8_t> verdicts;
    std::vector<uint32_t> rewrites;
    bool afterFirst = false;
    for (const auto& c : recorder.Calls) {
        if (c.Kind == 'V' && c.Adress == 0x3000) {
            verdicts.push_back(uint8_t(c.Size));
            afterFirst = true;
        } else if (c.Kind == 'E' && c.Adress > 0x3000) {
            afterFirst = false;
        } else if (afterFirst && c.Kind == 'P') {
            rewrites.push_back(c.Adress);
        }
    }
    EXPECT_EQ(verdicts, (std::vector<uint8_t>{5, 5, 255}));
    ASSERT_FALSE(rewrites.empty());
    for (uint32_t a : rewrites) {
        EXPECT_GE(a, 0x3500u);
        EXPECT_LT(a, 0x3600u);
    }
    auto events = View.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "status Firmware: Überprüfen des Sektors 3..."), 3);
    Station([&](sim::TSimStation& s) { EXPECT_TRUE(HoldsBothImages(Handheld(s))); });
}

// A stop requested while the firmware region is written (here when sector 5 is erased, as a command
// line's Ctrl+C would): no further write, the handheld is still released and the flags restored.
TEST_F(SimUpdateTest, StopMidRegionEndsAtTheNextWriteWithTheCleanUpOfAFailure) {
    Start(StationWith(ErasedHandheld()));
    TDeviceCommands device(Host->Device());
    TRecordingCommands recorder(device);
    std::atomic<bool> stop{false};
    recorder.After = [&](const TRecordingCommands::TCall& c) {
        if (c.Kind == 'E' && c.Adress == 5 * 4096) {
            stop.store(true);
        }
    };
    ASSERT_TRUE(testing::RunUpdate(*Host, View, kHandheld, Options, Containers, Sleep.Function(), &recorder,
                                   std::chrono::seconds(60), &stop,
                                   [this](const TUpdateProcedure& p) { Outcome = p.Outcome(); }));
    SettleStation();
    EXPECT_EQ(View.Last(), std::string("failure ") + kStoppedText);
    EXPECT_EQ(Outcome, testing::Stopped(TUpdateStep::Firmware));

    auto erases = recorder.CallsOf('E');
    ASSERT_FALSE(erases.empty());
    EXPECT_EQ(erases.back().Adress, 5u * 4096) << "no sector after the stop";
    for (const auto& c : recorder.CallsOf('P')) {
        EXPECT_LT(c.Adress, 5u * 4096) << "no write after the stop";
    }
    Station([&](sim::TSimStation& s) {
        auto& h = Handheld(s);
        EXPECT_EQ(h.FirmwareControlBlock(),
                  (std::array<uint8_t, 16>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
            << "a stopped part has no valid control block";
        EXPECT_EQ(h.LockTime(), 1);
        EXPECT_EQ(h.CommandCount(device::wire::kTDLBL_LockUI), 2u);
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

TEST_F(SimUpdateTest, SixteenFailedWritesAtOneAddressEndTheRun) {
    auto config = StationWith(ErasedHandheld());
    for (uint64_t n = 1; n <= 16; ++n) {
        config.Faults.NakConfirm.AtExchanges.insert(n);
    }
    config.Faults.NakConfirm.Header = device::wire::kTDLBL_PutData;
    Start(config);
    TDeviceCommands device(Host->Device());
    TRecordingCommands recorder(device);
    const auto& fw = ProductImages().Firmware;
    const size_t first =
        size_t(std::find_if(fw.begin() + 1024, fw.end(), [](uint8_t b) { return b != 0xFF; }) - fw.begin());
    char text[96];
    std::snprintf(text, sizeof text, "failure Firmware: Fehler beim Schreiben auf die Adresse 0x%X",
                  unsigned(first));
    EXPECT_EQ(Run(&recorder), text);
    EXPECT_EQ(Outcome, Failed(TUpdateStep::Firmware, TFailureCause::Radio));
    auto puts = recorder.CallsOf('P');
    ASSERT_EQ(puts.size(), 16u);
    EXPECT_TRUE(std::all_of(puts.begin(), puts.end(),
                            [&](const auto& c) { return c.Adress == first && c.Result < 0; }));
    EXPECT_EQ(Sleep.Count(500), 1u + 16u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_VerifySector), 0u);
    Station([&](sim::TSimStation& s) {
        EXPECT_EQ(Handheld(s).LockTime(), 1);
        EXPECT_EQ(Handheld(s).ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

TEST_F(SimUpdateTest, EraseThatNeverCompletesFailsAfterTenTries) {
    auto config = StationWith(ErasedHandheld());
    config.Faults.StuckErase.Probability = 1.0;
    Start(config);
    EXPECT_EQ(Run(), "failure Firmware: Der Sektor 0 konnte nicht gelöscht werden!");
    EXPECT_EQ(Outcome, Failed(TUpdateStep::Firmware, TFailureCause::Verify));
    EXPECT_EQ(Radio(device::wire::kTDLBL_EraseSector), 10u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_SectorEmpty), 10u);
    EXPECT_EQ(Radio(device::wire::kTDLBL_PutData), 0u);
    EXPECT_EQ(Sleep.Count(500), 1u + 10u);
    Station([&](sim::TSimStation& s) {
        EXPECT_EQ(Handheld(s).ResetCount(), 1u);
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
    });
}

TEST_F(SimUpdateTest, StationUnpluggedDuringTheUpdateEndsOnTheFailurePageWithoutHanging) {
    auto config = StationWith(ErasedHandheld());
    config.Faults.VanishAfterExchanges = 400; // output reports: well inside the firmware
    Start(config);
    const auto start = std::chrono::steady_clock::now();
    const std::string last = Run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(last.rfind("failure Firmware: ", 0), 0u) << last;
    EXPECT_EQ(Outcome, Failed(TUpdateStep::Firmware, TFailureCause::StationGone));
    // Once the transport has closed the vanished station every exchange fails at once.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_FALSE(Host->Usb().Connected());
}

// Radio exchange numbers (counted by the station from 1) of the first erase and of the write of the
// last control block in a full update of an erased handheld.
struct TUpdateSpan {
    uint64_t FirstErase = 0;
    uint64_t LastControlBlock = 0;
};

// Every handheld command of a run is one radio exchange, and a healthy handheld makes the run
// deterministic, so the scripted handheld gives the numbers without a run through the transport.
TUpdateSpan MeasureFullUpdate() {
    testing::TFakeHandheld handheld(128 * 1024, kResourceOffset);
    TRecordingCommands recorder(handheld);
    TRecordingView view;
    TRecordingSleep sleep;
    TUpdateContainers containers;
    TUpdateProcedure(view, recorder, kHandheld, {}, containers, sleep.Function()).Execute();
    TUpdateSpan span;
    if (view.Last() != "success") {
        return span;
    }
    for (const auto& c : recorder.Calls) {
        if (c.Kind == 'E' && span.FirstErase == 0) {
            span.FirstErase = c.Radio;
        }
        if (c.Kind == 'P' && c.Adress == kResourceOffset) {
            span.LastControlBlock = c.Radio;
        }
    }
    return span;
}

class RecoveryTest : public SimUpdateTest, public ::testing::WithParamInterface<int> {
protected:
    static const TUpdateSpan& Span() {
        static const TUpdateSpan span = MeasureFullUpdate();
        return span;
    }
};

TEST_P(RecoveryTest, PowerLossEndsTheRunAndTheNextRunLeavesAValidHandheld) {
    const TUpdateSpan& span = Span();
    ASSERT_GT(span.FirstErase, 0u);
    ASSERT_GT(span.LastControlBlock, span.FirstErase);
    // Point 0 is the first erase, point 19 the write of the last control block.
    const uint64_t at =
        span.FirstErase + (span.LastControlBlock - span.FirstErase) * uint64_t(GetParam()) / 19;

    auto config = StationWith(ErasedHandheld());
    config.Faults.PowerLosses.push_back({kHandheld, at, 0});
    Start(config);
    const std::string first = Run();
    EXPECT_EQ(first.rfind("failure ", 0), 0u) << "power lost at radio exchange " << at << ": " << first;
    // A handheld without power is silent: a lost radio phase, in whichever step it happens.
    EXPECT_EQ(Outcome.Outcome, TOutcome::Failed) << "power lost at radio exchange " << at;
    EXPECT_EQ(Outcome.Cause, TFailureCause::Radio) << "power lost at radio exchange " << at;
    // The ends of the span hit exactly the first erase and the last control block.
    if (GetParam() == 0) {
        EXPECT_EQ(first, "failure Firmware: Der Sektor 0 konnte nicht gelöscht werden!");
        EXPECT_EQ(Outcome.Step, TUpdateStep::Firmware);
    } else if (GetParam() == 19) {
        EXPECT_EQ(first, "failure Resourcen-Kontrollbuffer: Fehler beim Schreiben auf die Adresse 0x10000");
        EXPECT_EQ(Outcome.Step, TUpdateStep::ControlBlocks);
    }
    Station([&](sim::TSimStation& s) {
        // The part being rewritten has no valid control block, so the next run rewrites it.
        EXPECT_FALSE(HoldsBothImages(Handheld(s)));
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
        s.PowerOn(kHandheld);
    });

    EXPECT_EQ(Run(), "success") << "power lost at radio exchange " << at;
    Station([&](sim::TSimStation& s) { EXPECT_TRUE(HoldsBothImages(Handheld(s))); });
}

INSTANTIATE_TEST_SUITE_P(TwentyPoints, RecoveryTest, ::testing::Range(0, 20));

} // namespace
} // namespace tandrel::update
