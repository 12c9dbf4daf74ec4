#include "update/LinkCheck.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "device/RadioTimeOuts.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {

namespace {

double Share(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0.0 : double(part) / double(whole);
}

// The value below which a share p of the sorted values lies (nearest rank).
uint32_t Percentile(std::vector<uint32_t> values, double p) {
    if (values.empty()) {
        return 0;
    }
    const auto rank = size_t(std::ceil(p * double(values.size())));
    const size_t at = std::clamp<size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(at), values.end());
    return values[at];
}

} // namespace

TLinkFigures AnalyseLink(const TLinkSample& s) {
    TLinkFigures f;
    f.Exchanges = s.Radio();
    const uint64_t delivered = f.Exchanges - s.NotDelivered; // not reported as undelivered
    const uint64_t confirmed = s.Answered + s.NoReply;
    f.NotDelivered = Share(s.NotDelivered, f.Exchanges);
    f.NoConfirmation = Share(s.NoConfirmation, delivered);
    f.NoReply = Share(s.NoReply, confirmed);
    f.ExchangeLoss = Share(s.Lost(), f.Exchanges);
    const double confirmationMissing = Share(s.NotDelivered + s.NoConfirmation, f.Exchanges);
    f.DeliveryLoss = confirmationMissing;
    // Three trips over the radio: the request out, the data confirmation and the reply back. A reply
    // that comes also tells of the delivery (TDevice takes it for the confirmation), so an exchange
    // ends without its confirmation when the request was lost, or when the confirmation and the reply
    // were both lost: c = l + (1 - l) l^2 for a loss l on every trip, which rises with l and is solved
    // for it here.
    const double c = confirmationMissing;
    double low = 0.0, high = 1.0;
    for (int i = 0; i < 50; ++i) {
        const double l = (low + high) / 2;
        (l + (1 - l) * l * l < c ? low : high) = l;
    }
    f.TripLoss = f.Exchanges == 0 ? 0.0 : (low + high) / 2;
    f.MedianMicros = Percentile(s.AnsweredMicros, 0.5);
    f.Percentile95Micros = Percentile(s.AnsweredMicros, 0.95);
    double sum = 0;
    for (uint32_t micros : s.AnsweredMicros) {
        sum += micros;
    }
    f.AnsweredMicros = s.AnsweredMicros.empty() ? 0.0 : sum / double(s.AnsweredMicros.size());
    // What a lost exchange costs once the waits have learned the link (a run pays the first, long
    // waits only once); all of them when none was lost after the first answer.
    if (s.LostSinceAnswer > 0) {
        f.LostMicros = double(s.LostSinceAnswerMicros) / double(s.LostSinceAnswer);
    } else if (s.Lost() > 0) {
        f.LostMicros = double(s.LostMicros) / double(s.Lost());
    }
    return f;
}

TUpdateEstimate EstimateUpdate(const TLinkFigures& f, const TExchangePlan& plan, unsigned retries) {
    TUpdateEstimate e;
    if (f.Exchanges == 0 || f.ExchangeLoss >= 1.0) {
        return e;
    }
    e.Known = true;
    // A command is sent until it is answered: 1 / (1 - loss) exchanges on average, all but one of them
    // lost. Whenever all its repetitions are lost the procedure pauses before calling it again. An
    // exchange that waits for no reply can lose only its delivery, and is quicker by the reply.
    struct TCost {
        double Ms;
        double PassedOn; // chance that a call's repetitions are all lost
    };
    auto cost = [&](double loss, double answeredMicros) {
        const double passedOn = std::pow(loss, double(retries) + 1.0);
        const double pauses = passedOn < 1.0 ? passedOn / (1.0 - passedOn) : 0.0;
        return TCost{(answeredMicros + (1.0 / (1.0 - loss) - 1.0) * f.LostMicros) / 1000.0 +
                         pauses * kFailPauseMs,
                     passedOn};
    };
    const double confirmedOnlyMicros = std::max(0.0, f.AnsweredMicros - f.ReplyMicros);
    const TCost full = cost(f.ExchangeLoss, f.AnsweredMicros);
    // No reply stands in for a lost confirmation there: the request and its confirmation must come.
    const double deliveryLoss = 1.0 - (1.0 - f.TripLoss) * (1.0 - f.TripLoss);
    const TCost confirmedOnly = cost(std::min(deliveryLoss, 0.999), confirmedOnlyMicros);
    const auto confirmed = double(plan.ConfirmedOnly);
    const double answered = double(plan.Total()) - confirmed;
    e.LosslessMilliseconds =
        (answered * f.AnsweredMicros + confirmed * confirmedOnlyMicros) / 1000.0 + kPreparationPauseMs;
    e.Milliseconds = answered * full.Ms + confirmed * confirmedOnly.Ms + kPreparationPauseMs;
    e.Factor = e.LosslessMilliseconds > 0 ? e.Milliseconds / e.LosslessMilliseconds : 1.0;
    // The queries, the lock, the unlock and the restart are called once: a loss that outlasts their
    // repetitions ends the run.
    e.FailureRisk = 1.0 - std::pow(1.0 - full.PassedOn, double(plan.Queries));
    return e;
}

TLinkVerdict JudgeLink(double factor, double failureRisk) {
    if (factor >= kPoorFactor || failureRisk >= kPoorRisk) {
        return TLinkVerdict::Poor;
    }
    return factor >= kWeakFactor ? TLinkVerdict::Weak : TLinkVerdict::Good;
}

TLinkVerdict JudgeEstimate(const TUpdateEstimate& estimate) {
    return estimate.Known ? JudgeLink(estimate.Factor, estimate.FailureRisk) : TLinkVerdict::Poor;
}

TLinkCheck CheckLink(device::TDevice& device, IHandheldCommands& commands, uint16_t address,
                     const TLinkCheckOptions& options) {
    TLinkCheck check;
    TLinkMeter meter(commands);
    double replyMicros = 0;
    {
        // The update's own waits and repetitions, so that a lost exchange costs here what it costs
        // there (a command's last try waits longer); the meter below the session sees every exchange,
        // the repetitions too, and the burst ends after Queries of them.
        TRadioSession session(device, meter, options.Radio);
        for (unsigned i = 0; meter.Sample().Radio() + meter.Sample().Other < options.Queries; ++i) {
            if (options.Stop != nullptr && options.Stop->load()) {
                check.Stopped = true;
                break;
            }
            if (i % 2 == 0) {
                device::TTestVersion version{};
                session.TDL_TestVersion(address, version);
            } else {
                device::TFlashInfo info{};
                session.TDLBL_GetInfo(address, info);
            }
            if (session.StationLost() || session.GaveUp() ||
                session.LastWirelessOutcome() == device::TWirelessOutcome::None) {
                break;
            }
        }
        // The reply's part of the queries' round trips, as the waits have measured it.
        if (const device::TLearnedRadioTimeOuts* learned = session.LearnedTimeOuts()) {
            double sum = 0;
            int n = 0;
            for (const uint8_t header : {device::wire::kTDL_TestVersion, device::wire::kTDLBL_GetInfo}) {
                if (const auto estimate = learned->Estimate(header, device::TRadioPhase::Reply)) {
                    sum += estimate->SmoothedMicros;
                    ++n;
                }
            }
            replyMicros = n > 0 ? sum / n : 0.0;
        }
        check.GaveUp = session.GaveUp();
        check.StationLost = session.StationLost();
        if (!check.StationLost && !check.Stopped && !check.GaveUp) {
            if (device::TTestState state{}; device.TDL_TestState(address, state)) {
                check.State = state;
            }
        }
    }
    check.Sample = meter.Sample();
    check.Figures = AnalyseLink(check.Sample);
    check.Figures.ReplyMicros = std::min(replyMicros, check.Figures.AnsweredMicros);
    if (const std::optional<TExchangePlan> plan =
            PlanFullUpdate(options.PutDataVerify, options.ReadMacAddress)) {
        check.Estimate = EstimateUpdate(check.Figures, *plan, options.Radio.Retries);
    }
    check.Verdict = JudgeEstimate(check.Estimate);
    return check;
}

std::optional<TRunLink> JudgeRun(const TLinkSample& s) {
    if (s.Radio() == 0) {
        return std::nullopt;
    }
    TRunLink r;
    const TLinkFigures f = AnalyseLink(s);
    r.Exchanges = f.Exchanges;
    r.LossShare = f.ExchangeLoss;
    // What the losses cost: the lost exchanges themselves, and what came between each of them and the
    // next exchange (the procedure's pause before it calls a command again). The rest of the run is
    // what it would have taken on a perfect link.
    const double extra = double(s.LostMicros + s.AfterLossMicros);
    const double rest = std::max(1.0, double(s.SpanMicros) - extra);
    r.ExtraSeconds = extra / 1e6;
    r.Factor = s.Answered == 0 ? kPoorFactor : std::max(1.0, (rest + extra) / rest);
    // After a run every step has been made: what remains of the risk is the time it cost.
    r.Verdict = s.Answered == 0 ? TLinkVerdict::Poor : JudgeLink(r.Factor, 0.0);
    return r;
}

} // namespace tandrel::update
