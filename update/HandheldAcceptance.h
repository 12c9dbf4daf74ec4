// Whether the update takes on a handheld, judged from what it tells before anything is written: the
// procedure refuses by this judgement, and the tool's survey (handhelds, update --dry-run) says by the
// same judgement that the update would refuse.
#pragma once

#include <cstdint>

#include "device/VSM_ConfigTypes.h"

namespace tandrel::update {

enum class THandheldRefusal {
    None,
    // The flash information is not marked valid (Valid is not 1): its sizes are not to be trusted.
    FlashInfoInvalid,
    // The resource offset lies off the sector grid or inside the firmware region. The resource area
    // is erased and written in whole sectors from its offset on, so such an offset would erase
    // firmware sectors after the firmware's control block was written, leaving a handheld that
    // claims a valid firmware it no longer has.
    ResourceOffsetInvalid,
    // The program carries no firmware for the handheld's processor type.
    NoFirmwareForCpu,
};

// The flash information: None, FlashInfoInvalid or ResourceOffsetInvalid.
THandheldRefusal JudgeFlashInfo(const device::TFlashInfo& info);

// The processor type (TTestVersion::CPUType): None or NoFirmwareForCpu.
THandheldRefusal JudgeCpuType(uint32_t cpuType);

} // namespace tandrel::update
