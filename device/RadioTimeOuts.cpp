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
    TWaitKind kind = TWaitKind::Own;
    if (t.BackedOffMs != 0) {
        wait = t.BackedOffMs;
        kind = TWaitKind::BackedOff;
    } else if (t.Measured) {
        const double micros =
            t.SmoothedMicros + std::max(kGranularityMicros, kVariationFactor * t.VariationMicros);
        const double ms = std::ceil(micros / 1000.0);
        wait = ms >= double(FixedMs) ? FixedMs : uint32_t(ms);
        kind = wait < fFloorMs ? TWaitKind::Floor : TWaitKind::Learned;
    }
    // Never below the floor, never above the command's own time-out (which wins when it is shorter).
    wait = std::min(std::max(wait, fFloorMs), FixedMs);
    if (wait == FixedMs) {
        kind = TWaitKind::Own;
    }
    t.LastWaitMs = wait;
    t.LastKind = kind;
    return wait;
}

void TLearnedRadioTimeOuts::PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) {
    if (fRepeating) {
        return; // Karn's rule: maybe the answer to the earlier request; the back-off stays
    }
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
}

void TLearnedRadioTimeOuts::PhaseTimedOut(uint8_t Header, TRadioPhase Phase) {
    TTimer& t = Timer(Header, Phase);
    fExpired.Count[size_t(t.LastKind)] += 1;
    fExpired.Milliseconds[size_t(t.LastKind)] += t.LastWaitMs;
    if (!t.Measured && t.BackedOffMs == 0) {
        return; // it waited the command's own time-out already; there is nothing longer to try
    }
    // Doubled at once: a phase that was lost is waited for no shorter next time, and one that has
    // become slower is waited for long enough after a few doublings (PhaseWaitMs caps it at the
    // command's own time-out).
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
