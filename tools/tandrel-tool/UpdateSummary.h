// The summary of an update batch on standard output: a table (station, handheld, result, the
// versions before and after, the regions written, the procedure's final text) or, with --json, one document
// with the same lines, each with its statistics, and the exit status.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/UpdateBatch.h"

namespace tandrel::tool {

using station::TUpdateResult;

// One line: station, handheld, result, the versions before and after with the regions written, the
// diagnosis (step, cause, hint, next command) and the statistics. Every key is present on every line,
// null (or an empty list) where the line knows nothing.
nlohmann::json UpdateLineJson(const TUpdateResult& result, bool nameStation = false);

// "firmware", "resources" (the record's keys for the regions).
const char* RegionKey(bool firmware);

// Each line with its diagnosis (step, cause, hint, next command: Diagnosis.h); nameStation puts
// --station into the next commands (several stations were chosen).
nlohmann::json UpdateSummaryJson(const std::vector<TUpdateResult>& results, int exitStatus,
                                 bool nameStation = false);
// width > 0: the terminal's columns; a table wider than that puts each row's message and radio figures
// on lines of their own under it.
std::string UpdateSummaryTable(const std::vector<TUpdateResult>& results, bool nameStation = false,
                               size_t width = 0);

// Prints one of the two (nothing for an empty table).
void PrintUpdateSummary(const std::vector<TUpdateResult>& results, int exitStatus, bool asJson,
                        bool nameStation = false);

} // namespace tandrel::tool
