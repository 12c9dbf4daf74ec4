// How tandrel-tool shows a link check: the table of the phases with the round trips, the handheld's
// own link quality and the estimate for a full update, or one JSON document. `handheld ADDRESS link`
// prints it; `update --check-link` names a handheld it leaves alone with the same figures.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "update/LinkCheck.h"

namespace tandrel::tool {

nlohmann::json LinkCheckJson(uint16_t address, const update::TLinkCheck& check);
std::string LinkCheckTable(uint16_t address, const update::TLinkCheck& check);
// The link of a run that has ended, for the summary's JSON line.
nlohmann::json RunLinkJson(const update::TRunLink& link);

// A run's layer under its radio session: measures every exchange and, when the run is over, puts its
// verdict on the link into the run's statistics ("link").
class TLinkRun final : public update::TLinkMeter {
public:
    TLinkRun(update::IHandheldCommands& inner, nlohmann::json& statistics)
        : TLinkMeter(inner), fStatistics(statistics) {}
    ~TLinkRun() override;
    TLinkRun(const TLinkRun&) = delete;
    TLinkRun& operator=(const TLinkRun&) = delete;

private:
    nlohmann::json& fStatistics;
};

// The verdict of a run's line as the summary shows it ("schwach, 2,4-mal so lang"; empty without one),
// and the hint when the link made the run more than twice as long (empty otherwise).
std::string RunLinkText(const nlohmann::json& statistics);
std::string RunLinkHint(const nlohmann::json& statistics);

} // namespace tandrel::tool
