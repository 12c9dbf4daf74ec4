// A handheld that turns slow for a while mid-run, without losing anything: every radio phase takes
// 4 ms, then from exchange 300 on 250 or 500 ms (the two ends of a slow handheld's range, well inside
// the one second that most commands allow a phase) for as many exchanges as fill the time a handheld
// may stay silent before it is given up, and half as much again: waits that grew too slowly, or
// repetitions queued behind the slow answers, would have it given up within that stretch. Driven as
// tandrel-tool drives it with its defaults (repetitions, learned waits with their back-off) against
// the simulator on a private bus with the real time-outs, the update must succeed in its first run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>

#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RadioSession.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingView;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;

// Radio exchanges (two phases each) of phaseMs that last the give-up time and a half.
uint64_t StretchExchanges(uint64_t phaseMs) {
    return (kDefaultGiveUpAfterMs * 3 / 2 + 2 * phaseMs - 1) / (2 * phaseMs);
}

class SlowHandheld : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SlowHandheld, IsWaitedForLongEnoughInTheFirstRun) {
    sim::TSimStationConfig config;
    config.Latency.RadioPhaseMicros = 4000;
    config.Faults.Slowdowns.push_back({300, StretchExchanges(GetParam()), GetParam() * 1000});
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    config.Handhelds = {h};
    TSimOnBus bus(config);
    ASSERT_TRUE(bus.Ready());
    THostSide host(bus.Directory());
    ASSERT_TRUE(host.Connect());

    TRecordingView view;
    TUpdateContainers containers;
    TUpdateReport report;
    const auto start = std::chrono::steady_clock::now();
    {
        TRadioSession radio(host.Device(), TRadioOptions{});
        TUpdateOptions options;
        radio.Apply(options);
        const bool inTime = testing::RunUpdate(host, view, kHandheld, options, containers, RealSleep(),
                                               &radio, std::chrono::minutes(5), nullptr,
                                               [&](const TUpdateProcedure& p) { report = radio.Report(p); });
        EXPECT_TRUE(inTime);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("slowed to %llu ms a phase for %llu exchanges: %s in %.1f s, %llu exchanges, %llu waits "
                "expired, %llu late answers, %llu repeated\n",
                (unsigned long long)GetParam(), (unsigned long long)StretchExchanges(GetParam()),
                view.Last().c_str(), seconds, (unsigned long long)report.RadioExchanges,
                (unsigned long long)report.WaitsExpired, (unsigned long long)report.LateAnswers,
                (unsigned long long)report.CommandsRepeated);
    EXPECT_EQ(view.Last(), "success");
    EXPECT_EQ(bus.With([](sim::TSimStation& s) { return s.LostPhases().Total(); }), 0u) << "nothing was lost";
    // Every wait that ran out was a wait too short for a slow answer, not a loss: the answers came.
    EXPECT_GT(report.WaitsExpired, 0u);
    EXPECT_GT(report.LateAnswers, 0u);
}

INSTANTIATE_TEST_SUITE_P(PhaseMilliseconds, SlowHandheld, ::testing::Values(250, 500),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

} // namespace
} // namespace tandrel::update
