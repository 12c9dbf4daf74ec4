// How `update` copes with a lossy radio link: --retries N (a handheld command whose radio phase was
// lost is sent again up to N more times), --radio-timeout auto|MS (the wait of each radio phase,
// learned from the round trips of the run, or fixed), --give-up-after S (a handheld silent for S
// seconds is given up) and --resume (sectors that an interrupted run of this program wrote and
// verified, as its resume journal tells, are neither erased nor written again). Each run's command set is
// wrapped accordingly, and the run's statistics get the radio figures.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "station/UpdateBatch.h"
#include "update/RadioSession.h"

namespace tandrel::tool {

using station::TCommandsWrapper;
using station::TRunContext;

// --give-up-after takes whole seconds, so the engine's default must be one.
static_assert(update::kDefaultGiveUpAfterMs % 1000 == 0);

// The options as given (checked by ParseRadioOptions); the defaults are the engine's.
struct TRadioArguments {
    std::string Retries = std::to_string(update::kDefaultRetries);
    std::string RadioTimeOut = "auto";
    std::string GiveUpAfter = std::to_string(update::kDefaultGiveUpAfterMs / 1000);
    bool Resume = false;
};

// withResume: --resume too (the update's; the queries of handhelds write nothing to resume).
void AddRadioOptions(CLI::App& command, TRadioArguments& arguments, bool withResume = true);

// Checks the arguments; false with the message printed (the caller then returns kExitUsage).
bool ParseRadioOptions(const TRadioArguments& arguments, update::TRadioOptions& options);

// Wraps each run's command set in a radio session with these options; when the run ends, its
// statistics get "radio_exchanges", "waits_expired" (exchanges that ended because a phase's wait ran
// out: the phase was lost, or slower than the wait), "late_answers" (answers that came after their
// wait had run out: the wait was too short, nothing was lost), "not_delivered" (the station reported
// that the request did not reach the handheld) and "commands_repeated".
TCommandsWrapper RadioCommandsWrapper(const update::TRadioOptions& options);

} // namespace tandrel::tool
