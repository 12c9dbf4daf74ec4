// How one update run ended, as a value: a face chooses its page, exit status or report by it and takes
// the words from the procedure's message (update/Messages.h). A changed text never changes an outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// What a run did to one region of the handheld's flash (the firmware, or the resource area).
enum class TRegionWrite : uint8_t {
    None,    // nothing was erased or written there
    Partial, // erasing or writing began, but the region's control block was not written: the region
             // holds no complete image (a later run, or --resume, finishes it)
    Written, // every sector written and verified, then its control block
};

// One region's record: the version its control block named before the run and after it.
struct TRegionRecord {
    // The version of the control block as read, when the block was read and complete (its magic
    // intact); nullopt when it was not read or holds no complete image (erased, or left half-written).
    std::optional<uint32_t> VersionBefore;
    // Written: the version written. None: as before. Partial: nullopt, the block may have been
    // erased with the region's first sector.
    std::optional<uint32_t> VersionAfter;
    TRegionWrite Write = TRegionWrite::None;
    // Written: the SHA-256 (64 lower-case hexadecimal digits) of the region's bytes as they now stand
    // in the handheld's flash, its control block included; empty otherwise.
    std::string Sha256;

    bool operator==(const TRegionRecord&) const = default;
};

// What a run found on the handheld and left there, for the records a face keeps.
struct TUpdateRecord {
    TRegionRecord Firmware;
    TRegionRecord Resources;
    // The handheld's MAC address, when the run was asked to read it and it answered.
    std::optional<uint16_t> MacAddress;

    bool operator==(const TUpdateRecord&) const = default;
};

} // namespace tandrel::update
