#include "update/HandheldAcceptance.h"

#include "update/UpdateConstants.h"

namespace tandrel::update {

THandheldRefusal JudgeFlashInfo(const device::TFlashInfo& info) {
    if (info.Valid != 1) {
        return THandheldRefusal::FlashInfoInvalid;
    }
    const uint32_t resourceOffset = info.ResourceOffset;
    if (resourceOffset % kSectorSize != 0 || resourceOffset < kFirmwareRegionSize) {
        return THandheldRefusal::ResourceOffsetInvalid;
    }
    return THandheldRefusal::None;
}

THandheldRefusal JudgeCpuType(uint32_t cpuType) {
    return cpuType == kFirmwareCpuType ? THandheldRefusal::None : THandheldRefusal::NoFirmwareForCpu;
}

} // namespace tandrel::update
