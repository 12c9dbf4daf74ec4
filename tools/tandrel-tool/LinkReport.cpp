/*
 * Turns link figures from the update code into JSON or German text, for a link check and for a
 * finished run. A check's samples, figures and estimate go straight into one JSON object or one
 * rendered table. A run takes a detour: the destructor of TLinkRun judges the samples and stores
 * the result under "link" in the run's statistics, and RunLinkText and RunLinkHint later read it
 * back from there. The statistics are therefore complete only once the TLinkRun is gone, and the
 * keys written and read must stay the same.
 */
#include "tools/tandrel-tool/LinkReport.h"

#include <cmath>
#include <optional>

#include "tools/tandrel-tool/Output.h"
#include "update/LinkTexts.h"

namespace tandrel::tool {

namespace {

// Shares and times in JSON: three decimals are more than any link gives.
double Rounded(double value, double scale = 1000.0) {
    // The scale sets the decimals: 1000 keeps three, 10 keeps one, so 83.46 becomes 834.6, then
    // 835, then 83.5. NaN and infinity have no form in JSON and would be written as null, so they
    // become 0.
    return std::isfinite(value) ? std::round(value * scale) / scale : 0.0;
}

} // namespace

nlohmann::json LinkCheckJson(uint16_t address, const update::TLinkCheck& c) {
    const update::TLinkSample& s = c.Sample;
    const update::TLinkFigures& f = c.Figures;
    // Stays null when the handheld's state is not there, so the key "state" is present either way;
    // "estimate" below works alike.
    nlohmann::json state = nullptr;
    if (c.State) {
        state = {{"lqi", c.State->LQI}, {"rssi", c.State->RSSI}};
    }
    nlohmann::json estimate = nullptr;
    if (c.Estimate.Known) {
        estimate = {{"seconds", Rounded(c.Estimate.Milliseconds / 1000.0, 10.0)},
                    {"lossless_seconds", Rounded(c.Estimate.LosslessMilliseconds / 1000.0, 10.0)},
                    {"factor", Rounded(c.Estimate.Factor, 100.0)},
                    {"failure_risk", Rounded(c.Estimate.FailureRisk)}};
    }
    return {{"address", address},
            {"exchanges", f.Exchanges},
            {"answered", s.Answered},
            {"not_delivered", s.NotDelivered},
            {"no_confirmation", s.NoConfirmation},
            {"no_reply", s.NoReply},
            {"other", s.Other},
            {"share_not_delivered", Rounded(f.NotDelivered)},
            {"share_no_confirmation", Rounded(f.NoConfirmation)},
            {"share_no_reply", Rounded(f.NoReply)},
            {"exchange_loss", Rounded(f.ExchangeLoss)},
            {"trip_loss", Rounded(f.TripLoss)},
            {"round_trip_median_ms", Rounded(f.MedianMicros / 1000.0, 10.0)},
            {"round_trip_p95_ms", Rounded(f.Percentile95Micros / 1000.0, 10.0)},
            {"lost_exchange_ms", Rounded(f.LostMicros / 1000.0, 10.0)},
            {"state", state},
            {"estimate", estimate},
            {"link", update::LinkVerdictKey(c.Verdict)},
            {"handheld_silent", c.GaveUp},
            {"stopped", c.Stopped}};
}

std::string LinkCheckTable(uint16_t address, const update::TLinkCheck& c) {
    const update::TLinkSample& s = c.Sample;
    const update::TLinkFigures& f = c.Figures;
    // Each row starts from what passed the phase before. With 100 exchanges, 4 not delivered, 6
    // without confirmation, 10 without reply and 80 answered, the rows read 100/4, 96/6 and 90/10.
    // The subtraction is unsigned, so NotDelivered must not exceed Exchanges. The count in Other
    // has no row here; the JSON form does give it.
    const uint64_t delivered = f.Exchanges - s.NotDelivered;
    const uint64_t confirmed = s.Answered + s.NoReply;
    TTable table({"Phase", "Gesendet", "Verloren", "Anteil"});
    table.Add({"Zustellung der Anfrage", std::to_string(f.Exchanges), std::to_string(s.NotDelivered),
               update::PercentText(f.NotDelivered)});
    table.Add({"Zustellbestätigung", std::to_string(delivered), std::to_string(s.NoConfirmation),
               update::PercentText(f.NoConfirmation)});
    table.Add(
        {"Antwort", std::to_string(confirmed), std::to_string(s.NoReply), update::PercentText(f.NoReply)});
    TFields fields;
    fields.Add("Tandrel", std::to_string(address));
    fields.Add("Anfragen", std::to_string(f.Exchanges) + ", davon beantwortet " + std::to_string(s.Answered));
    fields.Add("Verlust je Funkstrecke", "etwa " + update::PercentText(f.TripLoss));
    auto ms = [](double micros) { return update::FactorText(micros / 1000.0) + " ms"; };
    // The round trip times are shown only if an exchange was answered; otherwise a dash stands in
    // their place.
    if (s.Answered > 0) {
        fields.Add("Umlaufzeit", "Median " + ms(f.MedianMicros) + ", 95 % unter " + ms(f.Percentile95Micros));
    } else {
        fields.Add("Umlaufzeit", "-");
    }
    if (c.State) {
        fields.Add("LQI, RSSI der Tandrel",
                   std::to_string(c.State->LQI) + ", " + std::to_string(c.State->RSSI));
    }
    if (c.Estimate.Known) {
        fields.Add("Volle Aktualisierung", "etwa " + update::DurationText(c.Estimate.Milliseconds) +
                                               " (ohne Verluste " +
                                               update::DurationText(c.Estimate.LosslessMilliseconds) + ")");
    } else {
        fields.Add("Volle Aktualisierung", "nicht abzuschätzen");
    }
    fields.Add("Verbindung", update::LinkVerdictText(c.Verdict, c.Estimate.Factor));
    return table.Render() + "\n" + fields.Render();
}

TLinkRun::~TLinkRun() {
    // The base class is still whole while this body runs, so Sample() can be used. Without a
    // judgement no "link" is written, and the readers below then return empty text. The statistics
    // are held by reference and must outlive this object; they must be an object or null, because
    // the key access throws on other JSON types and an exception leaving a destructor ends the
    // program.
    if (const std::optional<update::TRunLink> link = update::JudgeRun(Sample())) {
        fStatistics["link"] = RunLinkJson(*link);
    }
}

namespace {

// The verdict of a line's statistics (nullopt without one).
std::optional<update::TLinkVerdict> LineVerdict(const nlohmann::json& statistics) {
    const auto it = statistics.find("link");
    // find also returns end() for JSON that is not an object, so such statistics simply have no
    // verdict.
    if (it == statistics.end() || !it->is_object()) {
        return std::nullopt;
    }
    const std::string key = it->value("verdict", "");
    // Compares with the same LinkVerdictKey that RunLinkJson writes with. A verdict missing from
    // this list would be read back as none.
    for (const auto verdict :
         {update::TLinkVerdict::Good, update::TLinkVerdict::Weak, update::TLinkVerdict::Poor}) {
        if (key == update::LinkVerdictKey(verdict)) {
            return verdict;
        }
    }
    return std::nullopt;
}

double LineFactor(const nlohmann::json& statistics) {
    // at throws without "link", so callers check LineVerdict first. A missing factor counts as 1,
    // a run that took no longer.
    return statistics.at("link").value("factor", 1.0);
}

} // namespace

std::string RunLinkText(const nlohmann::json& statistics) {
    const std::optional<update::TLinkVerdict> verdict = LineVerdict(statistics);
    if (!verdict) {
        return {};
    }
    const nlohmann::json& link = statistics.at("link");
    std::string text = std::string("Verbindung ") + update::LinkVerdictWord(*verdict) + " (" +
                       update::PercentText(link.value("loss_share", 0.0)) + " verloren";
    // A good link shows just its loss share; the others add the extra time, converted from seconds
    // to the milliseconds DurationText takes.
    if (*verdict != update::TLinkVerdict::Good) {
        text += ", " + update::DurationText(link.value("extra_seconds", 0.0) * 1000.0) + " länger";
    }
    return text + ")";
}

std::string RunLinkHint(const nlohmann::json& statistics) {
    // The verdict check comes first because LineFactor needs "link" to exist. The factor was
    // rounded to two decimals when stored, so 2.004 is compared as 2.0, and a factor equal to the
    // limit gives no hint.
    if (!LineVerdict(statistics) || LineFactor(statistics) <= update::kWeakFactor) {
        return {};
    }
    return update::SlowRunText(LineFactor(statistics));
}

nlohmann::json RunLinkJson(const update::TRunLink& link) {
    // LineVerdict, LineFactor and RunLinkText look these keys up by name and fall back to
    // defaults, so a key renamed only here would go unnoticed.
    return {{"verdict", update::LinkVerdictKey(link.Verdict)},
            {"loss_share", Rounded(link.LossShare)},
            {"extra_seconds", Rounded(link.ExtraSeconds)},
            {"factor", Rounded(link.Factor, 100.0)}};
}

} // namespace tandrel::tool
