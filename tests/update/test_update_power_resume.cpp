// Resuming against the simulator on a private virtual bus, driven as tandrel-tool drives it
// (TRadioSession with its defaults, a resume journal per handheld), with the procedure's pauses only
// recorded: power lost at 20 points of a full update, each followed by a resuming run; and a handheld
// whose flash differs from the image only where the page check cannot see it. After every run the
// simulator's flash is checked: a run that ends on success has written exactly the images, and a
// valid control block always stands for a complete region. (The loss campaign runs the tool itself:
// tests/tools/test_tool_loss.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "device/VSM_Wire.h"
#include "tests/containers/TempDir.h"
#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RadioSession.h"
#include "update/ResumeJournal.h"
#include "update/Sha256.h"

namespace tandrel::update {
namespace {

using testing::ProductImages;
using testing::THostSide;
using testing::TRecordingSleep;
using testing::TRecordingView;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;
constexpr uint32_t kTotalSize = 128 * 1024;
constexpr uint32_t kResourceOffset = 0x10000;
// The host's waits are capped so that a lost phase of a command's first exchange (which waits the
// command's own time-out, up to 7.5 s) costs a quarter of a second here.
constexpr uint32_t kTimeOutCapMs = 250;
constexpr std::array<uint8_t, 16> kFirmwareBlock{0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0};
constexpr std::array<uint8_t, 8> kResourceBlock{'T', 'D', 'L', 'R', 0x00, 0x01, 0, 0};

sim::TSimStationConfig ErasedStation() {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.AutoInformFlags = 0x21;
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    h.TotalSize = kTotalSize;
    h.ResourceOffset = kResourceOffset;
    config.Handhelds = {h};
    return config;
}

// What the flash says after a run: whether it is exactly the images, and whether a valid control
// block stands for a region that differs from its image (which must never be).
struct TFlashVerdict {
    bool Complete = false;
    bool BlockWithoutItsRegion = false;
};

TFlashVerdict Judge(const sim::TSimHandheld& h) {
    static const std::vector<uint8_t> expected = ProductImages().CurrentFlash(kTotalSize, kResourceOffset);
    const auto flash = h.Flash();
    TFlashVerdict v;
    v.Complete = std::equal(flash.begin(), flash.end(), expected.begin(), expected.end());
    const bool firmwareRegion = std::equal(flash.begin(), flash.begin() + 65536, expected.begin());
    const size_t resEnd = kResourceOffset + ProductImages().Resources.size();
    const bool resourceRegion = std::equal(flash.begin() + kResourceOffset, flash.begin() + resEnd,
                                           expected.begin() + kResourceOffset);
    v.BlockWithoutItsRegion = (h.FirmwareControlBlock() == kFirmwareBlock && !firmwareRegion) ||
                              (h.ResourceControlBlock() == kResourceBlock && !resourceRegion);
    return v;
}

constexpr uint32_t kStationSerial = 100123; // the simulator's default
constexpr uint16_t kHandheldMac = 0x4D10;   // the simulated handheld's default

class LossyUpdate : public ::testing::Test {
protected:
    tandrel::testing::TTempDir State; // the journals live here across the runs of a test
    std::unique_ptr<TSimOnBus> Bus;
    std::unique_ptr<THostSide> Host;
    TUpdateContainers Containers;

    void Start(sim::TSimStationConfig config) {
        Bus = std::make_unique<TSimOnBus>(std::move(config));
        ASSERT_TRUE(Bus->Ready());
        Host = std::make_unique<THostSide>(Bus->Directory());
        ASSERT_TRUE(Host->Connect());
        Host->Device().SetReceiveTimeOutCap(kTimeOutCapMs);
    }
    void TearDown() override {
        Host.reset();
        Bus.reset();
    }
    template <typename F>
    auto Station(F&& f) {
        return Bus->With(std::forward<F>(f));
    }
    uint64_t StationRadioExchanges() {
        return Station([](sim::TSimStation& s) { return s.RadioExchanges(); });
    }

    struct TRun {
        bool Success = false;
        std::string Last;
        TUpdateReport Report;
        TFlashVerdict Flash;
        uint64_t StationExchanges = 0;  // radio requests the station took during the run
        std::vector<std::string> Notes; // of the journal
    };
    // One run as tandrel-tool update makes it with the given radio options.
    TRun Run(const TRadioOptions& radioOptions) {
        TRun r;
        TRecordingView view;
        TRecordingSleep sleep;
        const uint64_t before = StationRadioExchanges();
        {
            TRadioSession radio(Host->Device(), radioOptions);
            TResumeJournal journal(State.Path(), kStationSerial, kHandheld,
                                   [&](const std::string& t) { r.Notes.push_back(t); });
            TUpdateOptions options;
            radio.Apply(options);
            options.ReadMacAddress = true; // as tandrel-tool asks for every run
            const bool inTime = testing::RunUpdate(
                *Host, view, kHandheld, options, Containers, sleep.Function(), &radio,
                std::chrono::seconds(120), nullptr,
                [&](const TUpdateProcedure& p) { r.Report = radio.Report(p); }, &journal);
            EXPECT_TRUE(inTime);
        }
        // The flags' restore is only queued when the run ends; one answered request behind it shows
        // that the station has taken it.
        uint32_t flags = 0;
        Host->Device().VSM_GetAutoInformFlags(flags);
        r.Last = view.Last();
        r.Success = r.Last == "success";
        r.StationExchanges = StationRadioExchanges() - before;
        r.Flash = Station([](sim::TSimStation& s) { return Judge(*s.Handheld(kHandheld)); });
        return r;
    }
};

// Radio exchange numbers (counted by the station from 1) of the first erase and of the write of the
// last control block in a full update of an erased handheld without loss. A healthy handheld makes
// the run deterministic, so the scripted handheld gives the numbers.
struct TUpdateSpan {
    uint64_t FirstErase = 0;
    uint64_t LastControlBlock = 0;
};

TUpdateSpan MeasureFullUpdate() {
    testing::TFakeHandheld handheld(kTotalSize, kResourceOffset);
    testing::TRecordingCommands recorder(handheld);
    TRecordingView view;
    TRecordingSleep sleep;
    TUpdateContainers containers;
    TUpdateProcedure(view, recorder, kHandheld, {}, containers, sleep.Function()).Execute();
    TUpdateSpan span;
    for (const auto& c : recorder.Calls) {
        if (c.Kind == 'E' && span.FirstErase == 0) {
            span.FirstErase = c.Radio;
        }
        if (c.Kind == 'P' && c.Adress == kResourceOffset) {
            span.LastControlBlock = c.Radio;
        }
    }
    return view.Last() == "success" ? span : TUpdateSpan{};
}

// The exchanges of a run's work: without the repetitions, which come from waits that ran out, and a
// loaded host (wine, the sanitizers) makes those without any loss on the radio.
uint64_t WorkExchanges(const TUpdateReport& report, uint64_t stationExchanges) {
    return stationExchanges - std::min(report.CommandsRepeated, stationExchanges);
}

TEST_F(LossyUpdate, PowerLostAtTwentyPointsThenResumedEndsWithTheImagesInFewerExchanges) {
    const TUpdateSpan span = MeasureFullUpdate();
    ASSERT_GT(span.LastControlBlock, span.FirstErase);

    // The exchanges of a whole update of an erased handheld.
    Start(ErasedStation());
    const TRun full = Run(TRadioOptions{});
    ASSERT_TRUE(full.Success);
    ASSERT_TRUE(full.Flash.Complete);
    const uint64_t fullWork = WorkExchanges(full.Report, full.StationExchanges);

    TRadioOptions resume;
    resume.Resume = true;
    uint64_t resumed = 0;
    int complete = 0;
    for (int point = 0; point < 20; ++point) {
        // Point 0 is the first erase, point 19 the write of the last control block.
        const uint64_t at =
            span.FirstErase + (span.LastControlBlock - span.FirstErase) * uint64_t(point) / 19;
        TearDown();
        auto config = ErasedStation();
        config.Faults.PowerLosses.push_back({kHandheld, at, 0});
        Start(config);

        const TRun first = Run(TRadioOptions{});
        EXPECT_FALSE(first.Success) << "power lost at radio exchange " << at;
        EXPECT_FALSE(first.Flash.BlockWithoutItsRegion) << "power lost at radio exchange " << at;
        Station([](sim::TSimStation& s) { s.PowerOn(kHandheld); });

        const TRun second = Run(resume);
        EXPECT_TRUE(second.Success) << "power lost at radio exchange " << at << ": " << second.Last;
        EXPECT_TRUE(second.Flash.Complete) << "power lost at radio exchange " << at;
        complete += second.Success && second.Flash.Complete ? 1 : 0;
        const uint64_t secondWork = WorkExchanges(second.Report, second.StationExchanges);
        resumed += secondWork;
        std::printf("power lost at exchange %llu: resumed in %llu exchanges, %u sectors skipped\n",
                    (unsigned long long)at, (unsigned long long)second.StationExchanges,
                    second.Report.SectorsSkipped);
        // What the interrupted run finished and verified is not done again; what it did not finish is
        // done as in a full run (lost at the first erase: nothing was finished).
        EXPECT_LE(secondWork, fullWork) << "power lost at radio exchange " << at;
    }
    std::printf("resumed runs: %llu exchanges of work together; 20 full runs: %llu\n",
                (unsigned long long)resumed, 20 * (unsigned long long)fullWork);
    EXPECT_EQ(complete, 20);
    // Clearly fewer: on average at least a quarter of a full run is saved.
    EXPECT_LT(resumed, 20 * fullWork * 3 / 4);
}

// A current handheld whose firmware control block is one version old and whose firmware differs from
// the image by two swapped bytes in one page: the page check (an XOR and a sum per page) passes every
// sector, so only knowing what was written tells the wrong flash from the image.
sim::TSimStationConfig SwappedBytesStation() {
    sim::TSimStationConfig config = ErasedStation();
    std::vector<uint8_t> flash = ProductImages().CurrentFlash(kTotalSize, kResourceOffset);
    flash[4] = 0x04; // version 0x0104: outdated
    // Two different neighbours in the program, inside one page.
    size_t at = 0x2000;
    while (flash[at] == flash[at + 1] || (at + 1) % 256 == 0) {
        ++at;
    }
    std::swap(flash[at], flash[at + 1]);
    config.Handhelds[0].InitialFlash = flash;
    return config;
}

TEST_F(LossyUpdate, TwoSwappedBytesUnderAnOutdatedBlockAreRewrittenByAResumingRun) {
    Start(SwappedBytesStation());
    TRadioOptions resume;
    resume.Resume = true;
    const TRun run = Run(resume);
    EXPECT_TRUE(run.Success) << run.Last;
    EXPECT_TRUE(run.Flash.Complete) << "the swapped bytes are still there";
    EXPECT_EQ(run.Report.SectorsSkipped, 0u) << "no journal knows any sector";
}

TEST_F(LossyUpdate, AJournalOlderThanACompleteControlBlockIsNotTrusted) {
    // A journal that claims every firmware sector for exactly this image, e.g. left behind when the
    // control block was written but the journal could not be removed; since then the flash has been
    // changed (two swapped bytes) and a complete, older block written.
    std::vector<uint8_t> image = ProductImages().Firmware;
    std::fill_n(image.begin(), 16, uint8_t(0xFF));
    TResumeJournal stale(State.Path(), kStationSerial, kHandheld);
    stale.SetMacAddress(kHandheldMac);
    stale.BeginRegion(0, 65536, Sha256(image), false);
    for (uint32_t sector = 0; sector < 65536; sector += 4096) {
        stale.SectorVerified(sector);
    }
    Start(SwappedBytesStation());
    TRadioOptions resume;
    resume.Resume = true;
    const TRun run = Run(resume);
    EXPECT_TRUE(run.Success) << run.Last;
    EXPECT_TRUE(run.Flash.Complete) << "the stale journal was trusted";
    EXPECT_EQ(run.Report.SectorsSkipped, 0u);
    EXPECT_FALSE(std::filesystem::exists(stale.FileFor(0))) << "removed once the control block is written";
}

// An interrupted run on one handheld left a journal of every firmware sector; since then another
// handheld has been logged on at the same address, whose firmware differs from the image by two swapped
// bytes (which the page check passes) and whose firmware control block is not written yet. Only the
// journal's MAC address tells it from the one the journal was written for: its sectors are all written
// again. The same journal with this handheld's MAC address is trusted, and leaves the wrong bytes
// (which is what a journal naming the address alone would do).
struct ForeignJournalCase {
    const char* Name;
    uint16_t JournalMac;
    bool Trusted;
};

void PrintTo(const ForeignJournalCase& c, std::ostream* os) {
    *os << c.Name;
}

class ForeignJournal : public LossyUpdate, public ::testing::WithParamInterface<ForeignJournalCase> {};

TEST_P(ForeignJournal, IsTrustedOnlyForTheHandheldItNames) {
    std::vector<uint8_t> image = ProductImages().Firmware;
    std::fill_n(image.begin(), 16, uint8_t(0xFF));
    TResumeJournal left(State.Path(), kStationSerial, kHandheld);
    left.SetMacAddress(GetParam().JournalMac);
    left.BeginRegion(0, 65536, Sha256(image), false);
    for (uint32_t sector = 0; sector < 65536; sector += 4096) {
        left.SectorVerified(sector);
    }
    sim::TSimStationConfig config = SwappedBytesStation();
    std::fill_n(config.Handhelds[0].InitialFlash.begin(), 16, uint8_t(0xFF)); // no firmware block yet
    Start(config);
    TRadioOptions resume;
    resume.Resume = true;
    const TRun run = Run(resume);
    EXPECT_TRUE(run.Success) << run.Last;
    if (GetParam().Trusted) {
        EXPECT_EQ(run.Report.SectorsSkipped, 16u);
        EXPECT_FALSE(run.Flash.Complete) << "the swapped bytes stay under a trusted journal";
    } else {
        EXPECT_TRUE(run.Flash.Complete) << "another handheld's journal was trusted";
        EXPECT_EQ(run.Report.SectorsSkipped, 0u);
        ASSERT_EQ(run.Notes.size(), 1u);
        EXPECT_NE(run.Notes[0].find("anderen Tandrel (MAC-Adresse 1234)"), std::string::npos) << run.Notes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, ForeignJournal,
                         ::testing::Values(ForeignJournalCase{"OfAnotherHandheld", 0x1234, false},
                                           ForeignJournalCase{"OfThisHandheld", kHandheldMac, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LossyUpdate, AnInterruptedRunLeavesAJournalThatTheResumingRunUsesAndRemoves) {
    const TUpdateSpan span = MeasureFullUpdate();
    auto config = ErasedStation();
    config.Faults.PowerLosses.push_back({kHandheld, (span.FirstErase + span.LastControlBlock) / 2, 0});
    Start(config);
    const TRun first = Run(TRadioOptions{});
    ASSERT_FALSE(first.Success);
    size_t journals = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(State.Path())) {
        ++journals;
    }
    EXPECT_EQ(journals, 1u) << "the region under way has its journal";
    Station([](sim::TSimStation& s) { s.PowerOn(kHandheld); });
    TRadioOptions resume;
    resume.Resume = true;
    const TRun second = Run(resume);
    EXPECT_TRUE(second.Success) << second.Last;
    EXPECT_TRUE(second.Flash.Complete);
    EXPECT_GT(second.Report.SectorsSkipped, 0u);
    EXPECT_TRUE(second.Notes.empty());
    EXPECT_TRUE(std::filesystem::is_empty(State.Path())) << "every region's journal is removed at its end";
}

} // namespace
} // namespace tandrel::update
