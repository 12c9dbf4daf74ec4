// The station's firmware-valid flag through tandrel-tool's station commands, against the simulator: a
// failed download never leaves part of an image marked valid, a smaller image leaves the rest of the
// flash erased (and verify checks it), an erased station does not start, a Ctrl-C at each step of a
// flash ends in the state the message names, the hint's way through the bootloader ends with the old
// firmware running, and the handheld's image is refused before anything is sent. Each case ends with
// the simulator's mode, valid flag and flash checked.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/tools/StationTestSupport.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

namespace w = device::wire;
using namespace std::chrono_literals;
using nlohmann::json;

struct TState {
    device::TDeviceMode Mode;
    bool Valid;
    uint32_t Version;
};

TState StateOf(TToolStation& st) {
    return st.With([](sim::TSimStation& s) {
        return TState{s.Mode(), s.FirmwareValid(), s.FirmwareVersion()};
    });
}

uint64_t Count(TToolStation& st, uint8_t header) {
    return st.With([header](sim::TSimStation& s) { return s.ExchangeCount(header); });
}

// A bootloader that still calls its firmware valid.
sim::TSimStationConfig BootValidStation() {
    sim::TSimStationConfig c = QuickStation();
    c.Mode = device::dmBootLoader;
    c.FirmwareValid = true;
    return c;
}

// The old firmware: version 140 in sector 1 and a part in sector 3, which a 9000-byte image (sectors 1
// and 2) does not use.
const Bytes kOldFirmware = Application(140, 300);
void LoadOldFirmware(TToolStation& st) {
    st.With([](sim::TSimStation& s) {
        return s.LoadStationMemory(0x2000, kOldFirmware) && s.LoadStationMemory(0x6000, Bytes{1, 2, 3, 4});
    });
}
Bytes OldMemory() {
    Bytes all = ExpectedMemory(kOldFirmware);
    std::copy_n(Bytes{1, 2, 3, 4}.begin(), 4, all.begin() + 0x4000);
    return all;
}

// ---- the flag's order ----------------------------------------------------------------------------

// A bootloader with a valid flag is erased and written only after the flag was cleared: a download
// that fails half-way leaves a station that does not start the part it holds.
TEST(ToolStationFlag, FailedDownloadFromABootloaderWithAValidFlagEndsInvalid) {
    TToolBus bus;
    sim::TSimBusServer::TOptions options = Restarting();
    std::atomic<int> writes{0};
    options.Patch = [&writes](sim::Report& r) {
        // The station stops answering writes after the 40th: the host's write times out.
        return !(r.size() > 2 && r[2] == w::kHdrSectorWrite && ++writes > 40);
    };
    TToolStation& st = bus.Add(BootValidStation(), options);
    LoadOldFirmware(st);
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(152)));

    const TToolRun run = bus.Run({"--receive-timeout-cap", "200", "station", "flash", file, "--yes"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("Fehler beim Schreiben auf Sektor 1"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("der Flash der Zentrale ist verändert und ihre Firmware als ungültig markiert"),
              std::string::npos)
        << run.Err;
    const TState state = StateOf(st);
    EXPECT_EQ(state.Mode, device::dmBootLoader);
    EXPECT_FALSE(state.Valid);
    EXPECT_EQ(Count(st, w::kHdrFinish), 0u);
    EXPECT_EQ(Count(st, w::kHdrReset), 1u); // the flag's clearing, before the first erase
    EXPECT_NE(StationMemory(st), OldMemory());
}

// A 9 KB image and then a 3 KB one: the second leaves sector 2 (and the old part in sector 3) erased,
// verify calls that equal, and a byte left in an unused sector is named by verify.
TEST(ToolStationFlag, ASmallerImageLeavesTheRestErasedAndVerifyChecksIt) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());
    LoadOldFirmware(st);
    const Bytes large = Application(151, 9000), small = Application(152, 3000);
    const std::string largeFile = bus.Temp().Write("large.hex", HexText(0x2000, large));
    const std::string smallFile = bus.Temp().Write("small.hex", HexText(0x2000, small));

    TToolRun run = bus.Run({"station", "flash", largeFile, "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(StationMemory(st), ExpectedMemory(large));
    run = bus.Run({"station", "flash", smallFile, "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(StationMemory(st), ExpectedMemory(small));
    const TState state = StateOf(st);
    EXPECT_EQ(state.Mode, device::dmProgram);
    EXPECT_TRUE(state.Valid);
    EXPECT_EQ(state.Version, 152u);

    // verify of the running station: into the bootloader and back.
    run = bus.Run({"station", "verify", smallFile, "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("equal"), true);
    EXPECT_EQ(StateOf(st).Mode, device::dmProgram);
    EXPECT_TRUE(StateOf(st).Valid);

    st.With([](sim::TSimStation& s) { return s.LoadStationMemory(0x4100, Bytes{0x42}); });
    run = bus.Run({"station", "verify", smallFile, "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Der Sektor 2 ist nicht gelöscht (Adresse=0x00004100, Gelesen=0x42)"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("stimmt nicht mit " + smallFile + " überein"), std::string::npos) << run.Err;
    EXPECT_EQ(StateOf(st).Mode, device::dmProgram); // the untouched firmware runs again
    EXPECT_TRUE(StateOf(st).Valid);
}

// A sector the station does not let anyone read fails the verify, but it is not a flash that holds
// other bytes: the verify names the sector and does not claim that the flash differs from the file.
TEST(ToolStationFlag, VerifyOfAnUnreadableSectorDoesNotCallTheFlashDifferent) {
    TToolBus bus;
    sim::TSimStationConfig config = BootValidStation();
    config.Sectors[1].Capabilities &= uint8_t(~device::kSectorFlagReadable); // sector 2, from 0x4000
    TToolStation& st = bus.Add(config, Restarting());
    // The station holds the image: sector 1 compares equal, then sector 2 cannot be read.
    const Bytes image = Application(151, 9000);
    ASSERT_TRUE(st.With([&image](sim::TSimStation& s) {
        return s.LoadStationMemory(0x2000, Bytes(image.begin(), image.begin() + 0x2000));
    }));
    const std::string file = bus.Temp().Write("large.hex", HexText(0x2000, image));

    const TToolRun run = bus.Run({"station", "verify", file, "--yes"});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_NE(run.Err.find("Der Sektor 2 kann nicht gelesen werden"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("stimmt nicht mit"), std::string::npos) << run.Err;
    EXPECT_EQ(Count(st, w::kHdrSectorWrite), 0u);
}

// Erased, the station's firmware is invalid, and start refuses it without sending a start.
TEST(ToolStationFlag, EraseLeavesTheFirmwareInvalidAndStartRefusesIt) {
    TToolBus bus;
    TToolStation& st = bus.Add(BootValidStation(), Restarting());
    LoadOldFirmware(st);

    TToolRun run = bus.Run({"station", "erase", "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("erased_sectors"), 2);
    EXPECT_EQ(StationMemory(st), ExpectedMemory({}));
    EXPECT_FALSE(StateOf(st).Valid);

    run = bus.Run({"station", "start", "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("ist als ungültig markiert"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("'station flash'"), std::string::npos) << run.Err;
    EXPECT_EQ(Count(st, w::kHdrStart), 0u);
    EXPECT_EQ(StateOf(st).Mode, device::dmBootLoader);
}

// ---- a stop at each step ------------------------------------------------------------------------

struct TStopCase {
    const char* Name;
    uint8_t Header; // Ctrl-C goes to the tool when the station answers this the first time
    device::TDeviceMode Mode;
    bool Valid;
    uint32_t Version;
    const char* Message;
    enum { Old, New, OldButSector3Erased } Memory;
};

class ToolStationStop : public ::testing::TestWithParam<TStopCase> {};

TEST_P(ToolStationStop, EndsInTheStateTheMessageNames) {
    if (!TToolProcess::CanSignal()) {
        GTEST_SKIP() << "no Ctrl-C can be sent to the tool here";
    }
    const TStopCase& c = GetParam();
    TToolBus bus;
    // The station holds its answer back until the test has sent the Ctrl-C: the stop is there when the
    // tool reads the answer.
    std::atomic<bool> seen{false}, sent{false};
    sim::TSimBusServer::TOptions options = Restarting();
    options.Patch = [&](sim::Report& r) {
        if (r.size() > 2 && r[2] == c.Header && !seen.exchange(true)) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!sent.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return true;
    };
    TToolStation& st = bus.Add(ProgramStation(), options);
    LoadOldFirmware(st);
    const Bytes image = Application(152);
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, image));

    TToolProcess process(bus.Args({"station", "flash", file, "--yes"}));
    ASSERT_TRUE(process.Started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!seen.load() && std::chrono::steady_clock::now() < deadline) {
        process.WaitForStderr("\x01", 10ms); // reads the tool's output meanwhile
    }
    if (seen.load()) {
        process.Signal(SIGINT);
    }
    sent.store(true);
    const TToolRun run = process.Wait(60s);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_TRUE(seen.load());
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    const TState state = StateOf(st);
    EXPECT_EQ(state.Mode, c.Mode);
    EXPECT_EQ(state.Valid, c.Valid);
    EXPECT_EQ(state.Version, c.Version);
    Bytes expected = c.Memory == TStopCase::New ? ExpectedMemory(image) : OldMemory();
    if (c.Memory == TStopCase::OldButSector3Erased) {
        std::fill_n(expected.begin() + 0x4000, 0x2000, 0xFF);
    }
    EXPECT_EQ(StationMemory(st), expected);
    EXPECT_EQ(Count(st, w::kHdrStart) > 0, c.Mode == device::dmProgram);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ToolStationStop,
    ::testing::Values(
        TStopCase{
            "AtTheResetIntoTheBootloader", w::kHdrReset, device::dmProgram, true, 140,
            "Abgebrochen nach dem Neustart in den Bootloader; der Flash der Zentrale ist unverändert. Die "
            "Zentrale läuft wieder mit ihrer bisherigen Firmware (Version 140).",
            TStopCase::Old},
        TStopCase{"WhileTheMapIsRead", w::kHdrSectorInfo, device::dmProgram, true, 140,
                  "Abgebrochen vor dem Schreiben; der Flash der Zentrale ist unverändert. Die Zentrale läuft "
                  "wieder mit ihrer bisherigen Firmware (Version 140).",
                  TStopCase::Old},
        TStopCase{
            "WhileUnusedSectorsAreErased", w::kHdrSectorErase, device::dmBootLoader, false, 140,
            "Abgebrochen nach dem Löschen, vor dem Schreiben; der Flash der Zentrale ist verändert und ihre "
            "Firmware als ungültig markiert",
            TStopCase::OldButSector3Erased},
        TStopCase{
            "WhileWriting", w::kHdrSectorWrite, device::dmBootLoader, false, 140,
            "Abgebrochen nach dem Schreiben, vor der Prüfung; das Abbild ist nicht geprüft; der Flash der "
            "Zentrale ist verändert und ihre Firmware als ungültig markiert",
            TStopCase::New},
        TStopCase{"WhileVerifying", w::kHdrSectorRead, device::dmBootLoader, true, 152,
                  "Abgebrochen vor dem Start; die neue Firmware ist vollständig geschrieben, geprüft und als "
                  "gültig markiert, die Zentrale bleibt in ihrem Bootloader. 'station start' startet sie.",
                  TStopCase::New}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- the way back --------------------------------------------------------------------------------

// The hint's path: reset --clear-firmware, then sectors in the bootloader, then start, which makes the
// untouched firmware valid again (asking first) and starts it.
TEST(ToolStationWayBack, ClearedThenReadThenStartedRunsTheOldFirmware) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());
    LoadOldFirmware(st);

    TToolRun run = bus.Run({"station", "reset", "--clear-firmware", "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(StateOf(st).Mode, device::dmBootLoader);
    EXPECT_FALSE(StateOf(st).Valid);

    run = bus.Run({"station", "sectors"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("EEPROM  0x00010000"), std::string::npos) << run.Out;

    run = bus.Run({"station", "start"}); // no terminal, no --yes: it asks, and so refuses
    EXPECT_EQ(run.Exit, 2);
    EXPECT_NE(run.Err.find("seit dem Neustart in den Bootloader unverändert"), std::string::npos) << run.Err;
    EXPECT_FALSE(StateOf(st).Valid);

    run = bus.Run({"station", "start", "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("mode"), "program");
    const TState state = StateOf(st);
    EXPECT_EQ(state.Mode, device::dmProgram);
    EXPECT_TRUE(state.Valid);
    EXPECT_EQ(state.Version, 140u);
    EXPECT_EQ(StationMemory(st), OldMemory());
    EXPECT_EQ(Count(st, w::kHdrSectorErase) + Count(st, w::kHdrSectorWrite), 0u);

    // Once started, the note is gone: a later clearing and an erase leave nothing to make valid.
    ASSERT_EQ(bus.Run({"station", "reset", "--clear-firmware", "--yes"}).Exit, 0);
    ASSERT_EQ(bus.Run({"station", "erase", "--yes"}).Exit, 0);
    run = bus.Run({"station", "start", "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_FALSE(StateOf(st).Valid);
}

// Reading commands on a running station go into the bootloader and bring the firmware back in the
// same run.
TEST(ToolStationWayBack, ReadOnARunningStationEndsWithItsFirmwareRunning) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());
    LoadOldFirmware(st);
    const TToolRun run = bus.Run({"station", "read", "0x2000", "8", "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("data"), "56534D468C000000");
    const TState state = StateOf(st);
    EXPECT_EQ(state.Mode, device::dmProgram);
    EXPECT_TRUE(state.Valid);
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.Reenumerations(); }), 2u);
    EXPECT_EQ(StationMemory(st), OldMemory());
}

// ---- the image before the station ----------------------------------------------------------------

// The handheld's image starts at 0: refused before any station is opened, and nothing is sent.
TEST(ToolStationImage, TheHandheldsImageIsRefusedWithNothingSent) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());
    const std::string file = bus.Temp().Write("handheld.hex", HexText(0x0000, Application(1, 2048)));
    const TToolRun run = bus.Run({"station", "flash", file, "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("hat Daten ab der Adresse 0x00000000, unterhalb der Firmware jeder Zentrale (ab "
                           "0x00002000); sie ist wohl die Firmware der Tandrel. An die Zentrale wurde nichts "
                           "gesendet."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.UsbExchanges(); }), 0u);
    EXPECT_EQ(StateOf(st).Mode, device::dmProgram);
    EXPECT_TRUE(StateOf(st).Valid);
}

// An image with data in the EEPROM sector says so in the question (here unanswered: nothing changes).
TEST(ToolStationImage, TheQuestionNamesTheEEPromSector) {
    TToolBus bus;
    sim::TSimStationConfig config = BootStation();
    TToolStation& st = bus.Add(config, Restarting());
    const std::string file = bus.Temp().Write("eeprom.hex", HexText(0x2000, Application(152, 64)) +
                                                                HexText(0x10000, {1, 2, 3, 4}));
    const TToolRun run = bus.Run({"station", "flash", file});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_NE(run.Err.find("Das Abbild beschreibt auch den EEPROM-Sektor der Zentrale (0x00010000 bis "
                           "0x000103FF), in dem ihre Einstellungen liegen."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return Changes(s); }), 0u);
}

} // namespace
} // namespace tandrel::tool::testing
