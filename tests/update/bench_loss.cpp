// One full update of an erased handheld over a lossy radio, as tandrel-tool makes it with its defaults
// (repetitions after a lost phase, learned phase waits with their back-off), against the simulator with
// the commands' real time-outs and pauses, on two links: every radio phase 4 ms, and the latency model
// (3 ms a radio phase); 1 ms a USB report on both. Each loss rate runs with five seeds; the counters
// give the mean wall time, its ratio to the lossless update on the same link, and where the time of the
// lost phases went: the waits that ran out (by what chose them: the floor, the learned round trip, the
// back-off, a command's own time-out) and the procedure's pauses after failed calls.
//
// Then the simulator's handheld profiles (sim/SimProfiles.h: an erase after 150 ms, a verify after
// 60 ms on a 50 ms link, every command after 400 ms, a 50 ms link, and the instant one), each on a
// handheld whose firmware is current and whose resources are erased (a few sectors with every command
// of the update, so that the slow ones take a minute rather than five): the lossless update with
// fixed one-second waits (the longest the commands allow, so no wait runs out), the same with the
// learned waits (ratio_to_fixed), and 5 and 10 % loss with three seeds (ratio_to_lossless).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <utility>

#include "device/RadioTimeOuts.h"
#include "sim/ProductData.h"
#include "sim/SimProfiles.h"
#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RadioSession.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingView;
using testing::TSimOnBus;
using TWaitKind = device::TLearnedRadioTimeOuts::TWaitKind;

constexpr uint16_t kHandheld = 9;
constexpr uint64_t kSeeds[] = {1, 2, 3, 4, 5};

enum TLink : int { kFourMs = 0, kLatencyModel = 1 };

struct TFigures {
    bool Success = false;
    double WallSeconds = 0;
    TUpdateReport Report;
    device::TLearnedRadioTimeOuts::TExpiredWaits Expired;
    uint64_t PauseMs = 0; // the procedure's pauses (500 ms after a failed erase or write call)
};

TFigures OneUpdate(double loss, uint64_t seed, TLink link, const sim::TSimHandheldConfig& handheld = {},
                   uint32_t fixedWaitMs = 0) {
    TFigures f;
    sim::TSimStationConfig config;
    if (link == kFourMs) {
        config.Latency.RadioPhaseMicros = 4000;
    }
    config.Faults.PhaseLoss = loss;
    config.Faults.Seed = seed;
    sim::TSimHandheldConfig h = handheld;
    h.NetworkAddress = kHandheld;
    config.Handhelds = {h};
    TSimOnBus bus(config);
    THostSide host(bus.Directory());
    if (!bus.Ready() || !host.Connect()) {
        return f;
    }
    TRecordingView view;
    TUpdateContainers containers;
    TRadioOptions radioOptions;
    radioOptions.RadioTimeOutMs = fixedWaitMs;
    TRadioSession radio(host.Device(), radioOptions);
    TUpdateOptions options;
    radio.Apply(options);
    const TSleepFunction real = RealSleep();
    auto sleep = [&](uint32_t ms) {
        f.PauseMs += ms;
        real(ms);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const bool inTime = testing::RunUpdate(host, view, kHandheld, options, containers, sleep, &radio,
                                           std::chrono::minutes(10), nullptr,
                                           [&](const TUpdateProcedure& p) { f.Report = radio.Report(p); });
    f.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.Success = inTime && view.Last() == "success" && bus.With([](sim::TSimStation& s) {
        return s.Handheld(kHandheld)->WritesAfterLockRanOut();
    }) == 0;
    if (radio.LearnedTimeOuts() != nullptr) {
        f.Expired = radio.LearnedTimeOuts()->ExpiredWaits();
    }
    return f;
}

// Mean wall time over the seeds of one link and loss rate (the lossless figure is the reference).
std::map<std::pair<int, int>, double>& MeanWall() {
    static std::map<std::pair<int, int>, double> means;
    return means;
}

void BM_LossyUpdate(benchmark::State& state) {
    const TLink link = TLink(state.range(0));
    const int percent = int(state.range(1));
    for (auto _ : state) {
        double wall = 0, exchanges = 0, expired = 0, late = 0, repeated = 0, pauses = 0;
        double expiredMs[device::TLearnedRadioTimeOuts::kWaitKinds] = {};
        double expiredCount[device::TLearnedRadioTimeOuts::kWaitKinds] = {};
        for (uint64_t seed : kSeeds) {
            const TFigures f = OneUpdate(percent / 100.0, seed, link);
            if (!f.Success) {
                state.SkipWithError("an update did not end on the success page");
                return;
            }
            wall += f.WallSeconds;
            exchanges += double(f.Report.RadioExchanges);
            expired += double(f.Report.WaitsExpired);
            late += double(f.Report.LateAnswers);
            repeated += double(f.Report.CommandsRepeated);
            pauses += double(f.PauseMs) / 1000.0;
            for (int k = 0; k < device::TLearnedRadioTimeOuts::kWaitKinds; ++k) {
                expiredMs[k] += double(f.Expired.Milliseconds[size_t(k)]) / 1000.0;
                expiredCount[k] += double(f.Expired.Count[size_t(k)]);
            }
        }
        const double n = double(std::size(kSeeds));
        const double mean = wall / n;
        MeanWall()[{int(link), percent}] = mean;
        state.SetIterationTime(mean);
        state.counters["wall_s"] = mean;
        state.counters["radio_exchanges"] = exchanges / n;
        state.counters["waits_expired"] = expired / n;
        state.counters["late_answers"] = late / n;
        state.counters["repeated"] = repeated / n;
        state.counters["pauses_s"] = pauses / n;
        state.counters["expired_floor_s"] = expiredMs[size_t(TWaitKind::Floor)] / n;
        state.counters["expired_learned_s"] = expiredMs[size_t(TWaitKind::Learned)] / n;
        state.counters["expired_backoff_s"] = expiredMs[size_t(TWaitKind::BackedOff)] / n;
        state.counters["expired_own_s"] = expiredMs[size_t(TWaitKind::Own)] / n;
        state.counters["expired_floor_n"] = expiredCount[size_t(TWaitKind::Floor)] / n;
        state.counters["expired_backoff_n"] = expiredCount[size_t(TWaitKind::BackedOff)] / n;
        state.counters["expired_own_n"] = expiredCount[size_t(TWaitKind::Own)] / n;
        const auto lossless = MeanWall().find({int(link), 0});
        if (lossless != MeanWall().end() && lossless->second > 0) {
            state.counters["ratio_to_lossless"] = mean / lossless->second;
        }
    }
}
// On each link the lossless update first: the others are measured against it.
BENCHMARK(BM_LossyUpdate)
    ->ArgNames({"link", "loss"})
    ->Args({kFourMs, 0})
    ->Args({kFourMs, 1})
    ->Args({kFourMs, 5})
    ->Args({kFourMs, 10})
    ->Args({kLatencyModel, 0})
    ->Args({kLatencyModel, 5})
    ->Args({kLatencyModel, 10})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A handheld of the profile with current firmware and erased resources.
sim::TSimHandheldConfig ProfileHandheld(int profile) {
    static const sim::TProductData product = [] {
        sim::TProductData data;
        std::string error;
        (void)sim::LoadEmbeddedProductData(data, error);
        return data;
    }();
    sim::TSimHandheldConfig h;
    h.InitialFlash = sim::MakeHandheldFlash(sim::THandheldState::Current, sim::THandheldState::Erased,
                                            product, h.TotalSize, h.ResourceOffset);
    sim::HandheldProfiles()[size_t(profile)].ApplyTo(h);
    return h;
}

// The mean wall time of a profile's lossless update with the learned waits (the reference of its
// lossy ones) and with fixed one-second waits.
std::map<int, double>& ProfileLossless() {
    static std::map<int, double> means;
    return means;
}
std::map<int, double>& ProfileFixed() {
    static std::map<int, double> means;
    return means;
}

constexpr uint64_t kProfileSeeds[] = {1, 2, 3};
constexpr int kFixedWaits = -1; // the "loss" argument of the fixed-wait run

void BM_ProfileUpdate(benchmark::State& state) {
    const int profile = int(state.range(0));
    const int percent = int(state.range(1));
    state.SetLabel(sim::HandheldProfiles()[size_t(profile)].Name);
    for (auto _ : state) {
        const bool fixed = percent == kFixedWaits;
        const size_t seeds = percent > 0 ? std::size(kProfileSeeds) : 1;
        double wall = 0, exchanges = 0, expired = 0, late = 0, repeated = 0;
        for (size_t i = 0; i < seeds; ++i) {
            const TFigures f = OneUpdate(fixed ? 0.0 : percent / 100.0, kProfileSeeds[i], kLatencyModel,
                                         ProfileHandheld(profile), fixed ? 1000 : 0);
            if (!f.Success) {
                state.SkipWithError(
                    "an update did not succeed in its first run, or wrote after the lock ran out");
                return;
            }
            wall += f.WallSeconds;
            exchanges += double(f.Report.RadioExchanges);
            expired += double(f.Report.WaitsExpired);
            late += double(f.Report.LateAnswers);
            repeated += double(f.Report.CommandsRepeated);
        }
        const double n = double(seeds);
        const double mean = wall / n;
        state.SetIterationTime(mean);
        state.counters["wall_s"] = mean;
        state.counters["radio_exchanges"] = exchanges / n;
        state.counters["waits_expired"] = expired / n;
        state.counters["late_answers"] = late / n;
        state.counters["repeated"] = repeated / n;
        if (fixed) {
            ProfileFixed()[profile] = mean;
        } else if (percent == 0) {
            ProfileLossless()[profile] = mean;
            if (const auto f = ProfileFixed().find(profile); f != ProfileFixed().end() && f->second > 0) {
                state.counters["ratio_to_fixed"] = mean / f->second;
            }
        } else if (const auto l = ProfileLossless().find(profile);
                   l != ProfileLossless().end() && l->second > 0) {
            state.counters["ratio_to_lossless"] = mean / l->second;
        }
    }
}

void ProfileArgs(benchmark::internal::Benchmark* b) {
    for (int p = 0; p < int(sim::HandheldProfiles().size()); ++p) {
        for (int percent : {kFixedWaits, 0, 5, 10}) {
            b->Args({p, percent});
        }
    }
}
// Per profile the fixed waits first, then the lossless learned run: the others are measured against them.
BENCHMARK(BM_ProfileUpdate)
    ->ArgNames({"profile", "loss"})
    ->Apply(ProfileArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tandrel::update

BENCHMARK_MAIN();
