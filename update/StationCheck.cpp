/*
 * Judges a station by three identity values; the device overload only fetches them for the other.
 */
#include "update/StationCheck.h"

#include "device/VSM_ConfigCode.h"

namespace tandrel::update {

bool AcceptStation(bool FirmwareValid, uint32_t FirmwareVersion, device::TDeviceMode Mode,
                   std::string& Error) {
    // Version 134 is refused, 135 passes if the other two conditions hold; every refusal gives the
    // same text.
    if (!FirmwareValid || FirmwareVersion < kMinimumStationFirmware || Mode != device::dmProgram) {
        Error = kStationFirmwareText;
        return false;
    }
    return true;
}

bool AcceptStation(const device::TDevice& Device, std::string& Error) {
    return AcceptStation(Device.FirmwareValid(), Device.FirmwareVersion(), Device.Mode(), Error);
}

} // namespace tandrel::update
