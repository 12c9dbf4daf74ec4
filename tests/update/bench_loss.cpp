// One full update of an erased handheld over a lossy radio, as tandrel-tool makes it with its defaults
// (repetitions after a lost phase, learned phase waits), against the simulator with its latency model
// and the commands' real time-outs and pauses. Each loss rate runs with five seeds; the counters give
// the mean wall time and its ratio to the lossless update measured the same way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RadioSession.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingView;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;
constexpr uint64_t kSeeds[] = {1, 2, 3, 4, 5};

struct TFigures {
    bool Success = false;
    double WallSeconds = 0;
    TUpdateReport Report;
};

TFigures OneUpdate(double loss, uint64_t seed) {
    TFigures f;
    sim::TSimStationConfig config;
    config.Faults.PhaseLoss = loss;
    config.Faults.Seed = seed;
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    config.Handhelds = {h};
    TSimOnBus bus(config);
    THostSide host(bus.Directory());
    if (!bus.Ready() || !host.Connect()) {
        return f;
    }
    TRecordingView view;
    TUpdateContainers containers;
    TRadioSession radio(host.Device(), TRadioOptions{});
    TUpdateOptions options;
    radio.Apply(options);
    const auto t0 = std::chrono::steady_clock::now();
    const bool inTime = testing::RunUpdate(host, view, kHandheld, options, containers, RealSleep(), &radio,
                                           std::chrono::minutes(10), nullptr,
                                           [&](const TUpdateProcedure& p) { f.Report = radio.Report(p); });
    f.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.Success = inTime && view.Last() == "success";
    return f;
}

// Mean wall time over the seeds of one loss rate (cached: the lossless figure is the reference of
// the others).
std::map<int, double>& MeanWall() {
    static std::map<int, double> means;
    return means;
}

void BM_LossyUpdate(benchmark::State& state) {
    const int percent = int(state.range(0));
    for (auto _ : state) {
        double wall = 0;
        uint64_t exchanges = 0, lost = 0, repeated = 0;
        for (uint64_t seed : kSeeds) {
            const TFigures f = OneUpdate(percent / 100.0, seed);
            if (!f.Success) {
                state.SkipWithError("an update did not end on the success page");
                return;
            }
            wall += f.WallSeconds;
            exchanges += f.Report.RadioExchanges;
            lost += f.Report.WaitsExpired;
            repeated += f.Report.CommandsRepeated;
        }
        const double n = double(std::size(kSeeds));
        const double mean = wall / n;
        MeanWall()[percent] = mean;
        state.SetIterationTime(mean);
        state.counters["wall_s"] = mean;
        state.counters["radio_exchanges"] = double(exchanges) / n;
        state.counters["waits_expired"] = double(lost) / n;
        state.counters["repeated"] = double(repeated) / n;
        const auto lossless = MeanWall().find(0);
        if (lossless != MeanWall().end() && lossless->second > 0) {
            state.counters["ratio_to_lossless"] = mean / lossless->second;
        }
    }
}
// The lossless update first: the others are measured against it.
BENCHMARK(BM_LossyUpdate)
    ->Arg(0)
    ->Arg(1)
    ->Arg(5)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tandrel::update

BENCHMARK_MAIN();
