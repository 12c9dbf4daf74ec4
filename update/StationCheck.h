// The station search's verdict that the wizard and the command line share: the acceptance of the one
// station found (the texts for no or several stations are in update/Messages.h).
#pragma once

#include <cstdint>
#include <string>

#include "device/VSM_ConfigTypes.h"
#include "update/Messages.h" // the search's failure texts

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

// Oldest station firmware that forwards the handheld's programming commands.
inline constexpr uint32_t kMinimumStationFirmware = 135;

// Whether a station can take part in an update: a valid firmware of version kMinimumStationFirmware
// or later (unsigned), running in program mode. Call after Device.Update(); a station whose identity
// query failed reads invalid, version 0, dmUnknown and is refused. When refused, Error :=
// kStationFirmwareText; when accepted, Error is left as it was.
bool AcceptStation(const device::TDevice& Device, std::string& Error);
// The same on the three identity values.
bool AcceptStation(bool FirmwareValid, uint32_t FirmwareVersion, device::TDeviceMode Mode,
                   std::string& Error);

} // namespace tandrel::update
