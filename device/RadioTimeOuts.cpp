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
    TTimer& own = Timer(Header, Phase);
    const bool delivery = Phase != TRadioPhase::Reply;
    // A command not measured yet: the station's and the radio's part as the other commands have shown
    // it, its own time-out only for its reply.
    TTimer& t = own.Measured || !delivery ? own : fLink[size_t(Phase)];
    uint64_t wait = delivery ? std::min(FixedMs, kDeliveryWaitMs) : FixedMs;
    TWaitKind kind = TWaitKind::Own;
    if (t.Measured) {
        const double micros =
            t.SmoothedMicros + std::max(kGranularityMicros, kVariationFactor * t.VariationMicros);
        const double ms = std::ceil(micros / 1000.0);
        wait = ms >= double(FixedMs) ? FixedMs : uint64_t(ms);
        kind = wait < fFloorMs ? TWaitKind::Floor : TWaitKind::Learned;
        wait = std::max<uint64_t>(wait, fFloorMs);
        if (fDoublings != 0) {
            wait <<= std::min<uint32_t>(fDoublings, 32);
            kind = TWaitKind::BackedOff;
        }
    }
    // Never above the command's own time-out (which wins also over the floor when it is shorter).
    if (wait >= FixedMs || !t.Measured) {
        wait = std::min<uint64_t>(wait, FixedMs);
        kind = TWaitKind::Own;
    }
    own.LastWaitMs = uint32_t(wait);
    own.LastKind = kind;
    return uint32_t(wait);
}

void TLearnedRadioTimeOuts::PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) {
    if (fRepeating) {
        return; // Karn's rule: maybe the answer to the earlier request
    }
    const double r = double(ElapsedMicros);
    auto sample = [r](TTimer& t) {
        if (!t.Measured) {
            t.Measured = true;
            t.SmoothedMicros = r;
            t.VariationMicros = r / 2;
        } else {
            t.VariationMicros = (1 - kBeta) * t.VariationMicros + kBeta * std::fabs(t.SmoothedMicros - r);
            t.SmoothedMicros = (1 - kAlpha) * t.SmoothedMicros + kAlpha * r;
        }
    };
    sample(Timer(Header, Phase));
    if (Phase != TRadioPhase::Reply) {
        sample(fLink[size_t(Phase)]);
    }
}

void TLearnedRadioTimeOuts::PhaseTimedOut(uint8_t Header, TRadioPhase Phase) {
    TTimer& t = Timer(Header, Phase);
    fExpired.Count[size_t(t.LastKind)] += 1;
    fExpired.Milliseconds[size_t(t.LastKind)] += t.LastWaitMs;
    // Doubled at once: a phase that was lost is waited for no shorter next time, and a handheld that
    // has become slower is waited for long enough after a few doublings (PhaseWaitMs caps each wait at
    // its command's own time-out). 20 doublings reach any time-out from a 1 ms wait.
    fDoublings = std::min<uint32_t>(fDoublings + 1, 20);
}

void TLearnedRadioTimeOuts::CommandAnswered() {
    if (!fRepeating) {
        fDoublings = 0;
    }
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
