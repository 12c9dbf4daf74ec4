// How `update` copes with a lossy radio link: --retries N (a handheld command whose radio phase was
// lost is sent again up to N more times), --radio-timeout auto|MS (the wait of each radio phase,
// learned from the round trips of the run, or fixed) and --resume (sectors that hold the image
// already are neither erased nor written). Each run's command set is wrapped accordingly, and the
// run's statistics get the radio figures.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "station/UpdateBatch.h"
#include "update/RadioSession.h"

namespace tandrel::tool {

using station::TCommandsWrapper;
using station::TRunContext;

// The options as given (checked by ParseRadioOptions).
struct TRadioArguments {
    std::string Retries = "2";
    std::string RadioTimeOut = "auto";
    bool Resume = false;
};

void AddRadioOptions(CLI::App& command, TRadioArguments& arguments);

// Checks the arguments; false with the message printed (the caller then returns kExitUsage).
bool ParseRadioOptions(const TRadioArguments& arguments, update::TRadioOptions& options);

// Wraps each run's command set in a radio session with these options; when the run ends, its
// statistics get "radio_exchanges", "phases_lost" (exchanges that failed on a lost phase) and
// "commands_repeated".
TCommandsWrapper RadioCommandsWrapper(const update::TRadioOptions& options);

} // namespace tandrel::tool
