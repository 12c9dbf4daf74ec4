// What `handhelds` and `update --dry-run` read from one handheld, the same queries the update makes
// before it writes anything: the flash information, the test version, both control blocks; and how
// the update would judge the handheld (refused, outdated parts).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "device/VSM_ConfigTypes.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "update/ControlBlocks.h"
#include "update/HandheldAcceptance.h"
#include "update/UpdateConstants.h"

namespace tandrel::tool {

// What was read from one handheld; a part that could not be read stays empty and Errors says why.
struct THandheldReport {
    uint16_t Address = 0;
    std::vector<std::string> Errors;
    // A query was lost on the radio (after the session's repetitions) or the handheld was given up:
    // nothing is known about what the update would do, which is no refusal.
    bool RadioFailed = false;
    std::optional<device::TFlashInfo> FlashInfo;
    std::optional<device::TTestVersion> Version;
    std::optional<std::array<uint8_t, update::kFirmwareControlBlockSize>> FirmwareBlock;
    std::optional<std::array<uint8_t, update::kResourceControlBlockSize>> ResourceBlock;

    // The update's judgement of the flash information (update/HandheldAcceptance.h); nullopt when
    // it could not be read.
    std::optional<update::THandheldRefusal> FlashInfoRefusal() const {
        return FlashInfo ? std::optional(update::JudgeFlashInfo(*FlashInfo)) : std::nullopt;
    }
    bool FlashInfoValid() const {
        return FlashInfo && update::JudgeFlashInfo(*FlashInfo) != update::THandheldRefusal::FlashInfoInvalid;
    }
    // The update refuses a resource offset off the sector grid or inside the firmware region: such a
    // handheld is not "ok" here either, and nothing is read at that offset.
    bool ResourceOffsetValid() const { return FlashInfoRefusal() == update::THandheldRefusal::None; }
    // The program carries a firmware for the handheld's processor (nullopt: the type is not known).
    std::optional<bool> FirmwareFitsCpu() const {
        return Version
                   ? std::optional(update::JudgeCpuType(Version->CPUType) == update::THandheldRefusal::None)
                   : std::nullopt;
    }
    // What the update would write (with its "overwrite" options); nullopt when a control block is
    // missing.
    std::optional<update::TOutdatedParts> Outdated(bool overwriteFirmware = false,
                                                   bool overwriteResources = false) const {
        if (!FirmwareBlock || !ResourceBlock) {
            return std::nullopt;
        }
        return update::DecideOutdated(*FirmwareBlock, *ResourceBlock, update::kEmbeddedFirmwareVersion,
                                      update::kEmbeddedResourceVersion, overwriteFirmware,
                                      overwriteResources);
    }
};

enum class TReadEnd { Handheld, Station }; // what a failure ends: this handheld's queries, or all

// Reads one handheld through the session's radio session (repetitions, learned waits, giving up). A
// radio loss that the repetitions did not overcome ends its queries, so that a silent handheld costs
// one give-up and not four; a reply that merely does not fit goes on with the next query. Returns
// Station when the station has gone.
std::optional<TReadEnd> ReadHandheld(THandheldSession& session, THandheldReport& r);

} // namespace tandrel::tool
