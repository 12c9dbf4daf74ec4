// A batch of updates: the wizard's update procedure for the handhelds named (or all) on one or more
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
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/Station.h"
#include "station/StationDiagnosis.h"
#include "station/StopRequest.h"
#include "update/HandheldCommands.h"
#include "update/LinkCheck.h"
#include "update/Outcome.h"
#include "update/UpdateProcedure.h"

namespace tandrel::station {

// What one handheld's run is, for a wrapper of its command set.
struct TRunContext {
    TStation& Station;
    uint16_t Address;
    // The run's statistics in the summary (and in --json); a wrapper adds its own keys here.
    nlohmann::json& Statistics;
    // The run's view (lives as long as the wrapped set); a layer may tell it of repetitions.
    update::IUpdateView* View = nullptr;
};

// Wraps the command set a run works on (e.g. radio retries or learned time-outs). Called on the
// station's thread before each handheld's run with the guarded station commands under the flags note
// (station/FlagsNote.h) as inner; the set it returns is used for that run only and destroyed right
// after it, before the statistics are read.
// A null result means inner as it is.
using TCommandsWrapper = std::function<std::unique_ptr<update::IHandheldCommands>(
    update::IHandheldCommands& inner, const TRunContext& run)>;

struct TUpdateResult;

// What `update` was asked to do. Options of later features go here.
struct TUpdateRequest {
    std::vector<uint16_t> Addresses; // the handhelds named (no duplicates); empty with All
    bool All = false;                // every handheld logged on to each station
    update::TUpdateOptions Procedure;
    TCommandsWrapper WrapCommands; // optional
    TStopRequest Stop;             // ends the batch: runs stop and clean up, the rest is skipped
    // When set, each handheld's link is checked first (update/LinkCheck.h) and a handheld whose link
    // is too weak is not started: its line is skipped with the reason and the advice.
    std::optional<update::TLinkCheckOptions> CheckLink;
    // Where each run keeps the resume journal of its handheld (update/ResumeJournal.h), named by the
    // station's serial number and the handheld's address; empty: none is kept, and Procedure.Resume
    // then skips nothing.
    std::filesystem::path JournalFolder;
    // Optional: called with every line as soon as it is final (a run's, a skipped handheld's, a failed
    // station's), on that station's thread, so several at once; before the line is in the results. It
    // must not throw.
    std::function<void(const TUpdateResult&)> OnResult;
};

// A summary line's outcome: the procedure's (update::TOutcome), or Skipped.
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

// Why a batch (or its dry run) sends nothing: "Keine Tandrel mit der Adresse 7 ist angemeldet. An keine
// Tandrel wurde etwas gesendet." Unknown: the addresses no station that was asked has logged on;
// onlyReachable: some station could not be asked, so the claim is made for the others only ("an den
// erreichbaren Zentralen"); present: what the stations asked have logged on, shown in brackets unless
// empty.
std::string UnknownHandheldsText(const std::vector<uint16_t>& unknown, bool onlyReachable,
                                 const std::string& present = {});

// One line of the summary: one handheld's run, or a station that failed before any run (no Address).
struct TUpdateResult {
    std::string Station;     // the station's name (serial number, or path)
    std::string StationPath; // its device path
    std::optional<uint16_t> Address;
    TUpdateOutcome Outcome = TUpdateOutcome::Failed;
    std::string Text; // the procedure's final text (UTF-8; "\r" is a line break)
    // A run's outcome as the procedure tells it: for a failure the step and the cause class.
    update::TRunOutcome Run;
    // The versions before and after, and the regions written (a line without a run: nothing known).
    update::TUpdateRecord Record;
    // The station's serial number record, when it could be read.
    std::optional<uint32_t> SerialNumber;
    bool StationLost = false; // the station left the bus during the run (or before the station's line)
    // A station's line: the mode the station answered in (dmUnknown when it was not opened or silent).
    device::TDeviceMode StationMode = device::dmUnknown;
    // A station's line: why the station could not be opened (Reason None when it was).
    usb::HidOpenFailure OpenFailure;
    // A station's line: why an opened station could not take part (Refusal None when it could).
    TStationVerdict StationVerdict;
    nlohmann::json Statistics = nlohmann::json::object();
};

// The text of a successful run (the procedure's success page has no text of its own).
inline constexpr const char* kUpdateDoneText =
    "Die Aktualisierung der Tandrel wurde erfolgreich abgeschlossen.";

// What a batch shows while it runs. Message and Error come from the stations' threads, several at
// once: the view serialises them. RunView is called on a station's thread before each handheld's run
// and the view it returns is used on that thread only, destroyed right after the run.
class IBatchView {
public:
    virtual ~IBatchView() = default;
    // A line of the batch's progress (a station's handhelds, a run's result).
    virtual void Message(const std::string& text) = 0;
    // A line about a failure (a station refused or gone, an unknown address).
    virtual void Error(const std::string& text) = 0;
    // The view of one handheld's run; prefix ("[station/address] ") is what the batch's own lines
    // about the run begin with.
    virtual std::unique_ptr<update::IUpdateView> RunView(const std::string& prefix) = 0;
};

// How a batch ended as a whole.
enum class TBatchVerdict {
    Done,        // at least one handheld was updated, none failed
    NothingToDo, // every handheld was already current
    Failed,      // an address is unknown, or a line failed, stopped or was skipped
    Stopped,     // the stop request came
};

// Runs the batch on the chosen stations (not yet opened) and fills results, one line per handheld
// (in the order of the stations, then of the addresses) plus one per station that failed before its
// runs. Stopped after the stop request, Failed when an address is unknown (results then hold the
// stations only) or any line failed, NothingToDo when every handheld was already current, Done
// otherwise.
TBatchVerdict RunUpdateBatch(const TBusSelection& bus, const std::vector<TStationListing>& stations,
                             const TUpdateRequest& request, IBatchView& view,
                             std::vector<TUpdateResult>& results);

// The verdict of a finished batch's results (stopped: the stop request came).
TBatchVerdict BatchVerdict(const std::vector<TUpdateResult>& results, bool stopped);

} // namespace tandrel::station
