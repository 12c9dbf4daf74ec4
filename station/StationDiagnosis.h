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

// Why a station cannot take part in an update, as a value a face can act on.
enum class TStationRefusal {
    None,
    Silent,              // no answer to the identity query
    Bootloader,          // in its bootloader with a valid firmware: 'station start'
    BootloaderUntouched, // in its bootloader, the firmware marked invalid but untouched: 'station start'
    FirmwareInvalid,     // the firmware is marked invalid and changed (or unknown): 'station flash DATEI'
    FirmwareOld,         // a running firmware older than update::kMinimumStationFirmware
    OtherMode,           // a mode neither the firmware's nor the bootloader's
};

struct TStationVerdict {
    TStationRefusal Refusal = TStationRefusal::None;
    uint32_t FirmwareVersion = 0; // as the station reported it
    // The tool's command that gets the station ready, without "tandrel-tool": "station start",
    // "station flash DATEI"; empty when there is none.
    std::string NextCommand;
    bool Accepted() const { return Refusal == TStationRefusal::None; }
};

// The verdict on the station's identity (read when it was opened); the way-back note tells an
// untouched firmware from a changed one.
TStationVerdict JudgeStation(TStation& station);

// "station_bootloader", "station_firmware_invalid", "station_firmware_old", ... (JSON); "none".
const char* RefusalKey(TStationRefusal refusal);

// Why the station cannot take part in an update, for a face that can name its commands: the update's
// own sentence for an old firmware with the version found and the one needed, a station in its
// bootloader named as such with the command that gets it running (start, or flash when its firmware
// is no longer the one it had). False with Error set; true (Error unchanged) when accepted.
bool AcceptStationDiagnosed(TStation& station, std::string& Error, TStationVerdict* verdict = nullptr);

} // namespace tandrel::station
