// Full update of an erased handheld against the simulator through the real transport on a private
// virtual bus: (a) with zero latency, wall time and number of exchanges; (b) with the latency model,
// the host's own share: wall time minus the latency the simulator imposed minus the procedure's own
// pauses, relative to that latency.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingView;
using testing::TSimOnBus;

constexpr uint16_t kHandheld = 9;

sim::TSimStationConfig Station(const sim::TSimLatency& latency) {
    sim::TSimStationConfig config;
    config.Latency = latency;
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    config.Handhelds = {h};
    return config;
}

struct TRunFigures {
    bool Success = false;
    double WallSeconds = 0;
    double LatencySeconds = 0; // summed by the simulator
    double PauseSeconds = 0;   // slept by the procedure itself
    double DeviceSeconds = 0;  // spent on the device side: the latency as actually slept + simulation
    uint64_t UsbExchanges = 0;
    uint64_t RadioExchanges = 0;
};

TRunFigures OneUpdate(const sim::TSimLatency& latency) {
    TRunFigures f;
    TSimOnBus bus(Station(latency));
    THostSide host(bus.Directory());
    if (!bus.Ready() || !host.Connect()) {
        return f;
    }
    const auto before = bus.With([](sim::TSimStation& s) {
        return std::array<uint64_t, 3>{s.UsbExchanges(), s.RadioExchanges(), s.LatencyImposedMicros()};
    });
    // The program's pauses, for real, and summed.
    std::chrono::steady_clock::duration paused{};
    TSleepFunction sleep = [&paused, real = RealSleep()](uint32_t ms) {
        const auto t0 = std::chrono::steady_clock::now();
        real(ms);
        paused += std::chrono::steady_clock::now() - t0;
    };
    TRecordingView view;
    TUpdateContainers containers;
    const uint64_t deviceBefore = bus.DeviceBusyMicros();
    const auto t0 = std::chrono::steady_clock::now();
    const bool inTime =
        testing::RunUpdate(host, view, kHandheld, {}, containers, sleep, nullptr, std::chrono::minutes(5));
    const auto wall = std::chrono::steady_clock::now() - t0;
    const auto after = bus.With([](sim::TSimStation& s) {
        return std::array<uint64_t, 3>{s.UsbExchanges(), s.RadioExchanges(), s.LatencyImposedMicros()};
    });
    f.Success = inTime && view.Last() == "success";
    f.WallSeconds = std::chrono::duration<double>(wall).count();
    f.PauseSeconds = std::chrono::duration<double>(paused).count();
    f.UsbExchanges = after[0] - before[0];
    f.RadioExchanges = after[1] - before[1];
    f.LatencySeconds = double(after[2] - before[2]) / 1e6;
    f.DeviceSeconds = double(bus.DeviceBusyMicros() - deviceBefore) / 1e6;
    return f;
}

void Report(benchmark::State& state, const TRunFigures& f) {
    if (!f.Success) {
        state.SkipWithError("the update did not end on the success page");
        return;
    }
    state.SetIterationTime(f.WallSeconds);
    state.counters["usb_exchanges"] = double(f.UsbExchanges);
    state.counters["radio_exchanges"] = double(f.RadioExchanges);
    state.counters["wall_s"] = f.WallSeconds;
    state.counters["pauses_s"] = f.PauseSeconds;
    state.counters["latency_s"] = f.LatencySeconds;
    if (f.LatencySeconds > 0) {
        const double overhead = f.WallSeconds - f.LatencySeconds - f.PauseSeconds;
        state.counters["overhead_s"] = overhead;
        state.counters["overhead_share_pct"] = 100.0 * overhead / f.LatencySeconds;
        // The same with the device side as measured instead of as modelled: what the host alone adds.
        const double hostOnly = f.WallSeconds - f.DeviceSeconds - f.PauseSeconds;
        state.counters["device_s"] = f.DeviceSeconds;
        state.counters["host_only_share_pct"] = 100.0 * hostOnly / f.LatencySeconds;
    }
}

void BM_FullUpdateZeroLatency(benchmark::State& state) {
    for (auto _ : state) {
        Report(state, OneUpdate(sim::TSimLatency::Zero()));
    }
}
BENCHMARK(BM_FullUpdateZeroLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullUpdateLatencyModel(benchmark::State& state) {
    for (auto _ : state) {
        Report(state, OneUpdate(sim::TSimLatency{}));
    }
}
BENCHMARK(BM_FullUpdateLatencyModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tandrel::update

BENCHMARK_MAIN();
