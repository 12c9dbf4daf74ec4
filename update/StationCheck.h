// The station search's verdicts that the wizard and the command line share: the texts for no or
// several stations, and the acceptance of the one station found.
#pragma once

#include <cstdint>
#include <string>

#include "device/VSM_ConfigTypes.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

// Oldest station firmware that forwards the handheld's programming commands.
inline constexpr uint32_t kMinimumStationFirmware = 135;

// The search's failure texts (UTF-8, exactly as the wizard shows them).
inline constexpr const char* kNoStationText = "Es wurde keine Vostrum gefunden";
inline constexpr const char* kSeveralStationsText = "Es darf nur EINE Vostrum angeschlossen sein!";
inline constexpr const char* kStationFirmwareText =
    "Die Firmware der Zentrale ist nicht auf dem aktuellsten "
    "Stand! Aktualisieren Sie zuerst die Firmware der Zentrale!";

// Whether a station can take part in an update: a valid firmware of version kMinimumStationFirmware
// or later (unsigned), running in program mode. Call after Device.Update(); a station whose identity
// query failed reads invalid, version 0, dmUnknown and is refused. When refused, Error :=
// kStationFirmwareText; when accepted, Error is left as it was.
bool AcceptStation(const device::TDevice& Device, std::string& Error);
// The same on the three identity values.
bool AcceptStation(bool FirmwareValid, uint32_t FirmwareVersion, device::TDeviceMode Mode,
                   std::string& Error);

} // namespace tandrel::update
