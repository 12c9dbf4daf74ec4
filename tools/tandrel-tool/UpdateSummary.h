// The summary of an update batch on standard output: a table (station, handheld, result, the
// procedure's final text) or, with --json, one document with the same lines, each with its statistics,
// and the exit status.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/UpdateBatch.h"

namespace tandrel::tool {

using station::TUpdateResult;

nlohmann::json UpdateSummaryJson(const std::vector<TUpdateResult>& results, int exitStatus);
std::string UpdateSummaryTable(const std::vector<TUpdateResult>& results);

// Prints one of the two (nothing for an empty table).
void PrintUpdateSummary(const std::vector<TUpdateResult>& results, int exitStatus, bool asJson);

} // namespace tandrel::tool
