#include "device/RadioTimeOuts.h"

#include <algorithm>
#include <cmath>

namespace tandrel::device {

namespace {

// The clock granularity of the receive loop (milliseconds): the least a variation term adds.
constexpr double kGranularityMicros = 1000.0;
constexpr double kAlpha = 1.0 / 8; // gain of the smoothed round trip
constexpr double kBeta = 1.0 / 4;  // gain of its variation
constexpr double kVariationFactor = 4;

} // namespace

uint32_t TLearnedRadioTimeOuts::PhaseWaitMs(uint8_t Header, TRadioPhase Phase, uint32_t FixedMs) {
    TTimer& t = Timer(Header, Phase);
    uint32_t wait = FixedMs;
    if (t.BackedOffMs != 0) {
        wait = t.BackedOffMs;
    } else if (t.Measured) {
        const double micros =
            t.SmoothedMicros + std::max(kGranularityMicros, kVariationFactor * t.VariationMicros);
        const double ms = std::ceil(micros / 1000.0);
        wait = ms >= double(FixedMs) ? FixedMs : uint32_t(ms);
    }
    // Never below the floor, never above the command's own time-out (which wins when it is shorter).
    wait = std::min(std::max(wait, fFloorMs), FixedMs);
    t.LastWaitMs = wait;
    return wait;
}

void TLearnedRadioTimeOuts::PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) {
    TTimer& t = Timer(Header, Phase);
    const double r = double(ElapsedMicros);
    if (!t.Measured) {
        t.Measured = true;
        t.SmoothedMicros = r;
        t.VariationMicros = r / 2;
    } else {
        t.VariationMicros = (1 - kBeta) * t.VariationMicros + kBeta * std::fabs(t.SmoothedMicros - r);
        t.SmoothedMicros = (1 - kAlpha) * t.SmoothedMicros + kAlpha * r;
    }
    t.BackedOffMs = 0;
    t.Misses = 0;
}

void TLearnedRadioTimeOuts::PhaseTimedOut(uint8_t Header, TRadioPhase Phase) {
    TTimer& t = Timer(Header, Phase);
    if (!t.Measured) {
        return; // it waited the command's own time-out already; there is nothing longer to try
    }
    // On a radio that loses phases at random, one time-out is most likely a loss and the learned wait
    // is right; a second one in a row is taken as a sign that the phase has become slower, and from
    // then on each doubles the wait that just ran out (PhaseWaitMs caps it at the command's time-out).
    if (++t.Misses < 2) {
        return;
    }
    const uint64_t doubled = uint64_t(std::max<uint32_t>(t.LastWaitMs, 1)) * 2;
    t.BackedOffMs = uint32_t(std::min<uint64_t>(doubled, UINT32_MAX));
}

std::optional<TLearnedRadioTimeOuts::TEstimate> TLearnedRadioTimeOuts::Estimate(uint8_t Header,
                                                                                TRadioPhase Phase) const {
    const TTimer& t = fTimers[size_t(Header) * kRadioPhaseCount + size_t(Phase)];
    if (!t.Measured) {
        return std::nullopt;
    }
    return TEstimate{t.SmoothedMicros, t.VariationMicros};
}

} // namespace tandrel::device
