// The radio link to one handheld, judged: from a burst of harmless queries before an update (the link
// check), or from the exchanges of an update that has run. The figures (what share each phase lost,
// the round trips), how long a full update would take on the link as it is now, and a verdict that
// decides whether an update is worth starting. The words for the verdict are in update/LinkTexts.h.
//
// The estimate is the update's exchange count (update/UpdatePlan.h) times what an exchange costs
// on this link: an answered one its measured round trip, each lost one what the lost ones of the
// check took (the waits that ran out), and for every command whose repetitions were all lost the
// procedure's pause before it calls it again. What the handheld spends on work of its own (erasing a
// sector) the queries cannot measure; it is the same on any link, so the factor is on the safe side.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "device/VSM_ConfigTypes.h"
#include "update/LinkMeter.h"
#include "update/RadioSession.h"
#include "update/UpdatePlan.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

enum class TLinkVerdict : uint8_t {
    Good, // an update takes less than twice as long as on a perfect link
    Weak, // it works, but takes several times as long
    Poor, // too weak: bring the handheld closer or change its batteries first
};

// The figures of a sample. Shares are 0..1; a share whose phase was never reached is 0.
struct TLinkFigures {
    uint64_t Exchanges = 0;    // answered or lost
    double NotDelivered = 0;   // of the exchanges: the request was not delivered
    double NoConfirmation = 0; // of those not reported undelivered: the confirmation is missing
    double NoReply = 0;        // of those confirmed: the reply is missing
    double ExchangeLoss = 0;   // of the exchanges: lost in any phase
    double DeliveryLoss = 0;   // of the exchanges: not delivered or not confirmed
    double TripLoss = 0;       // estimated share lost on one trip over the radio (see .cpp)
    uint32_t MedianMicros = 0; // round trip of the answered exchanges
    uint32_t Percentile95Micros = 0;
    double AnsweredMicros = 0; // mean round trip of an answered exchange
    double LostMicros = 0;     // mean time of a lost exchange once the waits have learned the link
    // The reply's part of an answered round trip (from the confirmation to the reply; 0: not known),
    // which an exchange that waits for no reply does without.
    double ReplyMicros = 0;
};
TLinkFigures AnalyseLink(const TLinkSample& sample);

struct TUpdateEstimate {
    bool Known = false;              // something was answered: without that nothing can be said
    double Milliseconds = 0;         // expected time of the update on this link
    double LosslessMilliseconds = 0; // the same with nothing lost
    double Factor = 0;               // Milliseconds / LosslessMilliseconds
    double FailureRisk = 0;          // chance that a step the procedure makes only once fails for good
};
// retries: the repetitions of a lost command (TRadioOptions::Retries) the update will make.
TUpdateEstimate EstimateUpdate(const TLinkFigures& figures, const TExchangePlan& plan, unsigned retries);

// Below this factor the link is good; from kPoorFactor on (or with a failure risk from kPoorRisk on)
// it is too weak. Twice as long is where a user starts to wait; eight times turns a minute into a
// quarter of an hour; a run that fails one time in four should not be started.
inline constexpr double kWeakFactor = 2.0;
inline constexpr double kPoorFactor = 8.0;
inline constexpr double kPoorRisk = 0.25;
TLinkVerdict JudgeLink(double factor, double failureRisk);
// Poor when nothing is known.
TLinkVerdict JudgeEstimate(const TUpdateEstimate& estimate);

// The queries of a check when not told otherwise: a few seconds on a poor link, under a second on a
// good one.
inline constexpr unsigned kDefaultLinkQueries = 100;
inline constexpr unsigned kMaxLinkQueries = 10000;

struct TLinkCheckOptions {
    unsigned Queries = kDefaultLinkQueries;
    TRadioOptions Radio;                     // the waits and repetitions the update would use
    bool PutDataVerify = false;              // the update reads back every write
    bool ReadMacAddress = false;             // the update reads the MAC address for its record
    const std::atomic<bool>* Stop = nullptr; // ends the burst early (not owned)
};

struct TLinkCheck {
    TLinkSample Sample;
    TLinkFigures Figures;
    TUpdateEstimate Estimate;
    TLinkVerdict Verdict = TLinkVerdict::Poor;
    std::optional<device::TTestState> State; // the handheld's own LQI and RSSI, when it gave them
    bool GaveUp = false;                     // the handheld stayed silent for the give-up time
    bool StationLost = false;
    bool Stopped = false;
};

// Makes Queries exchanges (a few more when the last query is repeated) with the handheld at address,
// the test version and the flash information in turn (nothing that writes or locks), with the update's
// waits and repetitions (options.Radio), then asks for its test state; judges the link for a full update.
// commands: the device's commands or a guarded set on it (not owned); the station's radio data confirmation
// must be on.
TLinkCheck CheckLink(device::TDevice& device, IHandheldCommands& commands, uint16_t address,
                     const TLinkCheckOptions& options);

// The link as an update run met it, from the meter under its radio session.
struct TRunLink {
    TLinkVerdict Verdict = TLinkVerdict::Good;
    uint64_t Exchanges = 0;
    double LossShare = 0;    // of the exchanges: lost in any phase
    double ExtraSeconds = 0; // what the losses cost: the lost exchanges and the pauses after them
    double Factor = 1;       // the run's time over what it would have taken without the losses
    bool Hint() const { return Factor > kWeakFactor; } // the link made the run more than twice as long
};
// Nullopt when the run made no radio exchange.
std::optional<TRunLink> JudgeRun(const TLinkSample& sample);

} // namespace tandrel::update
