// handheld ADDRESS link and update --check-link as a user runs them: the verdict and the exit status on
// a good and on a hopeless link, what the check leaves on the handheld (nothing: the simulator counts
// every command), and the link's verdict in the summary of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "sim/SimHandheld.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;
namespace w = device::wire;

// A lost phase of a command's first exchange waits the command's own time-out: capped here (hidden
// test setting) so that a hopeless link is judged in seconds.
const std::vector<std::string> kCap = {"--receive-timeout-cap", "250"};

// Nothing was written, erased, locked or restarted, and the station's own flags are back.
void ExpectUntouched(TToolStation& station) {
    station.With([](sim::TSimStation& s) {
        for (uint8_t header :
             {w::kTDLBL_PutData, w::kTDLBL_EraseSector, w::kTDLBL_LockUI, w::kTDLBL_ResetCPU}) {
            EXPECT_EQ(s.RadioExchangeCount(header), 0u) << int(header);
        }
        for (uint8_t b : s.Handheld(9)->Flash()) {
            ASSERT_EQ(b, 0xFF);
        }
        EXPECT_EQ(s.AutoInformFlags(), 0u);
    });
}

struct TLinkCase {
    const char* Name;
    double Loss;
    std::vector<std::string> Args;
    int Exit;
    std::string Verdict{};  // the JSON's link verdict ("" when the output is no link check)
    std::string ErrHolds{}; // part of standard error ("" for none)
};

class ToolLink : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(ToolLink, VerdictExitAndNothingWritten) {
    const TLinkCase& c = GetParam();
    TToolBus bus;
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, THandheldState::Erased, THandheldState::Erased)});
    config.Faults.PhaseLoss = c.Loss;
    TToolStation& station = bus.Add(config);
    std::vector<std::string> args = kCap;
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TToolRun r = RunTool(bus.Args(args), {}, 60s);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Exit, c.Exit) << r.Out << r.Err;
    if (!c.ErrHolds.empty()) {
        EXPECT_NE(r.Err.find(c.ErrHolds), std::string::npos) << r.Err;
    }
    const auto doc = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.Out;
    if (!c.Verdict.empty()) {
        EXPECT_EQ(doc.at("link"), c.Verdict) << r.Out;
        EXPECT_EQ(doc.at("exchanges").get<uint64_t>() + 0,
                  doc.at("answered").get<uint64_t>() + doc.at("not_delivered").get<uint64_t>() +
                      doc.at("no_confirmation").get<uint64_t>() + doc.at("no_reply").get<uint64_t>());
    }
    ExpectUntouched(station);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolLink,
    ::testing::Values(TLinkCase{.Name = "GoodLink",
                                .Loss = 0.0,
                                .Args = {"--json", "handheld", "9", "link", "--count", "20"},
                                .Exit = 0,
                                .Verdict = "good",
                                .ErrHolds = ""},
                      TLinkCase{.Name = "HopelessLink",
                                .Loss = 0.9,
                                .Args = {"--json", "handheld", "9", "link", "--count", "6"},
                                .Exit = 1,
                                .Verdict = "poor",
                                .ErrHolds = "zu schwach"}),
    [](const ::testing::TestParamInfo<TLinkCase>& info) { return std::string(info.param.Name); });

// update --check-link on a hopeless link starts nothing: the line is skipped, names the handheld and
// why, and carries the check's figures; the exit status says the update did not happen.
TEST(ToolLinkUpdate, HopelessLinkIsNotStarted) {
    TToolBus bus;
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, THandheldState::Erased, THandheldState::Erased)});
    config.Faults.PhaseLoss = 0.9;
    TToolStation& station = bus.Add(config);
    std::vector<std::string> args = kCap;
    // A handheld silent for two seconds is given up: the check ends there.
    for (const char* a : {"--json", "update", "9", "--check-link", "--give-up-after", "2"}) {
        args.push_back(a);
    }
    const TToolRun r = RunTool(bus.Args(args), {}, 60s);
    EXPECT_EQ(r.Exit, 1) << r.Err;
    const auto doc = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.Out << r.Err;
    ExpectUntouched(station);
    const auto& line = doc.at("results").at(0);
    EXPECT_EQ(line.at("result"), "skipped");
    EXPECT_NE(line.at("text").get<std::string>().find("Tandrel 9 ist zu schwach"), std::string::npos);
    EXPECT_EQ(line.at("statistics").at("link_check").at("link"), "poor");
}

// After a run on a clean link the summary's line carries the verdict: good, nothing lost. The line log
// (standard error to a pipe) carries the run's percentage on its phases, rising to 99 at most: the
// 100 of success is the result line's.
TEST(ToolLinkUpdate, RunCarriesItsVerdictAndTheLogItsProgress) {
    TToolBus bus;
    bus.Add(QuickStation({ProductHandheld(9, THandheldState::Erased, THandheldState::Erased)}));
    const TToolRun r = RunTool(bus.Args({"--json", "update", "9"}), {}, 60s);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    const auto doc = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    const auto& link = doc.at("results").at(0).at("link");
    EXPECT_EQ(link.at("verdict"), "good");
    EXPECT_EQ(link.at("loss_share"), 0.0);

    std::vector<int> percents;
    const std::regex overall("gesamt ([0-9]+) %");
    for (auto it = std::sregex_iterator(r.Err.begin(), r.Err.end(), overall); it != std::sregex_iterator();
         ++it) {
        percents.push_back(std::stoi((*it)[1]));
    }
    ASSERT_GT(percents.size(), 20u) << r.Err;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << r.Err;
    EXPECT_GE(percents.back(), 90);
    EXPECT_LE(percents.back(), 99);
}

} // namespace
} // namespace tandrel::tool::testing
