// tandrel-tool ended from outside: SIGHUP (a closed terminal, a dropped SSH session) and SIGTERM get
// the clean-up of Ctrl-C; a hard stop that skips the clean-up leaves a note of the station's flags,
// and the next command that opens the station puts them back and says so. Ctrl-C ends the station's
// own reading, checking and erasing at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/SimHandheld.h"
#include "tests/tools/StationTestSupport.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;
namespace fs = std::filesystem;
namespace w = device::wire;

constexpr uint32_t kStationFlags = 0x21;
constexpr uint32_t kRadioFlags = 0x200;

sim::TSimStationConfig Station(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config = QuickStation(std::move(handhelds));
    config.SerialNumber = 100123;
    config.AutoInformFlags = kStationFlags;
    return config;
}

sim::TSimHandheldConfig Erased(uint16_t address) {
    return ProductHandheld(address, THandheldState::Erased, THandheldState::Erased);
}

fs::path NoteFile(const TToolBus& bus) {
    return bus.StateHome() / "tandrel" / "flags-100123.json";
}

// While it lives, children started get the thread sanitizer's thread-leak report switched off (a hard
// stop leaves threads unjoined on purpose).
class TNoThreadLeakReports {
public:
    TNoThreadLeakReports() {
        const char* options = std::getenv("TSAN_OPTIONS");
        fHad = options != nullptr;
        fSaved = fHad ? options : "";
        ::setenv("TSAN_OPTIONS", (fSaved + (fHad ? ":" : "") + "report_thread_leaks=0").c_str(), 1);
    }
    ~TNoThreadLeakReports() {
        if (fHad) {
            ::setenv("TSAN_OPTIONS", fSaved.c_str(), 1);
        } else {
            ::unsetenv("TSAN_OPTIONS");
        }
    }
    TNoThreadLeakReports(const TNoThreadLeakReports&) = delete;
    TNoThreadLeakReports& operator=(const TNoThreadLeakReports&) = delete;

private:
    bool fHad = false;
    std::string fSaved;
};

class ToolSignal : public ::testing::TestWithParam<int> {};

// The signal while the firmware is written: the run unlocks and resets the handheld, restores the
// station's flags (and so leaves no note), and --json still gets its one document.
TEST_P(ToolSignal, CleansUpLikeCtrlC) {
    TToolBus bus;
    sim::TSimStationConfig config = Station({Erased(9), Erased(10)});
    config.Latency = sim::TSimLatency{}; // a run lasts seconds: the signal surely comes while it writes
    TToolStation& st = bus.Add(config);
    TToolProcess tool(bus.Args({"update", "--all", "--json"}));
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitForStderr("[100123/9] Firmware: Schreiben...", 30s));
    EXPECT_TRUE(fs::exists(NoteFile(bus))) << "no note while the flags are changed";
    tool.Signal(GetParam());
    const TToolRun run = tool.Wait(30s);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_NE(run.Err.find("[100123/9] abgebrochen: Die Aktualisierung wurde abgebrochen."),
              std::string::npos)
        << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    EXPECT_EQ(doc.at("exit_status"), 130);
    EXPECT_EQ(doc.at("results").at(0).at("result"), "stopped");
    EXPECT_FALSE(fs::exists(NoteFile(bus)));
    st.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
        const sim::TSimHandheld& h = *s.Handheld(9);
        EXPECT_FALSE(h.Locked(s.Now()));
        EXPECT_EQ(h.ResetCount(), 1u);
        EXPECT_EQ(s.Handheld(10)->TotalCommands(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(HangUpAndTerminate, ToolSignal, ::testing::Values(SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGTERM");
                         });

// A second SIGHUP ends the tool before the clean-up: the flags stay at the radio's value, the note
// keeps the station's own, and --json still finds one document. The next update restores them first,
// says so, and afterwards leaves the station's own value, not the one the hard stop left.
TEST(ToolFlagsNote, HardStopLeavesANoteTheNextCommandRestores) {
    TToolBus bus;
    sim::TSimStationConfig config = Station({Erased(9)});
    // The release of the lock and the reset go unanswered: the clean-up waits out two time-outs and
    // still runs when the second signal comes.
    config.Faults.DropConfirm.AtExchanges = {2};
    config.Faults.DropConfirm.Header = 0xF6;
    config.Faults.DropReply.Probability = 1.0;
    config.Faults.DropReply.Header = 0xF7;
    TToolStation& st = bus.Add(config);
    TToolProcess tool = [&] {
        TNoThreadLeakReports quiet;
        return TToolProcess(bus.Args({"update", "--all", "--json"}));
    }();
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitForStderr("[100123/9] Firmware: Schreiben...", 30s));
    tool.Signal(SIGHUP);
    std::this_thread::sleep_for(300ms);
    tool.Signal(SIGHUP);
    TToolRun run = tool.Wait(30s);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 130) << run.Err;
    const nlohmann::json stopped = nlohmann::json::parse(run.Out);
    EXPECT_EQ(stopped.at("exit_status"), 130);
    EXPECT_FALSE(stopped.at("errors").empty());
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kRadioFlags);
    ASSERT_TRUE(fs::exists(NoteFile(bus)));

    st.With([](sim::TSimStation& s) { s.Faults() = {}; });
    run = bus.Run({"update", "9"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("Die Auto-Inform-Flags der Zentrale 100123 standen nach einem harten Abbruch noch "
                           "auf 0x00000200; ihr ursprünglicher Wert 0x00000021 ist wiederhergestellt."),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(fs::exists(NoteFile(bus)));
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kStationFlags);

    // Restored once: the command after that says nothing about it.
    run = bus.Run({"station", "flags"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err.find("harten Abbruch"), std::string::npos) << run.Err;
}

struct TNoteCase {
    const char* Name;
    std::string Note; // the file's text
    std::vector<std::string> Args;
    uint32_t FlagsAfter;
    bool Restored;
};

class ToolLeftNote : public ::testing::TestWithParam<TNoteCase> {};

// A note found by the commands that open the station; one that is damaged or belongs to another
// station is never written into this one.
TEST_P(ToolLeftNote, IsRestoredByTheCommandThatOpensTheStation) {
    const TNoteCase& c = GetParam();
    TToolBus bus;
    sim::TSimStationConfig config =
        Station({ProductHandheld(9, THandheldState::Current, THandheldState::Current)});
    config.AutoInformFlags = kRadioFlags;
    TToolStation& st = bus.Add(config);
    fs::create_directories(NoteFile(bus).parent_path());
    std::ofstream(NoteFile(bus)) << c.Note;
    const TToolRun run = bus.Run(c.Args);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err.find("ist wiederhergestellt") != std::string::npos, c.Restored) << run.Err;
    EXPECT_EQ(fs::exists(NoteFile(bus)), !c.Restored);
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.AutoInformFlags(); }), c.FlagsAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, ToolLeftNote,
    ::testing::Values(
        TNoteCase{"StationFlags", R"({"station":"100123","flags":33})", {"station", "flags"}, 0x21, true},
        TNoteCase{"Handhelds", R"({"station":"100123","flags":33})", {"handhelds"}, 0x21, true},
        TNoteCase{"Damaged", R"({"station":"100123","fl)", {"station", "flags"}, kRadioFlags, false},
        TNoteCase{
            "OtherStation", R"({"station":"100124","flags":33})", {"station", "flags"}, kRadioFlags, false},
        TNoteCase{"OutOfRange",
                  R"({"station":"100123","flags":4294967296})",
                  {"station", "flags"},
                  kRadioFlags,
                  false}),
    [](const ::testing::TestParamInfo<TNoteCase>& info) { return std::string(info.param.Name); });

// ---- Ctrl-C in the station's own procedures -----------------------------------------------------

// A station in its bootloader with a megabyte of flash in 128 sectors, on a slow USB link: reading,
// checking or erasing all of it takes minutes, so Ctrl-C surely comes in the middle.
constexpr uint32_t kFlashStart = 0x2000;
constexpr uint32_t kSectorSize = 0x2000;
constexpr uint32_t kSectors = 128;

sim::TSimStationConfig LargeBootStation() {
    sim::TSimStationConfig config = QuickStation();
    config.SerialNumber = 100123;
    config.Mode = device::dmBootLoader;
    config.FirmwareValid = false;
    config.Latency = sim::TSimLatency{20000, 0};
    config.Sectors.clear();
    const uint8_t flash =
        device::kSectorFlagEraseable | device::kSectorFlagWriteable | device::kSectorFlagReadable;
    for (uint32_t i = 1; i <= kSectors; ++i) {
        config.Sectors.push_back(
            {static_cast<uint8_t>(i), i, kFlashStart + (i - 1) * kSectorSize, kSectorSize, flash});
    }
    return config;
}

// The station's whole flash: what it holds and what the HEX file for the check says.
Bytes FlashContent() {
    Bytes b(kSectors * kSectorSize);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return b;
}

struct TStopCase {
    const char* Name;
    std::vector<std::string> Args; // "{hex}" stands for the HEX file of the flash's content
    std::string Phase;             // the phase on standard error in which Ctrl-C comes
    std::string Stopped;           // the message after the stop
};

class ToolStationStop : public ::testing::TestWithParam<TStopCase> {};

// Ctrl-C in the middle of reading, checking or erasing the station's flash ends the command within a
// moment (not after the whole flash) with status 130, says in which state the station is, and leaves
// one JSON document; the erase leaves the sectors after the stop as they were.
TEST_P(ToolStationStop, CtrlCEndsTheProcedureAtOnce) {
    const TStopCase& c = GetParam();
    TToolBus bus;
    TToolStation& st = bus.Add(LargeBootStation());
    const Bytes content = FlashContent();
    st.With([&](sim::TSimStation& s) {
        for (uint32_t i = 0; i < kSectors; ++i) {
            ASSERT_TRUE(
                s.LoadStationMemory(kFlashStart + i * kSectorSize,
                                    std::span<const uint8_t>(content).subspan(i * kSectorSize, kSectorSize)));
        }
    });
    const std::string hex = bus.Temp().Write("flash.hex", HexText(kFlashStart, content));
    std::vector<std::string> args{"--json"};
    for (const std::string& a : c.Args) {
        args.push_back(a == "{hex}" ? hex : a);
    }
    TToolProcess tool(bus.Args(args));
    ASSERT_TRUE(tool.Started());
    // Reading the megabyte HEX file takes half a minute under the address sanitizer.
    ASSERT_TRUE(tool.WaitForStderr(c.Phase, 120s)) << "the procedure did not begin";
    std::this_thread::sleep_for(300ms); // well inside it
    const auto signalled = std::chrono::steady_clock::now();
    tool.Signal(SIGINT);
    const TToolRun run = tool.Wait(30s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_FALSE(run.TimedOut) << run.Err;
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_LT(took, 3s) << "the procedure ran on after Ctrl-C";
    EXPECT_NE(run.Err.find(c.Stopped), std::string::npos) << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    EXPECT_EQ(doc.at("exit_status"), 130) << run.Out;
    EXPECT_FALSE(doc.at("errors").empty()) << run.Out;
    st.With([&](sim::TSimStation& s) {
        const uint64_t erases = s.ExchangeCount(w::kHdrSectorErase);
        if (c.Name == std::string("Erase")) {
            EXPECT_GT(erases, 0u);
            EXPECT_LT(erases, kSectors) << "every sector was erased: the stop came too late";
            Bytes last(kSectorSize);
            ASSERT_TRUE(s.ReadStationMemory(kFlashStart + (kSectors - 1) * kSectorSize, last));
            EXPECT_TRUE(std::equal(last.begin(), last.end(), content.end() - kSectorSize));
        } else {
            EXPECT_EQ(erases, 0u);
            EXPECT_EQ(s.ExchangeCount(w::kHdrSectorWrite), 0u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ToolStationStop,
    ::testing::Values(TStopCase{"Read",
                                {"station", "read", "0x2000", std::to_string(kSectors* kSectorSize), "-o",
                                 "/dev/null"},
                                "Lesen von",
                                "Abgebrochen beim Lesen; der Flash der Zentrale ist unverändert."},
                      TStopCase{"Verify",
                                {"station", "verify", "{hex}"},
                                "Prüfen von",
                                "Abgebrochen beim Prüfen; der Flash der Zentrale ist unverändert."},
                      TStopCase{"Erase",
                                {"station", "erase", "--yes"},
                                "Löschen",
                                "Abgebrochen beim Löschen; der Flash der Zentrale ist verändert"}),
    [](const ::testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tandrel::tool::testing
