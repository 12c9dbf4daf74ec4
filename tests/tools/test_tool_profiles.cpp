// tandrel-tool update against handhelds as varied as real ones (the simulator's named profiles: an
// instant one, an erase answered after 150 ms, a verify after 60 ms on a 50 ms link, every command
// after 400 ms, a 50 ms link), with the tool's defaults. Each handheld's resource area is erased, so a
// run erases, writes, checks and verifies a few sectors with every command of the update.
//
// Compared with the same handheld under fixed one-second waits (--radio-timeout 1000, which wait for
// every phase as long as the commands allow): the first run succeeds, a wait runs out at most once for
// each command the handheld works on (the simulator's own count of requests by command: each wait that
// ran out costs one more), no other request is added, and no write reaches a handheld whose lock has
// run out. The time is compared generously here (the tests run on loaded, sanitized
// and emulated machines); bench_loss gives the ratios themselves.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "sim/SimProfiles.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;
namespace w = device::wire;

constexpr uint16_t kHandheld = 9;
// Every command an update sends to the handheld.
constexpr std::array<uint8_t, 10> kCommands = {
    w::kTDLBL_GetInfo,      w::kTDLBL_GetData,     w::kTDL_TestVersion,   w::kTDL_ReadMACAddr,
    w::kTDLBL_LockUI,       w::kTDLBL_EraseSector, w::kTDLBL_SectorEmpty, w::kTDLBL_PutData,
    w::kTDLBL_VerifySector, w::kTDLBL_ResetCPU};

sim::TSimStationConfig ProfileStation(const sim::TSimHandheldProfile& profile, double loss) {
    sim::TSimHandheldConfig h = ProductHandheld(kHandheld, THandheldState::Current, THandheldState::Erased);
    profile.ApplyTo(h);
    sim::TSimStationConfig config = QuickStation({h});
    config.Latency = sim::TSimLatency{}; // a USB report 1 ms, a radio phase 3 ms unless the profile says
    config.Faults.PhaseLoss = loss;
    config.Faults.Seed = 1;
    return config;
}

struct TProfileRun {
    TToolRun Tool;
    nlohmann::json Line;
    std::array<uint64_t, kCommands.size()> Requests{}; // by command, as the station took them
    uint64_t WritesAfterLock = 0;
    bool FlashComplete = false;
};

TProfileRun Update(const sim::TSimHandheldProfile& profile, double loss,
                   const std::vector<std::string>& options) {
    TToolBus bus;
    TToolStation& station = bus.Add(ProfileStation(profile, loss));
    TProfileRun r;
    std::vector<std::string> args = {"update", "9", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    r.Tool = RunTool(bus.Args(args), {}, 300s);
    const auto doc = nlohmann::json::parse(r.Tool.Out, nullptr, false);
    if (!doc.is_discarded() && doc.contains("results") && doc["results"].size() == 1) {
        r.Line = doc["results"][0];
    }
    station.With([&](sim::TSimStation& s) {
        for (size_t i = 0; i < kCommands.size(); ++i) {
            r.Requests[i] = s.RadioExchangeCount(kCommands[i]);
        }
        const sim::TSimHandheld& h = *s.Handheld(kHandheld);
        r.WritesAfterLock = h.WritesAfterLockRanOut();
        const sim::THandheldSummary summary = sim::Summarize(h, Product());
        r.FlashComplete =
            summary.FirmwareEqual && summary.ResourcesEqual &&
            summary.FirmwareBlock == sim::MakeFirmwareControlBlock(sim::kProductFirmwareVersion) &&
            summary.ResourceBlock == sim::MakeResourceControlBlock(sim::kProductResourceVersion);
        return 0;
    });
    return r;
}

double Seconds(const TProfileRun& r) {
    return r.Line.at("statistics").at("seconds").get<double>();
}

class ToolHandheldProfile : public ::testing::TestWithParam<std::string> {
protected:
    const sim::TSimHandheldProfile& Profile() const { return *sim::FindHandheldProfile(GetParam()); }
};

TEST_P(ToolHandheldProfile, UpdatesInTheFirstRunWithNoMoreRequestsThanFixedWaits) {
    const TProfileRun fixed = Update(Profile(), 0.0, {"--radio-timeout", "1000"});
    ASSERT_TRUE(fixed.Line.is_object()) << fixed.Tool.Out << fixed.Tool.Err;
    ASSERT_EQ(fixed.Line.at("result"), "done") << fixed.Tool.Err;
    const TProfileRun learned = Update(Profile(), 0.0, {});
    ASSERT_TRUE(learned.Line.is_object()) << learned.Tool.Out << learned.Tool.Err;
    std::printf("%s: fixed waits %.1f s, learned %.1f s, %s\n", GetParam().c_str(), Seconds(fixed),
                Seconds(learned), learned.Line.at("statistics").dump().c_str());
    ASSERT_EQ(learned.Line.at("result"), "done") << learned.Tool.Err;
    EXPECT_EQ(learned.Tool.Exit, 0);
    EXPECT_TRUE(learned.FlashComplete);
    // Every wait that ran out costs exactly one more request than the fixed waits sent, and nothing
    // else differs: with none run out (the rule on an idle machine for the instant handheld) the run
    // sends exactly the requests of the fixed waits. A command the handheld works on has a wait run
    // out once at most; the waits of the others are short, and a loaded machine may let one run out.
    uint64_t extra = 0;
    for (size_t i = 0; i < kCommands.size(); ++i) {
        const uint8_t header = kCommands[i];
        EXPECT_GE(learned.Requests[i], fixed.Requests[i]) << "command " << std::hex << int(header);
        extra += learned.Requests[i] - fixed.Requests[i];
        if (Profile().WorkMicros.count(header) != 0) {
            EXPECT_LE(learned.Requests[i], fixed.Requests[i] + 1)
                << "command " << std::hex << int(header) << ": a wait ran out more than once";
        }
    }
    EXPECT_EQ(extra, learned.Line.at("statistics").at("waits_expired").get<uint64_t>());
    // Generous: the learned waits are never longer than the fixed ones, and each wait that ran out
    // costs at most about a second; the tight ratio is bench_loss's.
    EXPECT_LE(Seconds(learned), 1.5 * Seconds(fixed) + 2.0);
    EXPECT_EQ(fixed.WritesAfterLock, 0u);
    EXPECT_EQ(learned.WritesAfterLock, 0u);
}

TEST_P(ToolHandheldProfile, UpdatesInTheFirstRunAtFivePercentLoss) {
    const TProfileRun lossy = Update(Profile(), 0.05, {});
    ASSERT_TRUE(lossy.Line.is_object()) << lossy.Tool.Out << lossy.Tool.Err;
    std::printf("%s at 5 %%: %s\n", GetParam().c_str(), lossy.Line.at("statistics").dump().c_str());
    EXPECT_EQ(lossy.Line.at("result"), "done") << lossy.Tool.Err;
    EXPECT_TRUE(lossy.FlashComplete);
    EXPECT_EQ(lossy.WritesAfterLock, 0u);
}

std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    for (const sim::TSimHandheldProfile& p : sim::HandheldProfiles()) {
        names.emplace_back(p.Name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ToolHandheldProfile, ::testing::ValuesIn(ProfileNames()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace tandrel::tool::testing
