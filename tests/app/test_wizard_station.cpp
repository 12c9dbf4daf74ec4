// The wizard window against the simulated station on a bus directory of each test's own: the station
// search with every failure, the selection of a handheld, and whole update runs through the worker.
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "SimBus.h"
#include "WizardTestSupport.h"
#include "containers/Containers.h"
#include "device/BuildFirmware.h"
#include "device/VSM_Wire.h"

namespace tandrel::app::testing {
namespace {

using namespace std::chrono_literals;

// The station's flags as the run left them. Their restore is a write the station does not answer, so
// it may reach the simulator a moment after the run has shown its final page: wait a little for the
// expected value before taking what is there.
uint32_t FlagsOnceSettled(TBusStation& station, uint32_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    uint32_t flags = 0;
    while (true) {
        flags = station.With([](sim::TSimStation& s) { return s.AutoInformFlags(); });
        if (flags == expected || std::chrono::steady_clock::now() >= deadline) {
            return flags;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Long enough for a whole update against the zero-latency simulator, even under a sanitizer.
constexpr int kRunTimeoutMs = 120000;

class WizardStation : public ::testing::Test {
protected:
    WizardStation() { WizardStateHome(); } // the runs' notes and journals stay out of the user's
    tandrel::testing::TPrivateBus fBus;
    TTemporarySettings fSettings;
    std::string Bus() const { return fBus.Path(); }

    // "Starten", then "Weiter": the station search.
    static void Search(TWindowUnderTest& window) {
        if (window.ActivePageName() == QStringLiteral("TabSheetIntroduction"))
            window.Click("BitBtnNext");
        window.Click("BitBtnNext");
    }
    // Lets the worker run until the window leaves the update page and the worker has gone.
    // The event loop runs without pauses, so that each hand-over of the worker is served at once.
    static bool WaitForRunEnd(TWindowUnderTest& window) {
        QPointer<TUpdateThread> thread = window.Form->UpdateThread();
        if (thread != nullptr) {
            QEventLoop loop;
            QObject::connect(thread.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
            QTimer::singleShot(kRunTimeoutMs, &loop, &QEventLoop::quit);
            if (thread != nullptr)
                loop.exec();
        }
        QApplication::processEvents();
        return window.ActivePageName() != QStringLiteral("TabSheetUpdate") &&
               window.Form->UpdateThread() == nullptr;
    }
    static QStringList Items(const TWindowUnderTest& window) {
        QStringList items;
        auto* list = window.Find<QComboBox>("ComboBoxSelection");
        for (int k = 0; k < list->count(); ++k)
            items << list->itemText(k);
        return items;
    }
};

// The images a run must leave in the flash, from the embedded product data.
struct TExpectedImages {
    std::vector<uint8_t> Firmware; // 65,536 bytes, flash address = position
    std::vector<uint8_t> Resources;
    TExpectedImages() {
        containers::TStringContainer firmware;
        EXPECT_TRUE(firmware.ReloadRes("Firmware", 261));
        std::string error;
        const device::TFlashImage image = device::BuildFirmwareEx(0, 1024, 0x10000, "", &firmware, error);
        EXPECT_TRUE(image) << error;
        Firmware.assign(image.Bytes().begin(), image.Bytes().end());
        containers::TBinaryContainer resources;
        EXPECT_TRUE(resources.ReloadRes("Resources", 256));
        Resources.assign(resources.Data().begin(), resources.Data().end());
    }
};

TEST_F(WizardStation, SearchFailuresAndErneutStarten) {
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
        {"two stations", {FastStation(), FastStation()}, {}, "Es darf nur EINE Vostrum angeschlossen sein!"},
        {"firmware 134", {station([](auto& c) { c.FirmwareVersion = 134; })}, {}, firmwareText},
        // 135 passes the test: the search goes on to the handhelds (none here).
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
                std::make_unique<TBusStation>(Bus(), config, "vostrum" + std::to_string(++n), c.Patch));
            ASSERT_TRUE(stations.back()->Valid());
        }
        TWindowUnderTest window(Bus());
        // Twice: the second search releases the station object of the first and finds the same.
        for (int round = 0; round < 2; ++round) {
            Search(window);
            EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetFail"));
            EXPECT_EQ(window.Header(), QStringLiteral("Fehler"));
            EXPECT_EQ(window.Find<QLabel>("LabelFail")->text(), QString::fromUtf8(c.Text));
            EXPECT_EQ(window.Form->Device(), nullptr); // no station held on the failure page
            EXPECT_EQ(ButtonState(window), "BitBtnCancel BitBtnReStart*^");
            window.Click("BitBtnReStart");
            EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetConnection"));
            EXPECT_EQ(window.Header(), QStringLiteral("Verbinden"));
            EXPECT_EQ(ButtonState(window), "BitBtnCancel BitBtnNext*^");
        }
        // One pause of 100 ms per matching interface and search.
        EXPECT_EQ(window.Pauses.Pauses(), std::vector<uint32_t>(2 * c.Stations.size(), 100u));
    }
}

TEST_F(WizardStation, SeveralHandheldsAreListedInTextOrder) {
    {
        TBusStation station(Bus(), FastStation({ErasedHandheld(9), CurrentHandheld(10)}));
        ASSERT_TRUE(station.Valid());
        TWindowUnderTest window(Bus());
        Search(window);
        ASSERT_EQ(window.ActivePageName(), QStringLiteral("TabSheetSelection"));
        EXPECT_EQ(window.Header(), QStringLiteral("Auswahl"));
        EXPECT_EQ(Items(window), QStringList({QStringLiteral("Addresse 10"), QStringLiteral("Addresse 9")}));
        auto* list = window.Find<QComboBox>("ComboBoxSelection");
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(list->currentData().toUInt(), 10u);
        EXPECT_EQ(ButtonState(window), "BitBtnCancel BitBtnNext*^");

        // "Weiter" updates the selected handheld: 10 is current, so the run ends at once.
        window.Click("BitBtnNext");
        EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetUpdate"));
        EXPECT_EQ(ButtonState(window), "BitBtnCancel(disabled) BitBtnNext(disabled)*");
        ASSERT_TRUE(WaitForRunEnd(window));
        EXPECT_EQ(window.Find<QLabel>("LabelFail")->text(),
                  QStringLiteral("Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!"));
        station.With([](sim::TSimStation& s) {
            EXPECT_EQ(s.Handheld(9)->TotalCommands(), 0u);
            EXPECT_GT(s.Handheld(10)->TotalCommands(), 0u);
            EXPECT_EQ(s.Handheld(10)->CommandCount(device::wire::kTDLBL_LockUI), 0u);
            EXPECT_EQ(s.Handheld(10)->ResetCount(), 0u);
            return 0;
        });
        EXPECT_EQ(FlagsOnceSettled(station, 0x21u), 0x21u);
    }
    // A reply that counts 20 handhelds fills at most 16 items.
    std::vector<sim::TSimHandheldConfig> many;
    for (uint16_t a = 1; a <= 16; ++a)
        many.push_back(ErasedHandheld(a));
    TBusStation station(Bus(), FastStation(many), "vostrum", [](sim::Report& report) {
        if (report.size() > 3 && report[2] == device::wire::kHdrNetworkChildrenReply)
            report[3] = 20;
        return true;
    });
    ASSERT_TRUE(station.Valid());
    TWindowUnderTest window(Bus());
    Search(window);
    ASSERT_EQ(window.ActivePageName(), QStringLiteral("TabSheetSelection"));
    const QStringList items = Items(window);
    EXPECT_EQ(items.size(), 16);
    EXPECT_EQ(items.front(), QStringLiteral("Addresse 1"));
    EXPECT_EQ(items[1], QStringLiteral("Addresse 10"));
    EXPECT_EQ(items.back(), QStringLiteral("Addresse 9"));
}

TEST_F(WizardStation, OneErasedHandheldIsUpdatedAtOnce) {
    const TExpectedImages expected;
    TBusStation station(Bus(), FastStation({ErasedHandheld(7)}));
    ASSERT_TRUE(station.Valid());
    TWindowUnderTest window(Bus());
    Search(window);
    // The selection page is skipped; while the run goes the window cannot be closed.
    EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetUpdate"));
    EXPECT_EQ(window.Header(), QStringLiteral("Aktualisierung"));
    EXPECT_EQ(window.Find<QComboBox>("ComboBoxSelection")->count(), 0);
    ASSERT_NE(window.Form->UpdateThread(), nullptr);
    EXPECT_EQ(window.Form->UpdateThread()->priority(), QThread::LowPriority);
    EXPECT_FALSE(window.Form->close());
    EXPECT_EQ(window.MessageBoxes.Texts.size(), 1u);
    ASSERT_TRUE(WaitForRunEnd(window));

    EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetSuccess"));
    EXPECT_EQ(window.Header(), QStringLiteral("Erfolgreich"));
    EXPECT_EQ(ButtonState(window), "BitBtnReStart BitBtnClose*^");
    EXPECT_EQ(window.Form->Containers().RunCount(), 1u);
    // The pauses went through the window's pause function, not the clock.
    EXPECT_FALSE(window.Pauses.Pauses().empty());

    station.With([&](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(7);
        const uint8_t firmwareBlock[16] = {0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                                           0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0x00};
        EXPECT_EQ(std::memcmp(h.FirmwareControlBlock().data(), firmwareBlock, 16), 0);
        const uint8_t resourceBlock[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0x00, 0x00};
        EXPECT_EQ(std::memcmp(h.ResourceControlBlock().data(), resourceBlock, 8), 0);
        // Firmware at +1024 (16..1023 stay erased), the resource image after its control block.
        EXPECT_TRUE(h.FlashEquals(16, std::span(expected.Firmware).subspan(16)));
        EXPECT_TRUE(h.FlashEquals(h.Config().ResourceOffset + 8, std::span(expected.Resources).subspan(8)));
        EXPECT_EQ(h.CommandCount(device::wire::kTDLBL_LockUI), 2u);
        EXPECT_EQ(h.LockTime(), 1u);
        EXPECT_EQ(h.ResetCount(), 1u);
        return 0;
    });
    EXPECT_EQ(FlagsOnceSettled(station, 0x21u), 0x21u);

    // Back to the connection page, then close.
    window.Click("BitBtnReStart");
    EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetConnection"));
    EXPECT_EQ(window.Button("BitBtnNext")->text(), QStringLiteral("Wei&ter"));
    EXPECT_TRUE(window.Form->close());
}

TEST_F(WizardStation, BestehendeVersionUeberschreibenRewritesOnlyTheFirmware) {
    TBusStation station(Bus(), FastStation({CurrentHandheld(5)}));
    ASSERT_TRUE(station.Valid());
    const std::vector<uint8_t> before = station.With([](sim::TSimStation& s) {
        auto flash = s.Handheld(5)->Flash();
        return std::vector<uint8_t>(flash.begin(), flash.end());
    });
    TWindowUnderTest window(Bus());
    window.Find<QCheckBox>("CheckBoxUpdateSameFirmware")->setChecked(true);
    Search(window);
    ASSERT_TRUE(WaitForRunEnd(window));
    EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetSuccess"));
    station.With([&](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(5);
        const uint32_t offset = h.Config().ResourceOffset;
        EXPECT_TRUE(h.FlashEquals(offset, std::span(before).subspan(offset)));
        EXPECT_FALSE(h.FlashEquals(1024, std::span(before).subspan(1024, 1024)));
        EXPECT_EQ(h.ResetCount(), 1u);
        return 0;
    });
}

TEST_F(WizardStation, AWindowDestroyedDuringARunLetsTheRunFinishFirst) {
    // Not a way the user can take (closing is refused), but the window must neither hang nor free the
    // station object under a running worker.
    TBusStation station(Bus(), FastStation({ErasedHandheld(4)}));
    ASSERT_TRUE(station.Valid());
    auto window = std::make_unique<TWindowUnderTest>(Bus());
    Search(*window);
    ASSERT_EQ(window->ActivePageName(), QStringLiteral("TabSheetUpdate"));
    window.reset();
    station.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.Handheld(4)->ResetCount(), 1u);
        return 0;
    });
    EXPECT_EQ(FlagsOnceSettled(station, 0x21u), 0x21u);
}

TEST_F(WizardStation, StationUnpluggedDuringTheUpdateEndsOnTheFailurePage) {
    sim::TSimStationConfig config = FastStation({ErasedHandheld(3)});
    // The station leaves the bus in the middle of the firmware's first sectors.
    config.Faults.VanishAfterExchanges = 400;
    TBusStation station(Bus(), config);
    ASSERT_TRUE(station.Valid());
    TWindowUnderTest window(Bus());
    Search(window);
    ASSERT_EQ(window.ActivePageName(), QStringLiteral("TabSheetUpdate"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForRunEnd(window));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(window.ActivePageName(), QStringLiteral("TabSheetFail"));
    EXPECT_FALSE(window.Find<QLabel>("LabelFail")->text().isEmpty());
    EXPECT_NE(window.Find<QLabel>("LabelFail")->text(), QStringLiteral("LabelFail"));
    // "Erneut starten" and a new search find no station any more.
    window.Click("BitBtnReStart");
    Search(window);
    EXPECT_EQ(window.Find<QLabel>("LabelFail")->text(), QStringLiteral("Es wurde keine Vostrum gefunden"));
}

} // namespace
} // namespace tandrel::app::testing
