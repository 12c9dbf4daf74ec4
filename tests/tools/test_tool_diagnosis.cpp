// After a failed update the tool names the likely cause when the run's outcome tells it, and the
// command that continues: in the table (a line under it) and in --json (step, cause, hint,
// next_command), for radio loss, a station that went away, a station in its bootloader and a run
// that was refused.
#include <gtest/gtest.h>

#include <functional>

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
                       "tandrel-tool station start"}),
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

} // namespace
} // namespace tandrel::tool::testing
