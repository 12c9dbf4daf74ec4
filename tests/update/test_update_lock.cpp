// The handheld's user-interface lock (50 seconds) over a run that the link makes longer than it: the
// procedure and the simulated handheld share one clock that runs 150 ms ahead with every command and
// by every pause of the procedure, so a run of some nine hundred commands lasts over two minutes for
// both while it takes a few seconds here (no latency, and the host's waits capped at 250 ms). No write may
// reach the handheld once its lock has run out (the simulator counts those), whether the link loses nothing
// or 30 % of the radio phases; a renewal that keeps failing stops the run before the lock runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

#include "device/VSM_Wire.h"
#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/HandheldCommands.h"
#include "update/RadioSession.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingCommands;
using testing::TRecordingView;
using testing::TSimOnBus;
namespace w = device::wire;

constexpr uint16_t kHandheld = 9;
constexpr uint64_t kMsPerCommand = 150;

struct LockCase {
    const char* Name;
    double Loss;
    bool RenewalsRefused; // the station refuses every LockUI request after the first
    unsigned Retries;     // repetitions after a lost phase
    std::string Page;     // how the run ends
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.Name;
}

class LongRun : public ::testing::TestWithParam<LockCase> {};

TEST_P(LongRun, NeverWritesToAHandheldWhoseLockRanOut) {
    const LockCase& c = GetParam();
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.Faults.PhaseLoss = c.Loss;
    config.Faults.Seed = 1;
    if (c.RenewalsRefused) {
        config.Faults.NakAck.Header = w::kTDLBL_LockUI;
        for (uint64_t n = 2; n < 200; ++n) {
            config.Faults.NakAck.AtExchanges.insert(n);
        }
    }
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    config.Handhelds = {h};
    TSimOnBus bus(config);
    ASSERT_TRUE(bus.Ready());
    THostSide host(bus.Directory());
    ASSERT_TRUE(host.Connect());

    std::atomic<uint64_t> nowMs{1000};
    bus.With([&](sim::TSimStation& s) {
        s.SetClock([&nowMs] { return nowMs.load() * 1000; });
        return 0;
    });
    host.Device().SetReceiveTimeOutCap(250);
    TRadioOptions radioOptions;
    radioOptions.Retries = c.Retries;
    TRadioSession radio(host.Device(), radioOptions);
    TRecordingCommands recorder(radio);
    recorder.After = [&](const TRecordingCommands::TCall&) { nowMs += kMsPerCommand; };
    TRecordingView view;
    TUpdateContainers containers;
    TUpdateOptions options;
    uint32_t renewals = 0;
    const bool inTime = testing::RunUpdate(
        host, view, kHandheld, options, containers, [&](uint32_t ms) { nowMs += ms; }, &recorder,
        std::chrono::minutes(3), nullptr, [&](const TUpdateProcedure& p) { renewals = p.LockRenewals(); },
        nullptr, [&nowMs] { return nowMs.load(); });
    ASSERT_TRUE(inTime);
    EXPECT_EQ(view.Last(), c.Page);
    const uint64_t writes = recorder.CallsOf('P').size() + recorder.CallsOf('E').size();
    std::printf("%s: %llu s on the shared clock, %u renewals, %llu erase and write calls\n", c.Name,
                (unsigned long long)(nowMs.load() / 1000), renewals, (unsigned long long)writes);
    EXPECT_GT(writes, 0u);
    bus.With([&](sim::TSimStation& s) {
        EXPECT_EQ(s.Handheld(kHandheld)->WritesAfterLockRanOut(), 0u);
        return 0;
    });
    if (c.RenewalsRefused) {
        EXPECT_EQ(renewals, 0u);
    } else {
        // A renewal at least every 25 s of the run's writing.
        EXPECT_GE(renewals, 2u);
        EXPECT_GT(nowMs.load(), 2 * 50'000u) << "the run is meant to outlast the lock twice";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongRun,
    ::testing::Values(LockCase{"Lossless", 0.0, false, kDefaultRetries, "success"},
                      // At 30 % a phase, four repetitions leave one command in eight failing (the flash
                      // information is not tried again by the procedure): ten leave one in seventy.
                      LockCase{"ThirtyPercentLoss", 0.3, false, 10, "success"},
                      // The lock cannot be renewed: the run stops while the first one still holds.
                      LockCase{"RenewalRefused", 0.0, true, kDefaultRetries,
                               std::string("failure ") + kProgrammingModeText}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tandrel::update
