// How one update run ended, as a value: a face chooses its page, exit status or report by it and takes
// the words from the procedure's message (update/Messages.h). A changed text never changes an outcome.
#pragma once

#include <cstdint>

namespace tandrel::update {

enum class TOutcome : uint8_t {
    Done,           // everything outdated was written and verified, the handheld restarted
    AlreadyCurrent, // nothing to do: firmware and resources were current (nothing was locked or written)
    Failed,         // a step failed; the clean-up still ran
    Stopped,        // the stop request ended the run; the clean-up still ran
};

// The part of the run a failure (or the stop) happened in.
enum class TUpdateStep : uint8_t {
    None,            // done or already current (or a region programmed on its own)
    Preparation,     // embedded data, the station's auto-inform flags
    FlashInfo,       // the handheld's flash information and its resource offset
    ControlBlocks,   // reading either control block, or writing it after its region
    HandheldType,    // the handheld's version: is there a firmware for its processor
    ProgrammingMode, // locking the handheld's user interface for programming
    Firmware,        // building the firmware image and programming the firmware region
    Resources,       // fitting and programming the resource area
    CleanUp,         // releasing and restarting the handheld, restoring the flags, the final page
};

// Why a step failed.
enum class TFailureCause : uint8_t {
    None,        // not a failure
    Radio,       // a radio phase was lost: the handheld did not hear or did not answer in time
    StationGone, // the station left the bus or took no request any more
    Refused,     // the station or the handheld answered, but not as the step needs
    Verify,      // the handheld's flash does not hold what was written (or erased)
    Internal,    // a fault of this program or its embedded data
};

struct TRunOutcome {
    TOutcome Outcome = TOutcome::Failed;
    TUpdateStep Step = TUpdateStep::None;
    TFailureCause Cause = TFailureCause::None;

    bool operator==(const TRunOutcome&) const = default;
};

} // namespace tandrel::update
