// update -n/--dry-run: what an update would do, found with queries only. Each station is opened and
// checked as for the update, each handheld named (or, with --all, logged on) is asked what the update
// asks before it writes: flash information, test version and both control blocks. Nothing is
// erased, written, locked or reset; the station's flags are switched to the radio data confirmation
// for the queries and put back, as every handheld command does.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tandrel-tool/Tool.h"
#include "update/RadioSession.h"

namespace tandrel::tool {

struct TDryRunRequest {
    std::vector<uint16_t> Addresses; // the handhelds named; empty with All
    bool All = false;
    bool OverwriteFirmware = false;
    bool OverwriteResources = false;
    update::TRadioOptions Radio; // the queries' repetitions, waits and give-up
};

// Prints the plan (a table, or with --json one document) and returns the exit status: kExitDone when
// something would be written, kExitNothingToDo when every handheld is current, kExitFailed when a
// station or handheld failed, would be refused or an address is not logged on, kExitInterrupted
// after Ctrl-C.
int RunUpdateDryRun(const TToolContext& context, const std::vector<TStationListing>& stations,
                    const TDryRunRequest& request);

} // namespace tandrel::tool
