// tandrel-tool update where its threads matter: several stations at once, Ctrl-C during a run, and a
// station that leaves the bus in the middle of one.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/SimHandheld.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;

constexpr uint32_t kStationFlags = 0x21;

sim::TSimStationConfig Station(uint32_t serial, std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config = QuickStation(std::move(handhelds));
    config.SerialNumber = serial;
    config.AutoInformFlags = kStationFlags;
    return config;
}

sim::TSimHandheldConfig Erased(uint16_t address) {
    return ProductHandheld(address, THandheldState::Erased, THandheldState::Erased);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(start, 0) == 0) {
            return i;
        }
    }
    return lines.size();
}

TEST(ToolUpdateStations, TwoStationsUpdateAtTheSameTime) {
    TToolBus bus;
    TToolStation& a = bus.Add(
        Station(1001, {Erased(9), ProductHandheld(10, THandheldState::Outdated, THandheldState::Outdated)}),
        "a");
    TToolStation& b = bus.Add(Station(1002, {Erased(9), Erased(11)}), "b");
    // One chosen by serial number, the other by path.
    const TToolRun run = bus.Run({"update", "--all", "--station", "1001", "--station", b.Path(), "--json"});
    ASSERT_FALSE(run.TimedOut);
    ASSERT_EQ(run.Exit, 0) << run.Err;

    const auto doc = nlohmann::json::parse(run.Out);
    std::vector<std::pair<std::string, int>> lines;
    for (const auto& line : doc.at("results")) {
        EXPECT_EQ(line.at("result"), "done") << line.dump();
        lines.emplace_back(line.at("station"), line.at("address"));
    }
    const std::vector<std::pair<std::string, int>> expected{
        {"1001", 9}, {"1001", 10}, {"1002", 9}, {"1002", 11}};
    EXPECT_EQ(lines, expected);
    // address = address: clang 14 (clang-tidy's) cannot capture a structured binding by its name.
    for (auto [station, address] : {std::pair{&a, 9}, {&a, 10}, {&b, 9}, {&b, 11}}) {
        const auto summary = station->With([address = address](sim::TSimStation& s) {
            EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
            return sim::Summarize(*s.Handheld(uint16_t(address)), Product());
        });
        EXPECT_TRUE(summary.FirmwareEqual && summary.ResourcesEqual) << address;
    }

    // Every line of the two threads is whole and carries its station (and handheld).
    const std::regex whole(R"(^(tandrel-tool: )?\[(1001|1002)(/(9|10|11))?\] \S.*$)");
    const auto err = Lines(run.Err);
    for (const auto& line : err) {
        EXPECT_TRUE(std::regex_match(line, whole)) << "line: " << line;
    }
    // Both stations began their first run before either finished one: the runs overlapped.
    const size_t firstEnd =
        std::min(IndexOf(err, "[1001/9] aktualisiert"), IndexOf(err, "[1002/9] aktualisiert"));
    EXPECT_LT(IndexOf(err, "[1001/9] Initialisierung"), firstEnd) << run.Err;
    EXPECT_LT(IndexOf(err, "[1002/9] Initialisierung"), firstEnd) << run.Err;
}

// A station that cannot take part fails on its own; the other still updates its handhelds.
TEST(ToolUpdateStations, RefusedStationDoesNotStopTheOther) {
    TToolBus bus;
    sim::TSimStationConfig old = Station(1001, {Erased(9)});
    old.FirmwareVersion = 134;
    TToolStation& a = bus.Add(old, "a");
    TToolStation& b = bus.Add(Station(1002, {Erased(9)}), "b");
    const TToolRun run = bus.Run({"update", "--all", "--station", "1001", "--station", "1002", "--json"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 2u) << run.Out;
    EXPECT_EQ(doc["results"][0].at("station"), "1001");
    EXPECT_TRUE(doc["results"][0].at("address").is_null());
    EXPECT_EQ(doc["results"][0].at("result"), "failed");
    EXPECT_EQ(doc["results"][1].at("station"), "1002");
    EXPECT_EQ(doc["results"][1].at("result"), "done");
    EXPECT_EQ(a.With([](sim::TSimStation& s) { return s.RadioExchanges(); }), 0u);
    EXPECT_TRUE(
        b.With([](sim::TSimStation& s) { return sim::Summarize(*s.Handheld(9), Product()); }).FirmwareEqual);
}

// An address only the other station knows is fine; one that no station knows stops everything.
TEST(ToolUpdateStations, AddressesAreLookedUpOnEveryStationFirst) {
    TToolBus bus;
    TToolStation& a = bus.Add(Station(1001, {Erased(9)}), "a");
    TToolStation& b = bus.Add(Station(1002, {Erased(10)}), "b");
    TToolRun run = bus.Run({"update", "10", "12", "--station", "1001", "--station", "1002"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Keine Tandrel mit der Adresse 12 ist angemeldet"), std::string::npos) << run.Err;
    for (TToolStation* st : {&a, &b}) {
        EXPECT_EQ(st->With([](sim::TSimStation& s) { return s.RadioExchanges(); }), 0u);
    }

    run = bus.Run({"update", "10", "--station", "1001", "--station", "1002", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 1u);
    EXPECT_EQ(doc["results"][0].at("station"), "1002");
    EXPECT_EQ(a.With([](sim::TSimStation& s) { return s.RadioExchanges(); }), 0u);
}

// Ctrl-C while the firmware is written: the run unlocks and resets the handheld, restores the
// station's flags and the tool ends with 130; the next handheld is never touched.
TEST(ToolUpdateInterrupt, CtrlCLetsTheRunCleanUp) {
    if (!TToolProcess::CanSignal()) {
        GTEST_SKIP() << "no Ctrl+C can be sent to the tool here";
    }
    TToolBus bus;
    sim::TSimStationConfig config = Station(100123, {Erased(9), Erased(10)});
    // With the latency model a run lasts seconds: the signal surely comes while it writes.
    config.Latency = sim::TSimLatency{};
    TToolStation& st = bus.Add(config);
    TToolProcess tool(bus.Args({"update", "--all"}));
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitForStderr("[100123/9] Firmware: Schreiben...", 30s));
    tool.Signal(SIGINT);
    const auto start = std::chrono::steady_clock::now();
    const TToolRun run = tool.Wait(30s);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(run.Err.find("[100123/9] abgebrochen: Die Aktualisierung wurde abgebrochen."),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Out.find("übersprungen"), std::string::npos) << run.Out;

    st.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
        const sim::TSimHandheld& h = *s.Handheld(9);
        EXPECT_FALSE(h.Locked(s.Now()));
        EXPECT_EQ(h.LockTime(), 1u);
        EXPECT_EQ(h.ResetCount(), 1u);
        // Stopped before its end: the firmware has no valid control block.
        EXPECT_FALSE(sim::Summarize(h, Product()).FirmwareEqual);
        EXPECT_EQ(s.Handheld(10)->TotalCommands(), 0u);
    });
}

// While it lives, children started get the thread sanitizer's thread-leak report switched off.
class TNoThreadLeakReports {
public:
    TNoThreadLeakReports() {
#ifndef _WIN32
        const char* options = std::getenv("TSAN_OPTIONS");
        fHad = options != nullptr;
        fSaved = fHad ? options : "";
        ::setenv("TSAN_OPTIONS", (fSaved + (fHad ? ":" : "") + "report_thread_leaks=0").c_str(), 1);
#endif
    }
    ~TNoThreadLeakReports() {
#ifndef _WIN32
        if (fHad) {
            ::setenv("TSAN_OPTIONS", fSaved.c_str(), 1);
        } else {
            ::unsetenv("TSAN_OPTIONS");
        }
#endif
    }
    TNoThreadLeakReports(const TNoThreadLeakReports&) = delete;
    TNoThreadLeakReports& operator=(const TNoThreadLeakReports&) = delete;

private:
    bool fHad = false;
    std::string fSaved;
};

// A second Ctrl-C does not wait for the clean-up: the process ends at once with 130, before any
// summary is printed. The unlock's confirmation and the reset's reply never reach the host, so that
// the clean-up after the first Ctrl-C waits out two time-outs (two seconds) and is still running when
// the second comes.
TEST(ToolUpdateInterrupt, SecondCtrlCEndsAtOnce) {
    if (!TToolProcess::CanSignal()) {
        GTEST_SKIP() << "no Ctrl+C can be sent to the tool here";
    }
    TToolBus bus;
    sim::TSimStationConfig config = Station(100123, {Erased(9)});
    config.Faults.DropConfirm.AtExchanges = {2}; // the second lock command: the release
    config.Faults.DropConfirm.Header = 0xF6;
    config.Faults.DropReply.Probability = 1.0;
    config.Faults.DropReply.Header = 0xF7; // the handheld's reset
    bus.Add(config);
    TToolProcess tool = [&] {
        // Ending at once leaves the threads unjoined on purpose; the thread sanitizer must not report
        // that as a leak (and change the exit status) in this child.
        TNoThreadLeakReports quiet;
        return TToolProcess(bus.Args({"update", "--all"}));
    }();
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitForStderr("[100123/9] Firmware: Schreiben...", 30s));
    tool.Signal(SIGINT);
    std::this_thread::sleep_for(300ms);
    tool.Signal(SIGINT);
    const TToolRun run = tool.Wait(30s);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_NE(run.Err.find("tandrel-tool: abgebrochen"), std::string::npos) << run.Err;
    // The run's own end and the summary never came. Under the thread sanitizer _exit first runs the
    // sanitizer's own finalisation while the other threads go on, so the worker may still print its
    // line there; the summary on stdout must not come in any build.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(run.Err.find("[100123/9] abgebrochen:"), std::string::npos) << run.Err;
#endif
    EXPECT_TRUE(run.Out.empty()) << run.Out;
}

// The station leaves the bus in the middle of the firmware: a clear message, exit 1, and the
// remaining commands and the handheld after it give up at once instead of waiting out retries.
TEST(ToolUpdateVanish, StationLeavingMidUpdateEndsPromptly) {
    TToolBus bus;
    sim::TSimStationConfig config = Station(100123, {Erased(9), Erased(10)});
    config.Faults.VanishAfterExchanges = 300;
    bus.Add(config);
    const auto start = std::chrono::steady_clock::now();
    const TToolRun run =
        RunTool(bus.Args({"--receive-timeout-cap", "200", "update", "--all", "--json"}), {}, 60s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("[100123] Die Verbindung zur Zentrale wurde während der Aktualisierung der "
                           "Tandrel 9 getrennt."),
              std::string::npos)
        << run.Err;
    // Waiting out the write retries (16 time-outs and pauses) alone would take more than 11 s.
    EXPECT_LT(elapsed, 8s);
    const auto doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 2u) << run.Out;
    EXPECT_EQ(doc["results"][0].at("result"), "failed");
    EXPECT_NE(doc["results"][0].at("text").get<std::string>().find("Firmware: "), std::string::npos);
    EXPECT_GE(doc["results"][0].at("statistics").at("failed_commands").get<int>(), 1);
    EXPECT_EQ(doc["results"][1].at("result"), "skipped");
    EXPECT_EQ(doc["results"][1].at("text"), "Nicht begonnen: die Zentrale ist nicht mehr erreichbar.");
}

} // namespace
} // namespace tandrel::tool::testing
