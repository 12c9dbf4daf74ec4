// The station's auto-inform flags are never left changed silently. A handheld's radio work sets them
// to the radio data confirmation and puts the station's own value back when it ends; a hard stop
// (a second Ctrl-C, a kill, a power cut of the computer) skips that. So before the first change the
// original value is written to a note in the user's state folder, one per station (by serial number,
// or by path for a station without one), and removed once the value is back. The next command that
// opens the station finds a note left behind, restores the value and says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "station/Station.h"
#include "station/StationFinder.h"
#include "tools/tandrel-tool/CommandLayers.h"

namespace tandrel::tool {

using station::TStation;
using station::TStationListing;

// The note's file name in the state folder for that station.
std::string FlagsNoteName(const TStationListing& station);
// Writes the note (before the flags are changed); false with Error set.
bool WriteFlagsNote(const TStationListing& station, uint32_t original, std::string& Error);
// The original value a note for the station holds, if there is one.
std::optional<uint32_t> ReadFlagsNote(const TStationListing& station);
void RemoveFlagsNote(const TStationListing& station);

// When a note for the open station is left: puts its value back (program mode only), checks it,
// says so and removes the note. True when nothing was left or it was restored; false (with the
// message printed) when it could not be, and the note stays for the next time.
bool RestoreLeftFlags(TStation& station);

// The layer of an update run that keeps the note: the first flags read are the original ones; a note
// is written before they are first changed and removed when they are set back.
class TFlagsNoteCommands final : public TForwardingCommands {
public:
    TFlagsNoteCommands(update::IHandheldCommands& inner, TStationListing station)
        : TForwardingCommands(inner), fStation(std::move(station)) {}

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override;
    bool VSM_SetAutoInformFlags(uint32_t Flags) override;

private:
    TStationListing fStation;
    std::optional<uint32_t> fOriginal;
    bool fNoted = false;
};

} // namespace tandrel::tool
