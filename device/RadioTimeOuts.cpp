#include "device/RadioTimeOuts.h"

#include <algorithm>
#include <cmath>

#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace {

// The clock granularity of the receive loop (milliseconds): the least a variation term adds.
constexpr double kGranularityMicros = 1000.0;
constexpr double kAlpha = 1.0 / 8; // gain of the smoothed round trip
constexpr double kBeta = 1.0 / 4;  // gain of its variation
constexpr double kVariationFactor = 4;
// The link's recent peak sinks a sixteenth of the way to the smoothed round trip with every answer,
// and no wait is shorter than one and a half times it.
constexpr double kPeakDecay = 1.0 / 16;
constexpr double kPeakMargin = 1.5;

} // namespace

uint32_t TLearnedRadioTimeOuts::PhaseWaitMs(uint8_t Header, TRadioPhase Phase, uint32_t FixedMs) {
    TTimer& own = Timer(Header, Phase);
    const uint32_t deliveryMs = std::min(FixedMs, kDeliveryWaitMs);
    fPhaseOpen = true;
    auto handOut = [&own](uint64_t wait, uint64_t base, TWaitKind kind) {
        own.LastWaitMs = uint32_t(wait);
        own.LastBaseWaitMs = uint32_t(base);
        own.LastKind = kind;
        return uint32_t(wait);
    };
    if (Phase == TRadioPhase::Acknowledgement) {
        // A new exchange begins. The acknowledgement is the station's own, sent on USB when it takes
        // the request in; the radio does not lose it. One that has not come means a station still
        // busy with earlier requests (it serves one at a time), and a repetition would only queue
        // another request behind them, each costing the station a whole exchange: so its wait is not
        // learned short, and it is not doubled either.
        fExchangeInTime = true;
        return handOut(deliveryMs, deliveryMs, TWaitKind::Own);
    }
    const bool delivery = Phase == TRadioPhase::Confirmation;
    // The longest this phase is waited for when nothing shortens it.
    const uint32_t ownMs = delivery ? deliveryMs : FixedMs;
    // The command's last try: a phase that runs out now fails it, however fast the handheld was until
    // now. So every wait has grown to the command's own time-out before the command can fail on it.
    if (fFinalTry) {
        return handOut(ownMs, ownMs, TWaitKind::Own);
    }
    const TTimer& link = fLink;
    // A command not measured yet: its confirmation as the other commands' have shown it, its own
    // time-out only for its reply.
    const TTimer& t = own.Measured || !delivery ? own : link;
    auto learnedMs = [](const TTimer& timer) {
        return std::ceil(
            (timer.SmoothedMicros + std::max(kGranularityMicros, kVariationFactor * timer.VariationMicros)) /
            1000.0);
    };
    // The radio's part is the same for every command: no confirmation or reply comes sooner than the
    // link's confirmations have been seen to take. So a handheld that has become slow, once measured by
    // one command, is waited for long enough by all the others too.
    const double linkMs =
        link.Measured ? std::max(learnedMs(link), std::ceil(kPeakMargin * link.PeakMicros / 1000.0)) : 0.0;
    double ms = 0;
    uint64_t cap = ownMs;
    if (t.Measured) {
        ms = std::max(learnedMs(t), linkMs);
        cap = FixedMs;
    } else if (!delivery && link.Measured && FixedMs <= kDeliveryWaitMs && Header != wire::kTDLBL_ResetCPU) {
        // The first reply of one of the handheld's quick commands, once the link has confirmed others:
        // the radio's part is known, and kFirstReplyWaitMs leaves the handheld plenty for a query, a
        // lock, a write or an erase request on most handhelds, so that a lost first reply does not
        // cost the whole second. It is never shorter than the longest reply this handheld has lately
        // given to any command: one that works a while on every command is waited for as long by the
        // commands it has not yet answered. A reply that still takes longer costs one wait, which
        // then grows like every other (the back-off), and what it showed holds for the next one. The
        // restart keeps its own time-out: it is sent once only (update/RetryingCommands.cpp).
        ms =
            std::max({double(kFirstReplyWaitMs), linkMs, std::ceil(kPeakMargin * fReplyPeakMicros / 1000.0)});
    } else {
        ms = ownMs;
    }
    // Never shorter than this handheld has been seen to need for the phase: an answer that came late,
    // or that answered a repetition, came at least that long after its own request.
    ms = std::max(ms, std::ceil(kPeakMargin * own.NeededMicros / 1000.0));
    if (ms >= double(cap)) {
        return handOut(cap, cap, TWaitKind::Own);
    }
    uint64_t wait = uint64_t(ms);
    TWaitKind kind = wait < fFloorMs ? TWaitKind::Floor : TWaitKind::Learned;
    wait = std::max<uint64_t>(wait, fFloorMs);
    const uint64_t base = std::min<uint64_t>(wait, cap);
    if (fDoublings != 0) {
        wait <<= std::min<uint32_t>(fDoublings, 32);
        kind = TWaitKind::BackedOff;
    }
    // Never above the command's own time-out (which wins also over the floor when it is shorter).
    if (wait >= cap) {
        return handOut(cap, base, TWaitKind::Own);
    }
    return handOut(wait, base, kind);
}

void TLearnedRadioTimeOuts::PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) {
    fPhaseOpen = false;
    TTimer& own = Timer(Header, Phase);
    if (ElapsedMicros > uint64_t(own.LastBaseWaitMs) * 1000) {
        fExchangeInTime = false; // answered, but only thanks to the back-off
    }
    const double r = double(ElapsedMicros);
    if (fRepeating) {
        // Karn's rule: maybe the answer to the earlier request, so no round trip. But whichever request
        // it answers, it came at least this long after it: the handheld needs no less.
        own.NeededMicros = std::max(own.NeededMicros, r);
        if (Phase == TRadioPhase::Reply) {
            fReplyPeakMicros = std::max(fReplyPeakMicros, r);
        }
        return;
    }
    auto sample = [r](TTimer& t) {
        if (!t.Measured) {
            t.Measured = true;
            t.SmoothedMicros = r;
            t.VariationMicros = r / 2;
            t.PeakMicros = r;
        } else {
            t.VariationMicros = (1 - kBeta) * t.VariationMicros + kBeta * std::fabs(t.SmoothedMicros - r);
            t.SmoothedMicros = (1 - kAlpha) * t.SmoothedMicros + kAlpha * r;
            t.PeakMicros = std::max(r, t.PeakMicros - (t.PeakMicros - t.SmoothedMicros) * kPeakDecay);
        }
    };
    sample(own);
    // A round trip of its own now tells what the phase needs.
    own.NeededMicros = 0;
    if (Phase == TRadioPhase::Confirmation) {
        sample(fLink);
    } else if (Phase == TRadioPhase::Reply) {
        fReplyPeakMicros = std::max(r, fReplyPeakMicros - (fReplyPeakMicros - r) * kPeakDecay);
    }
}

uint32_t TLearnedRadioTimeOuts::ConfirmationOrReplyWaitMs(uint8_t Header, uint32_t ConfirmationWaitMs,
                                                          uint32_t FixedMs) {
    // The last try waits the command's own time-out already; and no confirmation is waited for longer
    // than the command allows a phase, so a handheld gone silent is given up as soon as before.
    if (fFinalTry) {
        return ConfirmationWaitMs;
    }
    // The reply's own wait is handed out again when its phase begins.
    const uint64_t reply = PhaseWaitMs(Header, TRadioPhase::Reply, FixedMs);
    return uint32_t(std::min<uint64_t>(uint64_t(ConfirmationWaitMs) + reply,
                                       std::max<uint64_t>(ConfirmationWaitMs, FixedMs)));
}

void TLearnedRadioTimeOuts::LateAnswerMeasured(uint8_t Header, TRadioPhase Phase, uint64_t AtLeastMicros) {
    if (Phase == TRadioPhase::Acknowledgement) {
        return; // always waited for in full
    }
    TTimer& own = Timer(Header, Phase);
    own.NeededMicros = std::max(own.NeededMicros, double(AtLeastMicros));
    if (Phase == TRadioPhase::Reply) {
        fReplyPeakMicros = std::max(fReplyPeakMicros, double(AtLeastMicros));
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
    fPhaseOpen = false;
    fExchangeInTime = false;
}

void TLearnedRadioTimeOuts::AnswerCameLate() {
    // The answer of a request whose wait ran out came after all: that wait was too short, whatever
    // answered the repetitions since. The back-off now ends only with a command sent once.
    fLateSinceBackOff = true;
    if (fDoublings == 0) {
        fDoublings = 1;
    }
}

void TLearnedRadioTimeOuts::CommandAnswered(bool Repeated) {
    // Karn's rule: the answers to a command sent once are its own, so its waits were long enough.
    // The answers to a repetition may be the late ones of the request before it, so they prove that
    // only when nothing else says the link got slow: every phase came within the wait it would have
    // had without the back-off, and no answer of an earlier request has come late since the time-out.
    // Then the request before was lost, not answered late, and the next command need not wait longer.
    // (A phase still open is one whose answer came inside another phase's wait, as a reply that came
    // before its lost confirmation: its time is unknown.)
    if (!Repeated || (fExchangeInTime && !fPhaseOpen && !fLateSinceBackOff)) {
        fDoublings = 0;
        fLateSinceBackOff = false;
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
