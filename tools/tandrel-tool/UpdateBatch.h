// `tandrel-tool update`: the wizard's update procedure for the handhelds named (or all) on one or more
// stations. Every station runs in a thread of its own, which opens, uses and closes its own TStation
// (the transport's notifications belong to the thread that created it); on one station the handhelds
// are updated one after the other.
//
// A batch has two phases. First every station thread opens its station, checks it as the wizard does
// (firmware version and mode) and reads its network children. Only when all have done so are the
// addresses checked against the children, so that an unknown address stops the whole batch before
// anything has been sent to any handheld. Then each station updates its share: the named handhelds
// logged on to it (a handheld named is updated on every station it is logged on to), or with --all
// all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tandrel-tool/Stations.h"
#include "update/HandheldCommands.h"
#include "update/UpdateProcedure.h"

namespace tandrel::tool {

// What one handheld's run is, for a wrapper of its command set.
struct TRunContext {
    TStation& Station;
    uint16_t Address;
    // The run's statistics in the summary (and in --json); a wrapper adds its own keys here.
    nlohmann::json& Statistics;
};

// Wraps the command set a run works on (e.g. radio retries or learned time-outs). Called on the
// station's thread before each handheld's run with the guarded station commands as inner; the set it
// returns is used for that run only and destroyed right after it, before the statistics are read.
// A null result means inner as it is.
using TCommandsWrapper = std::function<std::unique_ptr<update::IHandheldCommands>(
    update::IHandheldCommands& inner, const TRunContext& run)>;

// What `update` was asked to do. Options of later features go here.
struct TUpdateRequest {
    std::vector<uint16_t> Addresses; // the handhelds named (no duplicates); empty with All
    bool All = false;                // every handheld logged on to each station
    update::TUpdateOptions Procedure;
    bool AllowBar = true;          // a bar where the terminal allows it (only with one station)
    TCommandsWrapper WrapCommands; // optional
};

enum class TUpdateOutcome {
    Done,    // the procedure ended on the success page
    Current, // nothing to do: firmware and resources were already current
    Failed,  // the procedure, or the station itself, failed
    Stopped, // Ctrl-C: the run stopped and cleaned up
    Skipped, // not started (Ctrl-C or the station left the bus before)
};

// "done", "current", "failed", "stopped", "skipped" (JSON); German words for the table.
const char* OutcomeKey(TUpdateOutcome outcome);
const char* OutcomeText(TUpdateOutcome outcome);

// One line of the summary: one handheld's run, or a station that failed before any run (no Address).
struct TUpdateResult {
    std::string Station;     // the station's name (serial number, or path)
    std::string StationPath; // its device path
    std::optional<uint16_t> Address;
    TUpdateOutcome Outcome = TUpdateOutcome::Failed;
    std::string Text; // the procedure's final text (UTF-8; "\r" is a line break)
    nlohmann::json Statistics = nlohmann::json::object();
};

// The text of the procedure's failure page when nothing was outdated.
inline constexpr const char* kAlreadyCurrentText =
    "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";
// The text of a successful run (the procedure's success page has no text of its own).
inline constexpr const char* kUpdateDoneText =
    "Die Aktualisierung der Tandrel wurde erfolgreich abgeschlossen.";

// Runs the batch on the chosen stations (not yet opened) and fills results, one line per handheld
// (in the order of the stations, then of the addresses) plus one per station that failed before its
// runs. Messages go to standard error as they come. Returns the exit status: kExitInterrupted after
// Ctrl-C, kExitFailed when an address is unknown (results then hold the stations only) or any line
// failed, kExitNothingToDo when every handheld was already current, kExitDone otherwise.
int RunUpdateBatch(const TBusSelection& bus, const std::vector<TStationListing>& stations,
                   const TUpdateRequest& request, std::vector<TUpdateResult>& results);

// The exit status of a finished batch's results (interrupted: Ctrl-C was pressed).
int UpdateExitStatus(const std::vector<TUpdateResult>& results, bool interrupted);

} // namespace tandrel::tool
