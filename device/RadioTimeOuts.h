// Time-out policies for the phases of radio exchanges (IRadioTimeOutPolicy).
//
// TLearnedRadioTimeOuts waits for each phase of each handheld command about as long as that phase has
// been seen to take in this run, the way a retransmission timer does: the smoothed round trip plus
// four times its variation (RFC 6298), never less than a floor and never more than the command's own
// time-out. So a write, answered in milliseconds, learns a short wait while an erase learns the long
// one its handheld needs, and a lost phase costs little more than a round trip instead of the full
// time-out.
//
// No wait is shorter than the handheld has been seen to need for that command and phase (times one
// and a half): an answer that came after its wait had run out came at least that long after its
// request, and so did the answer to a repetition (which of the requests it answers does not matter:
// the earlier one was sent earlier still). Karn's rule keeps both from being round-trip samples, not
// from being lower bounds. A reply not yet measured is also waited for as long as the handheld's
// longest reply of late. And the last try of a command waits its own time-out in every phase
// (SetFinalTry): a slow but healthy handheld is never failed on a wait shorter than the command
// allows.
//
// As RFC 6298 asks of a retransmission timer: a time-out doubles the waits at once (up to each
// command's own time-out), and the doubled waits stay until a command sent only once is answered in
// every phase (Karn's rule: the answer to a repetition may be the late answer to the first request, so
// it gives no round-trip sample and does not end the back-off by itself). A repetition ends the
// back-off only when nothing says the link got slow: each of its phases came within the wait it
// would have had without the back-off, and no answer of an earlier request has come late since the
// time-out. Then the request before was lost rather than answered late, and the commands that follow
// need not pay for it with longer waits (on a lossy link, each of them would otherwise lose its
// phases at the doubled wait and double it again). An answer that does come late starts the
// back-off again if it had ended, and keeps it until a command sent once is answered.
//
// The back-off is one for the whole link, not one per command and phase: a handheld that has become
// slow is slow in every phase of every command, and a station that serves one request at a time
// answers a repetition only after the request before it, so every wait must grow together. A slow
// handheld is so waited for long enough after a few time-outs, and a late answer cannot talk the
// waits down again.
//
// The acknowledgement is the station's own, sent on USB as it takes the request in, and the radio
// does not lose it: it is always waited for as long as the command's own time-out allows, at most a
// second. One that does not come means a station still busy with earlier requests, and a repetition
// sent after a short wait would only queue one more request behind them (a slowed handheld then
// never catches up, and is given up for silent).
//
// The link's confirmations also keep their recent peak: the longest one lately, sinking back towards
// the smoothed round trip by a sixteenth with every confirmation. No wait is shorter than one and a
// half times it. A busy host (the station's driver, the program's own receive thread not scheduled at
// once) delays answers by several milliseconds for seconds on end, not once; the variation term
// forgets such a delay within a few answers, the peak within some fifty, so one delayed answer lifts
// the waits of those that follow instead of each of them running out again.
//
// The data confirmation tells of the radio delivery, not of what the command does in the handheld:
// a command not yet measured waits for it as long as the other commands' confirmations have been
// seen to take (at most a second, the time-out of the handheld's quick commands, before anything has
// been measured). Its reply waits its own time-out until the link has confirmed other commands, then
// kFirstReplyWaitMs for the handheld's quick commands (not the restart's), or longer when the
// handheld's replies have taken longer; that wait is doubled by the back-off like every other, so a
// handheld that needs longer for a command's first reply costs one wait that ran out. Since the radio's
// part is the same for every command, the link's confirmations are also the least any confirmation
// or reply is waited for: a handheld that has become slow, measured by one command, is waited for by
// all of them.
//
// A confirmation whose reply can stand for it (the reply proves the delivery too) is waited for until
// the reply is due: its own wait and the reply's together, but no longer than the command allows a
// phase (and on the last try, which waits that long anyway, as it is). A handheld that works long on a
// command answers long after its confirmation; a lost confirmation given up at once would queue the
// repetition behind that reply (the station serves one request at a time) and then wait for the work
// once more, while waiting on costs nothing. A request that never arrived costs the longer wait
// instead; on a quick command both are a few milliseconds.
//
// TFixedRadioTimeOuts waits the same given time for every phase of every command.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "device/RadioExchange.h"

namespace tandrel::device {

class TLearnedRadioTimeOuts final : public IRadioTimeOutPolicy {
public:
    // The shortest wait a learned time-out may have: a few USB frames and radio hops of margin over a
    // phase that is answered in milliseconds (a confirmation, a 3 ms radio phase and its USB report,
    // takes 4 to 5 ms), and room for a thread that is not scheduled at once; short against the one
    // second of most handheld commands, as each lost phase costs about this much. A host that stays
    // busy lifts the waits through the link's peak; a wait that still turns out too short costs a
    // repetition, and time-outs in a row double it. On Windows twice the system clock's default tick
    // (15.6 ms): a wait shorter than one tick may end early there.
#ifdef _WIN32
    static constexpr uint32_t kDefaultFloorMs = 32;
#else
    static constexpr uint32_t kDefaultFloorMs = 10;
#endif
    // The longest wait for the acknowledgement or the confirmation of a command not yet measured.
    static constexpr uint32_t kDeliveryWaitMs = 1000;
    // The longest wait for the first reply of a quick command (other than the restart) once the link
    // has confirmed other commands.
    static constexpr uint32_t kFirstReplyWaitMs = 100;

    explicit TLearnedRadioTimeOuts(uint32_t aFloorMs = kDefaultFloorMs) : fFloorMs(aFloorMs) {}

    uint32_t PhaseWaitMs(uint8_t Header, TRadioPhase Phase, uint32_t FixedMs) override;
    void PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) override;
    void PhaseTimedOut(uint8_t Header, TRadioPhase Phase) override;
    void SetRepetition(bool Repeated) override {
        fRepeating = Repeated;
    }
    void CommandAnswered(bool Repeated) override;
    void AnswerCameLate() override;
    void LateAnswerMeasured(uint8_t Header, TRadioPhase Phase, uint64_t AtLeastMicros) override;
    void SetFinalTry(bool Final) override {
        fFinalTry = Final;
    }
    uint32_t ConfirmationOrReplyWaitMs(uint8_t Header, uint32_t ConfirmationWaitMs,
                                       uint32_t FixedMs) override;
    // The time-outs since a command sent once was last answered: each doubles every wait.
    uint32_t BackOffDoublings() const {
        return fDoublings;
    }

    // What chose a wait: the command's own time-out (nothing measured yet, or the learned wait reached
    // it), the floor, the learned round trip, or the back-off after time-outs.
    enum class TWaitKind : uint8_t { Own = 0, Floor = 1, Learned = 2, BackedOff = 3 };
    static constexpr int kWaitKinds = 4;
    // The waits that ran out, by what chose them: how many and how many milliseconds they lasted (for
    // finding out where the time of lost phases goes).
    struct TExpiredWaits {
        std::array<uint64_t, kWaitKinds> Count{};
        std::array<uint64_t, kWaitKinds> Milliseconds{};
    };
    const TExpiredWaits& ExpiredWaits() const {
        return fExpired;
    }

    // The smoothed round trip and its variation for a command's phase in microseconds, once measured.
    struct TEstimate {
        double SmoothedMicros = 0;
        double VariationMicros = 0;
    };
    std::optional<TEstimate> Estimate(uint8_t Header, TRadioPhase Phase) const;
    uint32_t FloorMs() const {
        return fFloorMs;
    }

private:
    struct TTimer {
        bool Measured = false;
        double SmoothedMicros = 0;
        double VariationMicros = 0;
        double PeakMicros = 0; // the longest answer lately, sinking back towards the smoothed one
        // The longest this phase has been seen to need since its last round-trip sample: a late
        // answer, or the answer to a repetition, came at least that long after its own request.
        double NeededMicros = 0;
        uint32_t LastWaitMs = 0;     // the wait handed out last
        uint32_t LastBaseWaitMs = 0; // the same without the back-off
        TWaitKind LastKind = TWaitKind::Own;
    };
    TTimer& Timer(uint8_t Header, TRadioPhase Phase) {
        return fTimers[size_t(Header) * kRadioPhaseCount + size_t(Phase)];
    }

    uint32_t fFloorMs;
    bool fRepeating = false;
    bool fFinalTry = false;
    uint32_t fDoublings = 0;
    // The longest reply of any command lately (round trips and what late answers showed), sinking
    // back by a sixteenth towards every reply sample: what a command not yet measured is waited for.
    double fReplyPeakMicros = 0;
    bool fLateSinceBackOff = false; // an earlier request's answer came late since the back-off began
    bool fExchangeInTime = true;    // every phase of this exchange so far came within its base wait
    bool fPhaseOpen = false;        // a phase was given its wait and has not been answered or timed out
    std::array<TTimer, 256 * kRadioPhaseCount> fTimers{};
    // The confirmations of all commands together: the radio's part of every exchange.
    TTimer fLink;
    TExpiredWaits fExpired;
};

class TFixedRadioTimeOuts final : public IRadioTimeOutPolicy {
public:
    explicit TFixedRadioTimeOuts(uint32_t aWaitMs) : fWaitMs(aWaitMs) {}
    uint32_t PhaseWaitMs(uint8_t, TRadioPhase, uint32_t) override { return fWaitMs; }
    void PhaseAnswered(uint8_t, TRadioPhase, uint64_t) override {}
    void PhaseTimedOut(uint8_t, TRadioPhase) override {}

private:
    uint32_t fWaitMs;
};

} // namespace tandrel::device
