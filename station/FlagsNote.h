// The station's auto-inform flags are never left changed silently. A handheld's radio work sets them
// to the radio data confirmation and puts the station's own value back when it ends; a hard stop (a
// second Ctrl-C, a kill, a power cut of the computer) skips that. So before the first change the
// original value is written to a note in the user's state folder, one per station (by serial number,
// or by path for a station without one), and removed once the value is back. The next program of this
// project that opens the station finds a note left behind and restores the value: the tool says so,
// the wizard does it silently.
//
// Only a program that holds the station (its connection is exclusive: usb/HidBackend.h) may restore:
// while another one works on the station, its note is in use and the flags it set are its own.
//
// Threads: any, one station per thread; the note files are written atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/VSM_ConfigCode.h"
#include "station/StationFinder.h"
#include "update/HandheldCommands.h"

namespace tandrel::station {

// The note's file name in the state folder for that station (its serial number, else its path).
std::string FlagsNoteName(const TStationListing& station);
// Writes the note (before the flags are changed); false with Error set.
bool WriteFlagsNote(const TStationListing& station, uint32_t original, std::string& Error);
// The original value a note for the station holds, if there is one that can be trusted (a damaged
// note, or one of another station whose name maps to the same file, counts as none).
std::optional<uint32_t> ReadFlagsNote(const TStationListing& station);
void RemoveFlagsNote(const TStationListing& station);

enum class TFlagsRestore {
    NothingLeft,   // no note for this station
    Restored,      // the flags stood at another value and are back (the note is gone)
    AlreadyBack,   // they had come back meanwhile (the note is gone)
    NotInFirmware, // the station runs no firmware that takes flags: the note stays for later
    Failed,        // they could not be set or read back: the note stays for the next time
};

struct TFlagsRestoreResult {
    TFlagsRestore Result = TFlagsRestore::NothingLeft;
    uint32_t Original = 0; // the value of the note
    uint32_t Left = 0;     // what the station held before (Restored, AlreadyBack)
};

// When a note for the station that d is open on is left: puts its value back (program mode only),
// reads it back and removes the note. Call it right after opening the station, before anything reads
// its flags as the station's own.
TFlagsRestoreResult RestoreLeftFlags(device::TDevice& d, const TStationListing& station);

// The layer of an update run that keeps the note: the first flags read are the original ones; a note
// is written before they are first changed and removed when they are set back. A note that cannot be
// written does not stop the run (only a hard stop would then leave the flags behind): OnNoteFailed, if
// set, hears why.
class TFlagsNoteCommands final : public update::TForwardingCommands {
public:
    TFlagsNoteCommands(update::IHandheldCommands& inner, TStationListing station,
                       std::function<void(const std::string&)> onNoteFailed = {})
        : TForwardingCommands(inner), fStation(std::move(station)), fOnNoteFailed(std::move(onNoteFailed)) {}

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override;
    bool VSM_SetAutoInformFlags(uint32_t Flags) override;

private:
    TStationListing fStation;
    std::function<void(const std::string&)> fOnNoteFailed;
    std::optional<uint32_t> fOriginal;
    bool fNoted = false;
};

} // namespace tandrel::station
