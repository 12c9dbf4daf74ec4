// The wizard core against the simulated station on a private bus, without any window: the station
// search with every failure, the selection, and whole update runs through the worker and its
// hand-overs (also under wine, over the named-pipe bus).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "WizardCoreSupport.h"
#include "containers/Containers.h"
#include "device/BuildFirmware.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "sim/SimProfiles.h"
#include "tests/app/SimBus.h"
#include "tests/containers/TempDir.h"
#include "tests/support/PrivateBus.h"
#include "update/ResumeJournal.h"
#include "update/UpdateProcedure.h"
#include "update/UserState.h"
#include "usb/USB.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::wizard::testing {
namespace {

using namespace std::chrono_literals;
using app::testing::CurrentHandheld;
using app::testing::ErasedHandheld;
using app::testing::FastStation;
using app::testing::TBusStation;
using app::testing::WizardStateHome;

constexpr auto kRunLimit = 120s;

// The per-user state folder of the programs (XDG_STATE_HOME, on Windows LOCALAPPDATA) points into a
// scratch folder while it lives: what the runs keep there (resume journals) stays out of the user's.
class TStateHome {
public:
    TStateHome() : fName(kName) {
        if (const char* old = std::getenv(kName)) {
            fOld = old;
        }
        Set(fDir.Path().string().c_str());
    }
    ~TStateHome() { Set(fOld ? fOld->c_str() : nullptr); }
    const std::filesystem::path& Path() const { return fDir.Path(); }

private:
#ifdef _WIN32
    static constexpr const char* kName = "LOCALAPPDATA";
    void Set(const char* value) {
        _putenv_s(fName, value != nullptr ? value : "");
    }
#else
    static constexpr const char* kName = "XDG_STATE_HOME";
    void Set(const char* value) {
        if (value != nullptr) {
            ::setenv(fName, value, 1);
        } else {
            ::unsetenv(fName);
        }
    }
#endif
    const char* fName;
    std::optional<std::string> fOld;
    tandrel::testing::TTempDir fDir;
};

class WizardCoreStation : public ::testing::Test {
protected:
    ~WizardCoreStation() override { usb::vhid::RemovePrivateBus(fBus); }
    TStateHome fStateHome;

    // A core and its face on the bus, with pauses that only count.
    struct TWindowless {
        explicit TWindowless(const std::string& bus) {
            usb::TUsbOptions options;
            options.UseHidraw = false;
            options.VirtualBusDirectory = bus;
            Core = std::make_unique<TWizard>(Face, options);
            Face.Core = Core.get();
            Core->SetSleepFunction([this](uint32_t ms) {
                std::lock_guard lock(PauseLock);
                Pauses.push_back(ms);
                PausedOnMainThread = PausedOnMainThread || std::this_thread::get_id() == MainThread;
            });
        }
        ~TWindowless() {
            Face.WaitForWorker();
            Core.reset();
        }
        // "Starten" (if still on the introduction), then "Weiter".
        void Search() {
            if (Core->ActivePage() == TPage::Introduction)
                Core->Press(TButton::Next);
            Core->Press(TButton::Next);
        }
        std::vector<uint32_t> SearchPauses() {
            std::lock_guard lock(PauseLock);
            return Pauses;
        }
        const TWizardScreen& S() const { return Core->Screen(); }

        TRecordingFace Face;
        std::unique_ptr<TWizard> Core;
        std::mutex PauseLock;
        std::vector<uint32_t> Pauses;
        const std::thread::id MainThread = std::this_thread::get_id();
        bool PausedOnMainThread = false;
    };

    std::string fBus = usb::vhid::CreatePrivateBus();
};

// The station's flags as the run left them; their restore is not answered, so it may arrive a moment
// after the final page.
uint32_t FlagsOnceSettled(TBusStation& station, uint32_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        const uint32_t flags = station.With([](sim::TSimStation& s) { return s.AutoInformFlags(); });
        if (flags == expected || std::chrono::steady_clock::now() >= deadline)
            return flags;
        std::this_thread::sleep_for(5ms);
    }
}

TEST_F(WizardCoreStation, SearchFailures) {
    const char* const firmwareText = "Die Firmware der Zentrale ist nicht auf dem aktuellsten Stand! "
                                     "Aktualisieren Sie zuerst die Firmware der Zentrale!";
    const char* const noHandheldText = "Es wurde keine Tandrel gefunden!";
    auto station = [](auto change) {
        sim::TSimStationConfig config = FastStation();
        change(config);
        return config;
    };
    auto dropChildren = [](sim::Report& report) {
        return !(report.size() > 2 && report[2] == device::wire::kHdrNetworkChildrenReply);
    };
    struct {
        const char* Case;
        std::vector<sim::TSimStationConfig> Stations;
        TBusStation::TPatch Patch;
        const char* Text;
    } const cases[] = {
        {"no station", {}, {}, "Es wurde keine Vostrum gefunden"},
        {"two stations", {FastStation(), FastStation()}, {}, "Es darf nur EINE Vostrum angeschlossen sein!"},
        {"firmware 134", {station([](auto& c) { c.FirmwareVersion = 134; })}, {}, firmwareText},
        {"firmware 135", {station([](auto& c) { c.FirmwareVersion = 135; })}, {}, noHandheldText},
        {"bootloader mode", {station([](auto& c) { c.Mode = device::dmBootLoader; })}, {}, firmwareText},
        {"firmware not valid", {station([](auto& c) { c.FirmwareValid = false; })}, {}, firmwareText},
        {"no handheld", {FastStation()}, {}, noHandheldText},
        {"network query fails", {FastStation({ErasedHandheld(9)})}, dropChildren, noHandheldText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        std::vector<std::unique_ptr<TBusStation>> stations;
        int n = 0;
        for (const auto& config : c.Stations) {
            stations.push_back(
                std::make_unique<TBusStation>(fBus, config, "vostrum" + std::to_string(++n), c.Patch));
            ASSERT_TRUE(stations.back()->Valid());
        }
        TWindowless w(fBus);
        // Twice: the second search releases the station object of the first and finds the same.
        for (int round = 0; round < 2; ++round) {
            w.Search();
            EXPECT_EQ(w.S().Page, TPage::Fail);
            EXPECT_EQ(w.S().FailMessage, c.Text);
            // Whatever it found, the wizard holds no station on the failure page.
            EXPECT_EQ(w.Core->Device(), nullptr);
            EXPECT_FALSE(w.Core->SearchUSB().Connected());
            EXPECT_EQ(ButtonLine(w.S()), "BitBtnCancel BitBtnReStart*^");
            w.Core->Press(TButton::ReStart);
            EXPECT_EQ(w.S().Page, TPage::Connection);
        }
        EXPECT_EQ(w.SearchPauses(), std::vector<uint32_t>(2 * c.Stations.size(), 100u));
        EXPECT_EQ(w.Face.WorkersStarted(), 0);
        // Each search ran off the main thread, its pauses with it.
        EXPECT_EQ(w.Face.OffMainThreadJobs, 2);
        EXPECT_TRUE(w.Face.EveryJobOnAnotherThread);
        EXPECT_FALSE(w.PausedOnMainThread);
    }
}

TEST_F(WizardCoreStation, SeveralHandheldsAreListedAndTheChosenOneIsUpdated) {
    std::vector<sim::TSimHandheldConfig> handhelds;
    for (uint16_t a = 1; a <= 16; ++a)
        handhelds.push_back(a == 10 ? CurrentHandheld(a) : ErasedHandheld(a));
    // The reply counts 20 handhelds: the list holds the 16 addresses it carries.
    TBusStation station(fBus, FastStation(handhelds), "vostrum", [](sim::Report& report) {
        if (report.size() > 3 && report[2] == device::wire::kHdrNetworkChildrenReply)
            report[3] = 20;
        return true;
    });
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Search();
    ASSERT_EQ(w.S().Page, TPage::Selection);
    ASSERT_EQ(w.S().Items.size(), 16u);
    EXPECT_EQ(w.S().Items[0].Text, "Addresse 1");
    EXPECT_EQ(w.S().Items[1].Text, "Addresse 10");
    EXPECT_EQ(w.S().Items[15].Text, "Addresse 9");
    EXPECT_EQ(w.S().Selected, 0);
    EXPECT_EQ(ButtonLine(w.S()), "BitBtnCancel BitBtnNext*^");

    // "Addresse 10" is current: the run ends at once on the failure page, touching no other handheld.
    w.Core->Select(1);
    w.Core->Press(TButton::Next);
    EXPECT_EQ(w.S().Page, TPage::Update);
    EXPECT_EQ(ButtonLine(w.S()), "BitBtnCancel(disabled) BitBtnNext(disabled)*");
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Fail);
    EXPECT_EQ(w.S().FailMessage, "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!");
    station.With([](sim::TSimStation& s) {
        EXPECT_GT(s.Handheld(10)->TotalCommands(), 0u);
        EXPECT_EQ(s.Handheld(10)->ResetCount(), 0u);
        EXPECT_EQ(s.Handheld(9)->TotalCommands(), 0u);
        EXPECT_EQ(s.Handheld(1)->TotalCommands(), 0u);
        return 0;
    });
    EXPECT_EQ(FlagsOnceSettled(station, 0x21u), 0x21u);
}

TEST_F(WizardCoreStation, OneErasedHandheldIsUpdatedAtOnce) {
    containers::TStringContainer firmware;
    ASSERT_TRUE(firmware.ReloadRes("Firmware", 261));
    std::string error;
    const device::TFlashImage image = device::BuildFirmwareEx(0, 1024, 0x10000, "", &firmware, error);
    ASSERT_TRUE(image) << error;
    containers::TBinaryContainer resources;
    ASSERT_TRUE(resources.ReloadRes("Resources", 256));

    TBusStation station(fBus, FastStation({ErasedHandheld(7)}));
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Core->SetOption(TOption::PutDataVerify, true);
    w.Search();
    // The selection page is skipped; while the run goes the window cannot be closed.
    EXPECT_EQ(w.S().Page, TPage::Update);
    EXPECT_TRUE(w.S().Items.empty());
    EXPECT_TRUE(w.Face.WorkerRunning());
    EXPECT_FALSE(w.Core->QueryClose());
    EXPECT_EQ(w.Face.Messages.size(), 1u);
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));

    EXPECT_EQ(w.S().Page, TPage::Success);
    EXPECT_EQ(ButtonLine(w.S()), "BitBtnReStart BitBtnClose*^");
    EXPECT_EQ(w.Core->Containers().RunCount(), 1u);
    EXPECT_NE(w.S().UpdateInfo, "LabelUpdateInfo"); // the run showed its steps
    station.With([&](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(7);
        const uint8_t firmwareBlock[16] = {0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                                           0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0x00};
        EXPECT_EQ(std::memcmp(h.FirmwareControlBlock().data(), firmwareBlock, 16), 0);
        const uint8_t resourceBlock[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0x00, 0x00};
        EXPECT_EQ(std::memcmp(h.ResourceControlBlock().data(), resourceBlock, 8), 0);
        EXPECT_TRUE(h.FlashEquals(16, image.Bytes().subspan(16)));
        EXPECT_TRUE(h.FlashEquals(h.Config().ResourceOffset + 8, resources.Data().subspan(8)));
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_GT(h.VerifiedWrites(), 0u); // "Übertragene Datenpakete sofort prüfen" was on
        return 0;
    });
    EXPECT_EQ(FlagsOnceSettled(station, 0x21u), 0x21u);

    // Back to the connection page; the next search finds the same station, now current.
    w.Core->Press(TButton::ReStart);
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().FailMessage, "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!");
    EXPECT_EQ(w.Face.WorkersStarted(), 2);
}

// An interrupted tandrel-tool run left journals of both regions; the wizard resumes nothing, but its
// run ends them: a later `update --resume` must not take the sectors for what they held before.
TEST_F(WizardCoreStation, AWizardRunEndsTheJournalsOfTheRegionsItWrites) {
    constexpr uint32_t kSerial = 100123; // the simulated station's
    const std::filesystem::path folder = update::UserStateDirectory();
    ASSERT_EQ(folder.parent_path(), fStateHome.Path());
    update::TResumeJournal left(folder, kSerial, 7);
    left.SetMacAddress(0x4D10);
    std::vector<std::filesystem::path> files;
    for (uint32_t start : {0u, 0x10000u}) {
        left.BeginRegion(start, 0x4000, update::TSha256Digest{}, false);
        left.SectorVerified(start);
        files.push_back(left.FileFor(start));
        ASSERT_TRUE(std::filesystem::exists(files.back()));
    }
    TBusStation station(fBus, FastStation({ErasedHandheld(7)}));
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Success);
    for (const auto& file : files) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
}

// Flags that a killed program of the project left at the radio's value, with its note of the station's
// own: the search puts them back before anything reads them, without a word, and the run that follows
// keeps and removes a note of its own, so that the station ends with its own value and no note. A note
// of another station is not this one's.
TEST_F(WizardCoreStation, TheSearchSilentlyRestoresFlagsAKilledProgramLeft) {
    struct {
        const char* Case;
        const char* Note;
        uint32_t FlagsAfterSearch;
    } const cases[] = {
        {"this station's note", R"({"station":"4711","flags":33})", 0x21},
        {"another station's note", R"({"station":"4712","flags":33})", 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        sim::TSimStationConfig config = FastStation({CurrentHandheld(5)});
        config.SerialNumber = 4711;
        config.AutoInformFlags = 0x200;
        TBusStation station(fBus, config);
        ASSERT_TRUE(station.Valid());
        const std::filesystem::path note = fStateHome.Path() / "tandrel" / "flags-4711.json";
        std::filesystem::create_directories(note.parent_path());
        std::ofstream(note) << c.Note;

        TWindowless w(fBus);
        w.Search();
        ASSERT_EQ(w.S().Page, TPage::Update);
        EXPECT_EQ(FlagsOnceSettled(station, c.FlagsAfterSearch), c.FlagsAfterSearch);
        ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
        EXPECT_EQ(w.S().FailMessage,
                  "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!");
        EXPECT_EQ(FlagsOnceSettled(station, c.FlagsAfterSearch), c.FlagsAfterSearch);
        EXPECT_TRUE(w.Face.Messages.empty()); // the restore said nothing
        // A note the wizard could not trust stays as it was; its own is gone.
        EXPECT_EQ(std::filesystem::exists(note), c.FlagsAfterSearch != 0x21);
        std::filesystem::remove(note);
    }
}

// A connection is exclusive: while the wizard works on the station another program cannot open it;
// once the run has ended the final page holds it no longer, and "Erneut starten" finds it again.
TEST_F(WizardCoreStation, TheStationIsHeldWhileTheRunGoesAndFreeOnTheFinalPage) {
    sim::TSimStationConfig config = FastStation({ErasedHandheld(7)});
    config.Latency = sim::TSimLatency{}; // the run lasts: the other program tries while it goes
    TBusStation station(fBus, config);
    ASSERT_TRUE(station.Valid());
    auto other = tandrel::testing::StationTransport(fBus);
    TWindowless w(fBus);
    w.Search();
    ASSERT_EQ(w.S().Page, TPage::Update);
    usb::HidOpenFailure failure;
    EXPECT_FALSE(other->Open(station.Path(), failure));
    EXPECT_EQ(failure.Reason, usb::HidOpenError::Busy);
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Success);
    EXPECT_EQ(w.Core->Device(), nullptr);
    EXPECT_TRUE(other->Open(station.Path(), failure));
    // While the other program has it, the wizard's next search finds no station; then it finds it.
    w.Core->Press(TButton::ReStart);
    w.Search();
    EXPECT_EQ(w.S().FailMessage, "Es wurde keine Vostrum gefunden");
    other->Close();
    w.Core->Press(TButton::ReStart);
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().FailMessage, "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!");
}

TEST_F(WizardCoreStation, TheStationVanishingDuringTheUpdateEndsOnTheFailurePage) {
    sim::TSimStationConfig config = FastStation({ErasedHandheld(3)});
    config.Faults.VanishAfterExchanges = 400; // in the middle of the firmware's first sectors
    TBusStation station(fBus, config);
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Search();
    ASSERT_EQ(w.S().Page, TPage::Update);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(w.S().Page, TPage::Fail);
    EXPECT_NE(w.S().FailMessage, "LabelFail");
    EXPECT_FALSE(w.S().FailMessage.empty());
    w.Core->Press(TButton::ReStart);
    w.Search();
    EXPECT_EQ(w.S().FailMessage, "Es wurde keine Vostrum gefunden");
}

// The session ends in the middle of the update: the run stops at its next step and still unlocks and
// resets the handheld and restores the station's flags, all of which have reached the station when
// EndSession returns (the process may be ended right after it). Before and after a run nothing is
// refused and nothing waited for.
TEST_F(WizardCoreStation, TheSessionEndingDuringTheUpdateCleansUpBeforeItReturns) {
    TBusStation station(fBus, FastStation({ErasedHandheld(7)}));
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    EXPECT_EQ(w.Core->SessionEndRefusal(), "");
    EXPECT_TRUE(w.Core->EndSession(0));
    EXPECT_EQ(w.S().Page, TPage::Introduction);

    w.Search();
    ASSERT_EQ(w.S().Page, TPage::Update);
    EXPECT_EQ(w.Core->SessionEndRefusal(),
              "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!");
    // Into the programming: the handheld is locked and its flash is being written.
    auto writing = [&] {
        return station.With([](sim::TSimStation& s) {
            const sim::TSimHandheld& h = *s.Handheld(7);
            return h.LockTime() != 0 && h.TotalCommands() > 40;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        ASSERT_FALSE(w.Face.ServeUntilWorkerEnded(5ms)) << "the run ended before it was stopped";
    ASSERT_TRUE(writing());
    const uint32_t flagsDuringTheRun = station.With([](sim::TSimStation& s) { return s.AutoInformFlags(); });
    EXPECT_NE(flagsDuringTheRun, 0x21u);

    EXPECT_TRUE(w.Core->EndSession(kSessionEndCleanUpLimitMs));
    EXPECT_FALSE(w.Face.WorkerRunning());
    EXPECT_EQ(w.S().Page, TPage::Fail);
    EXPECT_EQ(w.S().FailMessage, "Die Aktualisierung wurde abgebrochen.");
    EXPECT_EQ(w.Core->SessionEndRefusal(), "");
    station.With([](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(7);
        EXPECT_EQ(s.AutoInformFlags(), 0x21u); // at once, not a moment later
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_EQ(h.LockTime(), 1u);                   // the release of the lock
        EXPECT_EQ(h.FirmwareControlBlock()[1], 0xFFu); // stopped before the region was complete
        return 0;
    });
}

// ---- the wizard on the radio layer ---------------------------------------------------------------

// The radio requests the station takes, each as the simulator's trace names it (command, size, what
// became of it), without the running number and the delays.
class TRadioLog {
public:
    explicit TRadioLog(TBusStation& station) {
        station.With([this](sim::TSimStation& s) {
            s.SetTrace([this](const std::string& line) {
                if (line.find(" 03 +") == std::string::npos) {
                    return; // not a radio request
                }
                std::lock_guard lock(fLock);
                fLines.push_back(std::regex_replace(line, std::regex(R"(^#\d+ |, \d+ us)"), ""));
            });
            return 0;
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(fLock);
        return fLines;
    }

private:
    std::mutex fLock;
    std::vector<std::string> fLines;
};

// The update of an erased handheld as the wizard ran it before it used the radio layer: the procedure
// straight on the station object (pauses only counted).
bool PlainProcedureRun(const std::string& bus, uint16_t address) {
    usb::TUsbOptions options;
    options.UseHidraw = false;
    options.VirtualBusDirectory = bus;
    usb::THidUsb hid(options);
    hid.SetVendorID(0x16D0);
    hid.SetProductID(0x04D3);
    int index = 0;
    std::string path;
    if (!hid.GetDeviceList(index, path) || !hid.Open(path)) {
        return false;
    }
    device::TDevice station(&hid, nullptr);
    station.Update(true);
    struct TView : update::IUpdateView {
        void ShowStatus(const std::string&) override {}
        void ShowProgressBar() override {}
        void UpdateProgressBar(std::optional<int>) override {}
        void HideProgressBar() override {}
        void ShowSuccessPage() override { Success = true; }
        void ShowFailurePage(const std::string&) override {}
        bool Success = false;
    } view;
    update::TUpdateContainers containers;
    update::TUpdateProcedure(view, station, address, update::TUpdateOptions{}, containers, [](uint32_t) {
    }).Execute();
    hid.Close();
    return view.Success;
}

TEST_F(WizardCoreStation, WithoutLossTheRunSendsWhatThePlainProcedureSends) {
    std::vector<std::string> plain;
    {
        const std::string bus = usb::vhid::CreatePrivateBus();
        TBusStation station(bus, FastStation({ErasedHandheld(7)}));
        ASSERT_TRUE(station.Valid());
        TRadioLog log(station);
        ASSERT_TRUE(PlainProcedureRun(bus, 7));
        plain = log.Lines();
        usb::vhid::RemovePrivateBus(bus);
    }
    TBusStation station(fBus, FastStation({ErasedHandheld(7)}));
    ASSERT_TRUE(station.Valid());
    TRadioLog log(station);
    TWindowless w(fBus);
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Success);
    ASSERT_GT(plain.size(), 100u);
    EXPECT_EQ(log.Lines(), plain);
}

// A hobbyist at the edge of the station's range: 5 % of the radio phases are lost. With the latency
// model and the real pauses the first run succeeds, in less than twice the time of a lossless run.
TEST_F(WizardCoreStation, AtFivePercentLossTheFirstRunSucceedsWithinTwiceTheLosslessTime) {
    auto run = [](double loss, uint64_t seed, std::string& page) {
        const std::string bus = usb::vhid::CreatePrivateBus();
        sim::TSimStationConfig config = FastStation({ErasedHandheld(7)});
        config.Latency = sim::TSimLatency{};
        config.Faults.PhaseLoss = loss;
        config.Faults.Seed = seed;
        double seconds = 0;
        {
            TBusStation station(bus, config);
            TWindowless w(bus);
            w.Core->SetSleepFunction(update::RealSleep());
            const auto start = std::chrono::steady_clock::now();
            w.Search();
            const bool ended = w.Face.ServeUntilWorkerEnded(kRunLimit);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            page = !ended                         ? "still running"
                   : w.S().Page == TPage::Success ? "success"
                                                  : "failure: " + w.S().FailMessage;
            const bool lost = station.With([](sim::TSimStation& s) { return s.LostPhases().Total() > 0; });
            EXPECT_EQ(lost, loss > 0);
        }
        usb::vhid::RemovePrivateBus(bus);
        return seconds;
    };
    std::string page;
    const double lossless = run(0.0, 1, page);
    ASSERT_EQ(page, "success");
    const double lossy = run(0.05, 1, page);
    std::printf("wizard: lossless %.1f s, 5 %% loss %.1f s (%.2f times)\n", lossless, lossy,
                lossy / lossless);
    EXPECT_EQ(page, "success");
    EXPECT_LT(lossy, 2 * lossless);
}

// Handhelds as varied as real ones (the simulator's profiles: instant, an erase after 150 ms, a verify
// after 60 ms on a 50 ms link, every command after 400 ms, a 50 ms link), with the latency model. The
// firmware is current and the resources outdated, so a run erases, writes, checks and verifies a few
// sectors. The wizard's run is compared with the plain procedure, which waits every phase as long as
// the command allows: it succeeds at once, a wait runs out at most once for each command the handheld
// works on (each costs one more request of that command, as the station counts them), and no write
// reaches the handheld after its lock ran out. At 5 % loss the first run succeeds.
class WizardCoreProfile : public WizardCoreStation, public ::testing::WithParamInterface<std::string> {
protected:
    static constexpr uint16_t kAddress = 7;
    sim::TSimStationConfig ProfileStation(double loss) const {
        sim::TSimHandheldConfig h = app::testing::CurrentHandheld(kAddress, 261, 1);
        sim::FindHandheldProfile(GetParam())->ApplyTo(h);
        sim::TSimStationConfig config = FastStation({h});
        config.Latency = sim::TSimLatency{};
        config.Faults.PhaseLoss = loss;
        config.Faults.Seed = 1;
        return config;
    }
    // Requests by handheld command header, and the writes after the lock ran out.
    static std::map<uint8_t, uint64_t> Requests(TBusStation& station) {
        return station.With([](sim::TSimStation& s) {
            std::map<uint8_t, uint64_t> counts;
            for (int header = 0; header < 256; ++header) {
                if (const uint64_t n = s.RadioExchangeCount(uint8_t(header)); n != 0) {
                    counts[uint8_t(header)] = n;
                }
            }
            return counts;
        });
    }
    static uint64_t WritesAfterLock(TBusStation& station) {
        return station.With(
            [](sim::TSimStation& s) { return s.Handheld(kAddress)->WritesAfterLockRanOut(); });
    }
    static bool ResourcesWritten(TBusStation& station) {
        return station.With([](sim::TSimStation& s) {
            const auto block = s.Handheld(kAddress)->ResourceControlBlock();
            const uint8_t expected[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0x00, 0x00};
            return std::memcmp(block.data(), expected, 8) == 0;
        });
    }
};

TEST_P(WizardCoreProfile, SucceedsAtOnceWithAtMostOneMoreRequestPerCommandThanThePlainRun) {
    std::map<uint8_t, uint64_t> plain;
    {
        const std::string bus = usb::vhid::CreatePrivateBus();
        TBusStation station(bus, ProfileStation(0.0));
        ASSERT_TRUE(station.Valid());
        ASSERT_TRUE(PlainProcedureRun(bus, kAddress));
        plain = Requests(station);
        usb::vhid::RemovePrivateBus(bus);
    }
    TBusStation station(fBus, ProfileStation(0.0));
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Success) << w.S().FailMessage;
    EXPECT_TRUE(ResourcesWritten(station));
    const std::map<uint8_t, uint64_t> wizard = Requests(station);
    for (const auto& [header, n] : plain) {
        const auto it = wizard.find(header);
        ASSERT_NE(it, wizard.end()) << std::hex << int(header);
        EXPECT_GE(it->second, n) << std::hex << int(header);
        // The commands the handheld works on have long waits: once at most, whatever the machine's load.
        // (That the instant handheld gets exactly the plain run's requests shows
        // WithoutLossTheRunSendsWhatThePlainProcedureSends.)
        if (sim::FindHandheldProfile(GetParam())->WorkMicros.count(header) != 0) {
            EXPECT_LE(it->second, n + 1) << "command " << std::hex << int(header);
        }
    }
    EXPECT_EQ(wizard.size(), plain.size());
    EXPECT_EQ(WritesAfterLock(station), 0u);
}

TEST_P(WizardCoreProfile, SucceedsAtOnceAtFivePercentLoss) {
    TBusStation station(fBus, ProfileStation(0.05));
    ASSERT_TRUE(station.Valid());
    TWindowless w(fBus);
    w.Core->SetSleepFunction(update::RealSleep());
    w.Search();
    ASSERT_TRUE(w.Face.ServeUntilWorkerEnded(kRunLimit));
    EXPECT_EQ(w.S().Page, TPage::Success) << w.S().FailMessage;
    EXPECT_TRUE(ResourcesWritten(station));
    EXPECT_EQ(WritesAfterLock(station), 0u);
    EXPECT_GT(station.With([](sim::TSimStation& s) { return s.LostPhases().Total(); }), 0u);
}

std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    for (const sim::TSimHandheldProfile& p : sim::HandheldProfiles()) {
        names.emplace_back(p.Name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Profiles, WizardCoreProfile, ::testing::ValuesIn(ProfileNames()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace tandrel::wizard::testing
