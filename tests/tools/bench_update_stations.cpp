// tandrel-tool update --all on several stations at once, with the simulator's latency model: one
// station with two erased handhelds against four such stations in one invocation (four --station).
// The stations run in threads of their own, so the four should take hardly longer than the one; the
// benchmark reports both wall times and their ratio, and an error when the ratio exceeds 1.2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

constexpr double kMaximumRatio = 1.2;

struct TBatchFigures {
    bool Ok = false;
    std::string Error;
    double WallSeconds = 0;
};

// One invocation of update --all over `stations` stations, each with two erased handhelds.
TBatchFigures UpdateStations(int stations) {
    TBatchFigures f;
    TToolBus bus;
    std::vector<TToolStation*> added;
    std::vector<std::string> args{"update", "--all"};
    for (int i = 0; i < stations; ++i) {
        sim::TSimStationConfig config =
            QuickStation({ProductHandheld(9, sim::THandheldState::Erased, sim::THandheldState::Erased),
                          ProductHandheld(10, sim::THandheldState::Erased, sim::THandheldState::Erased)});
        config.Latency = sim::TSimLatency{}; // USB frames and radio phases take their time
        config.SerialNumber = 2000 + uint32_t(i);
        added.push_back(&bus.Add(config, "s" + std::to_string(i)));
        args.insert(args.end(), {"--station", std::to_string(config.SerialNumber)});
    }
    const auto start = std::chrono::steady_clock::now();
    const TToolRun run = RunTool(bus.Args(args), {}, std::chrono::minutes(5));
    f.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.TimedOut || run.Exit != 0) {
        f.Error = "update ended with " + std::to_string(run.Exit) + ": " + run.Err.substr(0, 400);
        return f;
    }
    for (TToolStation* st : added) {
        const bool equal = st->With([](sim::TSimStation& s) {
            for (uint16_t a : {9, 10}) {
                const auto summary = sim::Summarize(*s.Handheld(a), Product());
                if (!summary.FirmwareEqual || !summary.ResourcesEqual) {
                    return false;
                }
            }
            return true;
        });
        if (!equal) {
            f.Error = "a handheld does not hold the product data afterwards";
            return f;
        }
    }
    f.Ok = true;
    return f;
}

void BM_FourStationsAgainstOne(benchmark::State& state) {
    double oneTotal = 0;
    double fourTotal = 0;
    for (auto _ : state) {
        const TBatchFigures one = UpdateStations(1);
        const TBatchFigures four = UpdateStations(4);
        if (!one.Ok || !four.Ok) {
            state.SkipWithError((one.Ok ? four.Error : one.Error).c_str());
            return;
        }
        state.SetIterationTime(four.WallSeconds);
        oneTotal += one.WallSeconds;
        fourTotal += four.WallSeconds;
    }
    const double n = double(state.iterations());
    const double ratio = fourTotal / oneTotal;
    state.counters["one_station_s"] = oneTotal / n;
    state.counters["four_stations_s"] = fourTotal / n;
    state.counters["ratio"] = ratio;
    if (ratio > kMaximumRatio) {
        state.SkipWithError(
            ("four stations took " + std::to_string(ratio) + " times as long as one").c_str());
    }
}
BENCHMARK(BM_FourStationsAgainstOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace tandrel::tool::testing

BENCHMARK_MAIN();
