// What the tool adds after the procedure's own text of a failed or stopped update: the likely cause
// when the run's outcome tells it (radio phases lost: range or battery; the station gone; a station
// running its bootloader) and the command that continues. Decided by the outcome's values, never by
// the wording of a message.
#pragma once

#include <string>

#include "station/UpdateBatch.h"

namespace tandrel::tool {

struct TDiagnosis {
    std::string Cause;       // "radio", "station_gone", "station_bootloader", ... (JSON); empty: unknown
    std::string CauseText;   // German, for people; empty when the tool knows no more than the text
    std::string Advice;      // what to do, where the text names the cause already (German); may be empty
    std::string NextCommand; // "tandrel-tool update 9 --resume"; empty when there is none
};

// The diagnosis of one summary line; nameStation adds --station (several stations were chosen).
TDiagnosis Diagnose(const station::TUpdateResult& result, bool nameStation);

// "update::TUpdateStep" and "update::TFailureCause" as JSON values ("firmware", "radio", ...).
const char* StepKey(update::TUpdateStep step);
const char* CauseKey(update::TFailureCause cause);

} // namespace tandrel::tool
