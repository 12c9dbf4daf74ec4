// The station engine's finder on simulated stations: the choice by path or serial number with its
// typed failures, the wizard's search run on a worker thread while the owner's thread serves the
// transport, and the wait for a station that restarts into another mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "station/Station.h"
#include "station/StationFinder.h"
#include "tests/support/SimBus.h"
#include "usb/Signal.h"

namespace tandrel::station {
namespace {

using tandrel::testing::QuickStation;
using tandrel::testing::StationTransport;
using tandrel::testing::TSimBus;

TBusSelection OnlyBus(const TSimBus& bus) {
    TBusSelection selection;
    selection.BusDirectory = bus.Directory();
    selection.UseHidraw = false;
    return selection;
}

sim::TSimStationConfig WithSerial(uint32_t serial) {
    sim::TSimStationConfig config = QuickStation();
    config.SerialNumber = serial;
    return config;
}

// ---- choice ------------------------------------------------------------------------------------

struct TChoiceCase {
    const char* Name;
    int Stations;                       // serial numbers 100, 200, ... on "a", "b", ...
    bool SameSerial;                    // the second station has the first one's serial number
    std::vector<std::string> Selectors; // "{a}" stands for the path of station a
    TSelectionFailure Failure;
    std::vector<std::string> Chosen; // serial numbers of the stations chosen, in order
};

class StationChoice : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(StationChoice, NamesExactlyTheStationsAskedForOrSaysWhyNot) {
    const TChoiceCase& c = GetParam();
    TSimBus bus;
    std::vector<std::string> paths;
    for (int i = 0; i < c.Stations; ++i) {
        const uint32_t serial = c.SameSerial && i > 0 ? 100 : 100 * uint32_t(i + 1);
        paths.push_back(bus.Add(WithSerial(serial), std::string(1, char('a' + i))).Path());
    }
    std::vector<std::string> selectors;
    for (std::string s : c.Selectors) {
        if (s == "{a}") {
            s = paths.at(0);
        }
        selectors.push_back(s);
    }
    const TSelection selection = SelectStations(OnlyBus(bus), selectors);
    EXPECT_EQ(selection.Failure, c.Failure) << selection.Text;
    EXPECT_EQ(selection.Ok(), selection.Text.empty()) << selection.Text;
    std::vector<std::string> chosen;
    for (const TStationListing& s : selection.Stations) {
        chosen.push_back(s.SerialNumber);
        EXPECT_TRUE(s.Opened && s.Answered) << s.Path;
        EXPECT_EQ(s.Mode, device::dmProgram);
    }
    EXPECT_EQ(chosen, c.Chosen);
    if (c.Failure == TSelectionFailure::Several || c.Failure == TSelectionFailure::NotFound) {
        // The message lists what is present, so that the user can name one.
        for (const std::string& path : paths) {
            EXPECT_NE(selection.Text.find(path), std::string::npos) << selection.Text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationChoice,
    ::testing::Values(
        TChoiceCase{"NoStation", 0, false, {}, TSelectionFailure::NoStation, {}},
        TChoiceCase{"TheOnlyOne", 1, false, {}, TSelectionFailure::None, {"100"}},
        TChoiceCase{"SeveralUnnamed", 2, false, {}, TSelectionFailure::Several, {}},
        TChoiceCase{"BySerial", 2, false, {"200"}, TSelectionFailure::None, {"200"}},
        TChoiceCase{"ByPath", 2, false, {"{a}"}, TSelectionFailure::None, {"100"}},
        TChoiceCase{"BothInTheOrderNamed", 2, false, {"200", "100"}, TSelectionFailure::None, {"200", "100"}},
        TChoiceCase{"NotPresent", 2, false, {"300"}, TSelectionFailure::NotFound, {}},
        TChoiceCase{"SerialOfTwo", 2, true, {"100"}, TSelectionFailure::Ambiguous, {}},
        TChoiceCase{"NamedTwice", 2, false, {"100", "{a}"}, TSelectionFailure::NamedTwice, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the wizard's search -----------------------------------------------------------------------

struct TSearchCase {
    const char* Name;
    int Stations;
    int Held; // the first ones are held by another connection (another program) during the search
    TSearchVerdict Verdict;
};

class WizardSearch : public ::testing::TestWithParam<TSearchCase> {};

// The search runs on a worker while the thread that made the component waits for it and could serve
// the component's notifications meanwhile, as a window's event loop does.
TEST_P(WizardSearch, CountsTheStationsOnAWorkerThreadAndStaysConnectedToTheOnlyOne) {
    const TSearchCase& c = GetParam();
    TSimBus bus;
    std::vector<std::string> paths;
    for (int i = 0; i < c.Stations; ++i) {
        paths.push_back(bus.Add(WithSerial(100 + uint32_t(i)), std::string(1, char('a' + i))).Path());
    }
    std::vector<std::unique_ptr<usb::THidUsb>> others;
    for (int i = 0; i < c.Held; ++i) {
        others.push_back(StationTransport(bus.Directory()));
        ASSERT_TRUE(others.back()->Open(paths.at(size_t(i))));
    }
    auto usb = StationTransport(bus.Directory());
    std::vector<uint32_t> pauses;
    usb::TSignal done(usb::TSignal::Latched);
    TSearchVerdict verdict = TSearchVerdict::Stopped;
    std::thread worker([&] {
        verdict = SearchStation(*usb, [&](uint32_t ms) { pauses.push_back(ms); });
        done.Set();
    });
    while (!done.IsSet()) {
        usb->WaitForNotifications(50, done);
    }
    worker.join();
    EXPECT_EQ(verdict, c.Verdict);
    // A pause of 100 ms before each matching interface is opened.
    EXPECT_EQ(pauses, std::vector<uint32_t>(size_t(c.Stations), 100u));
    // Connected to the only station it could open; of several it holds none (a connection is
    // exclusive). A station another program holds counts as not found.
    EXPECT_EQ(usb->Connected(), c.Verdict == TSearchVerdict::OneStation);
    if (c.Verdict == TSearchVerdict::OneStation) {
        EXPECT_EQ(usb->DeviceName(), paths.back());
    }
    for (const auto& other : others) {
        EXPECT_TRUE(other->Connected()); // the search took nothing from the holder
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WizardSearch,
                         ::testing::Values(TSearchCase{"None", 0, 0, TSearchVerdict::NoStation},
                                           TSearchCase{"One", 1, 0, TSearchVerdict::OneStation},
                                           TSearchCase{"Two", 2, 0, TSearchVerdict::SeveralStations},
                                           TSearchCase{"TheOnlyOneHeld", 1, 1, TSearchVerdict::NoStation},
                                           TSearchCase{"OneOfTwoHeld", 2, 1, TSearchVerdict::OneStation}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WizardSearchStop, AStopRequestEndsTheWalkBeforeAnyOpen) {
    TSimBus bus;
    bus.Add(QuickStation());
    auto usb = StationTransport(bus.Directory());
    std::atomic<bool> stop{true};
    EXPECT_EQ(SearchStation(*usb, {}, TStopRequest{&stop, nullptr}), TSearchVerdict::Stopped);
    EXPECT_FALSE(usb->Connected());
}

// ---- across a restart --------------------------------------------------------------------------

sim::TSimBusServer::TOptions Reenumerating() {
    sim::TSimBusServer::TOptions options;
    options.Reenumerate = true;
    options.RestartDelay = std::chrono::milliseconds(200);
    return options;
}

// A station another program has open (the bus serves one host at a time) is listed with the reason it
// could not be opened, beside one that opened; opening it as a station gives the reason too.
TEST(StationListing, AStationHeldElsewhereIsListedWithTheReason) {
    TSimBus bus;
    const std::string held = bus.Add(WithSerial(100), "a").Path();
    bus.Add(WithSerial(200), "b");
    auto other = StationTransport(bus.Directory());
    ASSERT_TRUE(other->Open(held));
    const std::vector<TStationListing> stations = ListStations(OnlyBus(bus));
    ASSERT_EQ(stations.size(), 2u);
    for (const TStationListing& s : stations) {
        if (s.Path == held) {
            EXPECT_FALSE(s.Opened);
            EXPECT_EQ(s.OpenError, usb::HidOpenError::Busy);
        } else {
            EXPECT_TRUE(s.Opened && s.Answered) << s.Path;
            EXPECT_EQ(s.OpenError, usb::HidOpenError::None);
        }
    }
    TStationListing which;
    which.Path = held;
    std::string error;
    usb::HidOpenFailure reason;
    EXPECT_EQ(TStation::Open(OnlyBus(bus), which, error, &reason), nullptr);
    EXPECT_EQ(reason.Reason, usb::HidOpenError::Busy);
    EXPECT_FALSE(error.empty());
}

TEST(StationRestart, IsFoundAgainUnderItsSerialNumberInItsNewMode) {
    TSimBus bus;
    auto& sim = bus.Add(WithSerial(4711), Reenumerating());
    const TSelection selection = SelectStations(OnlyBus(bus), {"4711"});
    ASSERT_TRUE(selection.Ok()) << selection.Text;
    std::string error;
    auto station = TStation::Open(OnlyBus(bus), selection.Stations.front(), error);
    ASSERT_NE(station, nullptr) << error;
    ASSERT_EQ(station->Device().Mode(), device::dmProgram);

    ASSERT_TRUE(station->Device().Reset(true, error)) << error;
    ASSERT_TRUE(station->WaitForRestart(5000, {}, error)) << error;
    EXPECT_EQ(station->Device().Mode(), device::dmBootLoader);
    EXPECT_FALSE(station->Device().FirmwareValid());
    EXPECT_GT(station->Device().Count(), 0u); // the map of the bootloader was read again
    EXPECT_EQ(station->Listing().SerialNumber, "4711");
    EXPECT_EQ(sim.With([](sim::TSimStation& s) { return s.Mode(); }), device::dmBootLoader);
}

TEST(StationRestart, AStopEndsTheWaitAtOnce) {
    TSimBus bus;
    sim::TSimBusServer::TOptions options = Reenumerating();
    options.RestartDelay = std::chrono::milliseconds(60000); // never back within the test
    bus.Add(QuickStation(), options);
    const TSelection selection = SelectStations(OnlyBus(bus), {});
    ASSERT_TRUE(selection.Ok()) << selection.Text;
    std::string error;
    auto station = TStation::Open(OnlyBus(bus), selection.Stations.front(), error);
    ASSERT_NE(station, nullptr) << error;
    ASSERT_TRUE(station->Device().Reset(false, error)) << error;

    std::atomic<bool> flag{false};
    usb::TSignal signal(usb::TSignal::Latched);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flag.store(true);
        signal.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    const bool back = station->WaitForRestart(20000, TStopRequest{&flag, &signal}, error);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_FALSE(back);
    EXPECT_EQ(error, "Abgebrochen: die Zentrale wurde nicht wieder geöffnet.");
    EXPECT_LT(took, std::chrono::seconds(5));
}

} // namespace
} // namespace tandrel::station
