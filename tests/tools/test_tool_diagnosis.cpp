// After a failed update the tool names the likely cause when the run's outcome tells it, and the
// command that continues: in the table (a line under it) and in --json (step, cause, hint,
// next_command), for radio loss, a station that went away, a station in its bootloader and a run
// that was refused. A station that another program holds, or that this user may not open, is named
// so by every command that opens it, with the system's reason and what to do.
#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using sim::THandheldState;

struct TDiagnosisCase {
    const char* Name;
    std::function<void(sim::TSimStationConfig&)> Setup;
    std::string Cause;       // the JSON cause
    std::string Step;        // the JSON step ("" for a station's own line)
    std::string Hint;        // part of the hint (in the table's line and in JSON)
    std::string NextCommand; // exactly
    // A station's own line: the firmware version it reported (JSON station_firmware_version); -1: none.
    int StationFirmware = -1;
};

class ToolDiagnosis : public ::testing::TestWithParam<TDiagnosisCase> {};

TEST_P(ToolDiagnosis, NamesTheCauseAndTheNextStep) {
    const TDiagnosisCase& c = GetParam();
    // Each form on a station of its own: one that vanished does not come back.
    auto runOn = [&c](std::vector<std::string> args) {
        TToolBus bus;
        sim::TSimStationConfig config =
            QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)});
        c.Setup(config);
        bus.Add(config);
        args.insert(args.begin(), {"--receive-timeout-cap", "100", "update", "9", "--retries", "0",
                                   "--radio-timeout", "100"});
        return bus.Run(args);
    };
    TToolRun run = runOn({"--json"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1) << run.Out << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    ASSERT_FALSE(doc.at("results").empty()) << run.Out;
    const nlohmann::json& line = doc["results"][0];
    EXPECT_EQ(line.at("cause"), c.Cause) << line.dump(2);
    if (!c.Step.empty()) {
        EXPECT_EQ(line.at("step"), c.Step) << line.dump(2);
    }
    EXPECT_NE(line.at("hint").get<std::string>().find(c.Hint), std::string::npos) << line.dump(2);
    EXPECT_EQ(line.at("next_command"), c.NextCommand) << line.dump(2);
    EXPECT_EQ(line.at("station_firmware_version"),
              c.StationFirmware < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.StationFirmware))
        << line.dump(2);
    EXPECT_EQ(line.at("station_firmware_needed"), 135);

    // The same for people: the line under the table, after the procedure's own text in the row.
    run = runOn({});
    EXPECT_NE(run.Out.find("Wahrscheinliche Ursache: "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(c.Hint), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Weiter mit: " + c.NextCommand), std::string::npos) << run.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ToolDiagnosis,
    ::testing::Values(
        // The handheld's answers to the flash information are lost on the radio ("Die FlashInfo konnte
        // nicht ausgelesen werden ..." alone would not say so); nothing is written yet, so a plain
        // repetition is the next step.
        TDiagnosisCase{"Radio",
                       [](sim::TSimStationConfig& c) {
                           c.Faults.DropReply.Probability = 1.0;
                           c.Faults.DropReply.Header = device::wire::kTDLBL_GetInfo;
                       },
                       "radio", "flash_info", "näher an die Zentrale bringen und ihre Batterien prüfen",
                       "tandrel-tool update 9"},
        // The station is unplugged in the middle of the firmware.
        TDiagnosisCase{"StationGone", [](sim::TSimStationConfig& c) { c.Faults.VanishAfterExchanges = 120; },
                       "station_gone", "firmware", "Die Zentrale wurde während der Aktualisierung getrennt",
                       "tandrel-tool update 9 --resume"},
        // The station runs its bootloader: the batch cannot use it; the next step starts its firmware.
        TDiagnosisCase{"StationInBootloader",
                       [](sim::TSimStationConfig& c) {
                           c.Mode = device::dmBootLoader;
                           c.FirmwareValid = true;
                       },
                       "station_bootloader", "", "Die Zentrale läuft in ihrem Bootloader",
                       "tandrel-tool station start", 140},
        // ... with its firmware marked invalid and no note that it is untouched: a start would be
        // refused, the firmware must be written again.
        TDiagnosisCase{"StationInBootloaderFirmwareInvalid",
                       [](sim::TSimStationConfig& c) {
                           c.Mode = device::dmBootLoader;
                           c.FirmwareValid = false;
                       },
                       "station_firmware_invalid", "", "Die Zentrale läuft in ihrem Bootloader",
                       "tandrel-tool station flash DATEI", 140},
        // A running firmware too old to forward the handheld's commands: the version found and needed.
        TDiagnosisCase{"StationFirmwareOld", [](sim::TSimStationConfig& c) { c.FirmwareVersion = 120; },
                       "station_firmware_old", "",
                       "Die Firmware der Zentrale hat die Version 120, nötig ist 135",
                       "tandrel-tool station flash DATEI", 120}),
    [](const ::testing::TestParamInfo<TDiagnosisCase>& info) { return std::string(info.param.Name); });

// With several stations the next command names the station.
TEST(ToolDiagnosis, NamesTheStationWhenSeveralWereChosen) {
    TToolBus bus;
    sim::TSimStationConfig a =
        QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)});
    a.SerialNumber = 1001;
    a.Faults.VanishAfterExchanges = 120;
    bus.Add(a, "a");
    sim::TSimStationConfig b =
        QuickStation({ProductHandheld(10, THandheldState::Current, THandheldState::Current)});
    b.SerialNumber = 1002;
    bus.Add(b, "b");
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "update", "9", "10", "--station", "1001",
                                  "--station", "1002", "--retries", "0", "--radio-timeout", "100", "--json"});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 2u);
    EXPECT_EQ(doc["results"][0].at("cause"), "station_gone");
    EXPECT_EQ(doc["results"][0].at("next_command"), "tandrel-tool --station 1001 update 9 --resume");
    // A line that went well needs no next step.
    EXPECT_EQ(doc["results"][1].at("next_command"), "");
    EXPECT_EQ(doc["results"][1].at("cause"), "none");
}

// The commands that open a station, each as a person and a script run it.
struct TOpenCommand {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
};

const std::vector<TOpenCommand>& OpenCommands() {
    static const std::vector<TOpenCommand> commands = {
        {"Devices", {"devices"}, 0},
        {"StationInfo", {"station", "info"}, 1},
        {"HandheldState", {"handheld", "9", "state"}, 1},
        {"Update", {"update", "9"}, 1},
        {"DryRun", {"update", "9", "--dry-run"}, 1},
    };
    return commands;
}

// What a station that cannot be opened must read like, for one reason.
struct TOpenReason {
    const char* Name;
    std::string Text;        // part of the message, with the system's reason where it gives one
    std::string Hint;        // part of what to do
    std::string Key;         // "open_error" in JSON
    std::string SystemError; // "system_error" in JSON
};

// Every command names the reason the station could not be opened, and nothing that follows from a
// station the tool never asked (no "Keine Tandrel mit der Adresse 9 ist angemeldet" for a handheld it
// could not look for); in --json one document with the reason as a key.
void ExpectNamedReason(const TOpenReason& reason,
                       const std::function<TToolRun(std::vector<std::string>)>& run,
                       const std::string& path) {
    for (const TOpenCommand& c : OpenCommands()) {
        SCOPED_TRACE(std::string(reason.Name) + "/" + c.Name);
        TToolRun r = run(c.Args);
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
        const std::string both = r.Out + r.Err;
        EXPECT_NE(both.find("Die Zentrale " + path + " " + reason.Text), std::string::npos) << both;
        EXPECT_NE(both.find(reason.Hint), std::string::npos) << both;
        EXPECT_EQ(both.find("mit der Adresse 9"), std::string::npos) << both;

        std::vector<std::string> json = c.Args;
        json.push_back("--json");
        r = run(json);
        EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(r.Out)) << r.Out;
        // The station's entry of the listing, the station's line of an update, or the document itself.
        const nlohmann::json& where = doc.contains("stations") ? doc["stations"][0]
                                      : doc.contains("results") && !doc["results"].empty() ? doc["results"][0]
                                                                                           : doc;
        EXPECT_EQ(where.value("open_error", ""), reason.Key) << doc.dump(2);
        EXPECT_EQ(where.value("system_error", "?"), reason.SystemError) << doc.dump(2);
        if (c.Name == std::string("Update")) {
            EXPECT_EQ(where.value("cause", ""), "station_" + reason.Key) << doc.dump(2);
            EXPECT_NE(where.value("hint", "").find(reason.Hint), std::string::npos) << doc.dump(2);
        }
        if (c.Exit != 0) {
            EXPECT_FALSE(doc.at("errors").empty()) << doc.dump(2);
        }
    }
}

// A second tool updates a handheld at the station while the commands run: the virtual bus serves one
// connection per station, as the wizard or a second tool holds a real one.
TEST(ToolOpenFailure, AStationHeldByAnotherProgramIsNamedBusy) {
    TToolBus bus;
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, THandheldState::Current, THandheldState::Current),
                      ProductHandheld(10, THandheldState::Erased, THandheldState::Erased)});
    config.Latency = sim::TSimLatency{}; // the other tool's update lasts well beyond the commands below
    const std::string path = bus.Add(config).Path();
    TToolProcess other(bus.Args({"update", "10"}));
    ASSERT_TRUE(other.Started());
    ASSERT_TRUE(other.WaitForStderr("Firmware: ", std::chrono::seconds(30)))
        << "the other tool did not begin";
    ExpectNamedReason(
        {"Busy", "ist belegt: ein anderes Programm hat sie geöffnet", "Das Programm beenden, das sie benutzt",
         "busy", ""},
        [&bus](std::vector<std::string> args) { return bus.Run(std::move(args)); }, path);
}

#ifndef _WIN32
// The station's socket takes nobody else, as a hidraw node without the udev rule takes nobody but root:
// the system refuses the tool (run without root's power over files) with EACCES.
TEST(ToolOpenFailure, AStationThisUserMayNotOpenIsNamedSo) {
    TToolBus bus;
    const std::string path =
        bus.Add(QuickStation({ProductHandheld(9, THandheldState::Current, THandheldState::Current)})).Path();
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    bool available = true;
    bus.RunWithoutOverride({"devices"}, available);
    if (!available) {
        GTEST_SKIP() << "no user namespaces here: the tool would open the station as root";
    }
    ExpectNamedReason(
        {"AccessDenied",
         "darf von diesem Benutzer nicht geöffnet werden (Betriebssystem: keine Berechtigung, EACCES)",
         "virtuellen Bus eines anderen Benutzers", "access_denied", "EACCES"},
        [&bus](std::vector<std::string> args) {
            bool ok = true;
            return bus.RunWithoutOverride(std::move(args), ok);
        },
        path);
}
#endif

} // namespace
} // namespace tandrel::tool::testing
