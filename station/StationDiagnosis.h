// What the station engine says about a station that cannot do what a command needs: the mode it
// runs in and how to get it into the one needed; a station in its bootloader named as such where the
// update's station check would call it out of date.
#pragma once

#include <string>

#include "device/VSM_ConfigCode.h"
#include "station/Station.h"

namespace tandrel::station {

// Why a command that needs mode cannot run on the station now, with a hint how to get there; empty
// when the station runs in mode. what names the command for the message.
std::string ModeRefusal(TStation& station, device::TDeviceMode mode, const std::string& what);

// Why the station cannot take part in an update, for a face that can name its commands: a station in
// its bootloader is named as such (with the command that starts it) instead of as out of date.
// False with Error set; true (Error unchanged) when the station is accepted.
bool AcceptStationDiagnosed(const device::TDevice& device, std::string& Error);

} // namespace tandrel::station
