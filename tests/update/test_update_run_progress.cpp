// The whole run's percentage and the time left: the meter on a clock of the test's, and whole runs
// against the simulator whose pages read back wrong (so a page is written again and the region's
// position goes back) or whose handheld loses its power (so the run fails).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RunProgress.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;

// Two regions of two sectors each: 10 + 30 and 5 + 5 exchanges.
std::vector<TRegionPlan> TwoRegions() {
    TRegionPlan a;
    a.Plan.Writes = 40;
    a.Sectors = {10, 30};
    TRegionPlan b;
    b.Plan.Writes = 10;
    b.Sectors = {5, 5};
    return {a, b};
}

TEST(RunProgress, WeighsSectorsByTheirExchangesAndEstimatesFromTheRate) {
    uint64_t now = 1000;
    TRunProgressMeter m([&] { return now; });
    EXPECT_FALSE(m.Active());
    m.Begin(PlanFrame(true), TwoRegions()); // 6 before, 50 in the regions, 2 after: 58
    ASSERT_TRUE(m.Active());
    m.RegionBegins();
    // Half of the first sector (10 exchanges): 6 + 5 of 58.
    EXPECT_EQ(m.RegionAt(8192, 2048).Percent, 18);
    // The whole first sector, half of the second: 6 + 10 + 15.
    now += 3000;
    const TRunProgress mid = m.RegionAt(8192, 6144);
    EXPECT_EQ(mid.Percent, 53);
    // 25 exchanges since the first region: too few for a time (it comes from 40 on).
    EXPECT_FALSE(mid.RemainingMs);
    // A page written again moves the region's position back: the percentage stays.
    EXPECT_EQ(m.RegionAt(8192, 4096).Percent, 53);
    EXPECT_EQ(m.RegionDone().Percent, 79); // 46 of 58
    m.RegionBegins();
    now += 1000;
    const TRunProgress late = m.RegionAt(8192, 4096); // 51 done, 45 since the first region, in 4 s
    EXPECT_EQ(late.Percent, 87);
    ASSERT_TRUE(late.RemainingMs);
    EXPECT_EQ(*late.RemainingMs, 4000u * 7u / 45u);
    // Everything programmed: still short of 100 until the run has succeeded.
    EXPECT_EQ(m.RegionDone().Percent, 96);
    EXPECT_EQ(m.RegionAt(8192, 8192).Percent, 96);
    EXPECT_EQ(m.Succeeded().Percent, 100);
}

// Records the overall percentages of a run.
class TProgressView final : public testing::TRecordingView {
public:
    void ShowRunProgress(const TRunProgress& progress) override {
        std::lock_guard lock(fMutex);
        fPercents.push_back(progress.Percent);
    }
    std::vector<int> Percents() const {
        std::lock_guard lock(fMutex);
        return fPercents;
    }

private:
    mutable std::mutex fMutex;
    std::vector<int> fPercents;
};

TEST(RunProgress, NeverBackwardsAndHundredOnlyOnSuccess) {
    struct TCase {
        const char* Name;
        bool CorruptPage;
        bool PowerLoss;
        bool Succeeds;
    };
    const TCase cases[] = {
        {"a page that reads back wrong is written again", true, false, true},
        {"the handheld loses its power half-way", false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::TSimStationConfig config;
        config.Latency = sim::TSimLatency::Zero();
        sim::TSimHandheldConfig h;
        h.NetworkAddress = kHandheld;
        h.TotalSize = 128 * 1024;
        h.ResourceOffset = 0x10000;
        config.Handhelds = {h};
        if (c.CorruptPage) {
            config.Faults.CorruptPages.push_back({kHandheld, 0x3000 + 0x500, 2});
        }
        if (c.PowerLoss) {
            config.Faults.PowerLosses.push_back({kHandheld, 500, 0});
        }
        TSimOnBus bus(config);
        THostSide host(bus.Directory());
        ASSERT_TRUE(bus.Ready() && host.Connect());
        TProgressView view;
        TUpdateContainers containers;
        TUpdateOptions options;
        ASSERT_TRUE(testing::RunUpdate(host, view, kHandheld, options, containers, [](uint32_t) {}));
        EXPECT_EQ(view.Last() == "success", c.Succeeds) << view.Last();
        const std::vector<int> p = view.Percents();
        ASSERT_GT(p.size(), 100u);
        for (size_t i = 1; i < p.size(); ++i) {
            ASSERT_GE(p[i], p[i - 1]) << "at " << i;
        }
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            ASSERT_LT(p[i], 100) << "at " << i;
        }
        EXPECT_EQ(p.back() == 100, c.Succeeds);
        if (!c.Succeeds) {
            EXPECT_GT(p.back(), 0); // it had come some way before the power went
        }
    }
}

} // namespace
} // namespace tandrel::update
