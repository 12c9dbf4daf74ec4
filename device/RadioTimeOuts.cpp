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
    if (Phase == TRadioPhase::Acknowledgement) {
        // A new exchange begins. The acknowledgement is the station's own, sent on USB when it takes
        // the request in; the radio does not lose it. One that has not come means a station still
        // busy with earlier requests (it serves one at a time), and a repetition would only queue
        // another request behind them, each costing the station a whole exchange: so its wait is not
        // learned short, and it is not doubled either.
        fExchangeInTime = true;
        own.LastWaitMs = own.LastBaseWaitMs = deliveryMs;
        own.LastKind = TWaitKind::Own;
        return deliveryMs;
    }
    const bool delivery = Phase == TRadioPhase::Confirmation;
    TTimer& link = fLink;
    // A command not measured yet: its confirmation as the other commands' have shown it, its own
    // time-out only for its reply.
    TTimer& t = own.Measured || !delivery ? own : link;
    uint64_t wait = delivery ? deliveryMs : FixedMs;
    // The first reply of one of the handheld's quick commands (own time-out a second at most), once
    // the link has confirmed others: the radio's part is known, and kFirstReplyWaitMs leaves the
    // handheld plenty for its own work on a query, a lock, a write or an erase request, so that a
    // lost first reply does not cost the whole second. A reply that takes longer only costs a
    // repetition, and is learned from the next command sent once. A command the handheld is given
    // longer for keeps its own time-out, and so does the restart: it is sent once only
    // (update/RetryingCommands.cpp), so its reply is waited for as long as the command allows.
    if (!delivery && !own.Measured && link.Measured && FixedMs <= kDeliveryWaitMs &&
        Header != wire::kTDLBL_ResetCPU) {
        wait = std::min<uint64_t>(FixedMs, kFirstReplyWaitMs);
    }
    TWaitKind kind = TWaitKind::Own;
    own.LastBaseWaitMs = uint32_t(wait);
    if (t.Measured) {
        auto learnedMs = [](const TTimer& timer) {
            return std::ceil((timer.SmoothedMicros +
                              std::max(kGranularityMicros, kVariationFactor * timer.VariationMicros)) /
                             1000.0);
        };
        // The radio's part is the same for every command: no confirmation or reply comes sooner than
        // the link's confirmations have been seen to take. So a handheld that has become slow, once
        // measured by one command, is waited for long enough by all the others too.
        const double linkMs =
            link.Measured ? std::max(learnedMs(link), std::ceil(kPeakMargin * link.PeakMicros / 1000.0))
                          : 0.0;
        const double ms = std::max(learnedMs(t), linkMs);
        wait = ms >= double(FixedMs) ? FixedMs : uint64_t(ms);
        kind = wait < fFloorMs ? TWaitKind::Floor : TWaitKind::Learned;
        wait = std::max<uint64_t>(wait, fFloorMs);
        own.LastBaseWaitMs = uint32_t(std::min<uint64_t>(wait, FixedMs));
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
    fPhaseOpen = false;
    if (ElapsedMicros > uint64_t(Timer(Header, Phase).LastBaseWaitMs) * 1000) {
        fExchangeInTime = false; // answered, but only thanks to the back-off
    }
    if (fRepeating) {
        return; // Karn's rule: maybe the answer to the earlier request
    }
    const double r = double(ElapsedMicros);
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
    sample(Timer(Header, Phase));
    if (Phase == TRadioPhase::Confirmation) {
        sample(fLink);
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
