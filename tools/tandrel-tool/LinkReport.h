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

} // namespace tandrel::tool
