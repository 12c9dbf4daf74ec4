// What became of a radio exchange with a handheld, and the hook that chooses how long each of its
// phases is waited for.
//
// A radio exchange is three phases on the station link: the request and the station's
// acknowledgement, the station's data confirmation (the handheld got the request), and the
// handheld's reply. TDevice records why the last exchange ended as it did, so that a caller can tell a
// phase lost on the radio (worth sending the same command again) from a refusal (which a repetition
// would only meet again).
#pragma once

#include <cstdint>

namespace tandrel::device {

enum class TWirelessOutcome : uint8_t {
    None,           // no exchange was made: station not open, payload too large, nothing to send
    Ok,             // every phase came as it should (the command may still judge the reply wrong)
    SendFailed,     // the transport did not take the request
    NoAck,          // no acknowledgement within the wait
    AckRefused,     // the station refused the request (status other than accepted, or a malformed ack)
    NoConfirmation, // no data confirmation within the wait
    NotDelivered,   // the station reported that the radio delivery to the handheld failed
    NoReply,        // no reply within the wait
    ForeignReply,   // the first reply came from another handheld or answered another command
};

// The outcomes in which a phase was lost on the radio: the request did not reach the handheld, or its
// confirmation or answer did not come back. Sending the same request again is the remedy; every other
// outcome is either a success, a refusal or a station that is not there.
constexpr bool IsRadioLoss(TWirelessOutcome outcome) {
    return outcome == TWirelessOutcome::NoAck || outcome == TWirelessOutcome::NoConfirmation ||
           outcome == TWirelessOutcome::NotDelivered || outcome == TWirelessOutcome::NoReply;
}

// A short English name for reports and logs.
const char* WirelessOutcomeName(TWirelessOutcome outcome);

enum class TRadioPhase : uint8_t { Acknowledgement = 0, Confirmation = 1, Reply = 2 };
inline constexpr int kRadioPhaseCount = 3;

// Chooses the wait of each phase of a radio exchange and learns from what it saw. Set on a TDevice
// with SetRadioTimeOutPolicy; without one every phase waits the command's own time-out.
//
// While a policy is set TDevice also guards against answers that come after their wait ended: it
// drops (and counts, TDevice::LateRadioAnswers) the input queued before each new request, and in the
// acknowledgement and reply phases it passes over reports for another handheld, another command or
// (where the reply echoes it) another flash address instead of letting the first one decide. A data
// confirmation names no command and no address: a late confirmation of an earlier request that comes
// during this exchange's confirmation wait is taken for this one's. So a piece of data may be taken
// for written that was not; the verify of every written sector (update/UpdateProcedure.h) is what
// finds it, and the sector's page is written again.
//
// Called on the thread that runs the exchange; one exchange at a time.
class IRadioTimeOutPolicy {
public:
    virtual ~IRadioTimeOutPolicy() = default;
    // The wait in milliseconds for Phase of handheld command Header whose own time-out is FixedMs.
    virtual uint32_t PhaseWaitMs(uint8_t Header, TRadioPhase Phase, uint32_t FixedMs) = 0;
    // The phase was answered ElapsedMicros after it began (request sent, acknowledgement or
    // confirmation received).
    virtual void PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t ElapsedMicros) = 0;
    // Nothing came within the wait.
    virtual void PhaseTimedOut(uint8_t Header, TRadioPhase Phase) = 0;
    // The exchanges that follow send again a command already sent (true) or a new one (false). An
    // answer to a repetition may be the late answer to the earlier request, so its round trip tells
    // nothing (Karn's rule); the caller that repeats says so.
    virtual void SetRepetition(bool /*Repeated*/) {}
    // A command has been answered in every phase; Repeated: the exchange sent it again (so its answers
    // may be the late ones of an earlier request).
    virtual void CommandAnswered(bool /*Repeated*/) {}
    // A report answered an earlier exchange after its wait had run out (or answered it twice): a wait
    // was too short for the link as it is now.
    virtual void AnswerCameLate() {}
    // The late answer was seen as it came: Phase of command Header, whose wait ran out, was answered
    // AtLeastMicros after it began (it may be the answer to a request before that one, which was
    // answered later still). What this handheld needs is at least that.
    virtual void LateAnswerMeasured(uint8_t /*Header*/, TRadioPhase /*Phase*/, uint64_t /*AtLeastMicros*/) {}
    // The exchanges that follow are the command's last try (true): a phase that runs out then fails
    // the command, so it is waited for as long as the command allows.
    virtual void SetFinalTry(bool /*Final*/) {}
    // The wait of a data confirmation whose reply, should it come first, stands for it (called right
    // after PhaseWaitMs gave ConfirmationWaitMs for it); by default just that.
    virtual uint32_t ConfirmationOrReplyWaitMs(uint8_t /*Header*/, uint32_t ConfirmationWaitMs,
                                               uint32_t /*FixedMs*/) {
        return ConfirmationWaitMs;
    }
};

} // namespace tandrel::device
