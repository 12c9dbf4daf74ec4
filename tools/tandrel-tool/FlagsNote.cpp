/*
 * Keeps a station's original auto-inform flags in a state file while they are changed, so that a
 * later run can put them back after a hard stop. TFlagsNoteCommands passes the flag commands on,
 * writes the note before the first change and removes it once the original value is set again.
 * RestoreLeftFlags looks for a note left behind and has to run before a new TFlagsNoteCommands
 * reads the flags, or the leftover value would be taken for the original.
 */
#include "tools/tandrel-tool/FlagsNote.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Output.h"
#include "update/UserState.h"

namespace tandrel::tool {

namespace {

// Without a serial number the note hangs on the path, so it is found again only while the station
// is listed under the same path.
std::string Key(const TStationListing& station) {
    return station.SerialNumber.empty() ? station.Path : station.SerialNumber;
}

} // namespace

std::string FlagsNoteName(const TStationListing& station) {
    return "flags-" + update::StateFileName(Key(station)) + ".json";
}

bool WriteFlagsNote(const TStationListing& station, uint32_t original, std::string& Error) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The full key goes into the note because the file name alone may not tell two stations apart;
    // ReadFlagsNote compares it. Path and time are not read back there.
    const nlohmann::json note = {{"station", Key(station)},
                                 {"path", station.Path},
                                 {"flags", original},
                                 {"written", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
    return update::WriteStateFile(FlagsNoteName(station), note.dump() + "\n", Error);
}

std::optional<uint32_t> ReadFlagsNote(const TStationListing& station) {
    const std::optional<std::string> text = update::ReadStateFile(FlagsNoteName(station));
    if (!text) {
        return std::nullopt;
    }
    // A damaged note (or one of another station whose name maps to the same file) is no value to
    // write into a station.
    const nlohmann::json note = nlohmann::json::parse(*text, nullptr, false);
    // The range is checked on 64 bits before narrowing: 0x100000001 would otherwise be read as 1.
    // Text that does not parse yields a discarded value instead of an exception, and is_object
    // turns that away.
    if (!note.is_object() || note.value("station", std::string()) != Key(station) ||
        !note.contains("flags") || !note["flags"].is_number_unsigned() ||
        note["flags"].get<uint64_t>() > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return note["flags"].get<uint32_t>();
}

void RemoveFlagsNote(const TStationListing& station) {
    update::RemoveStateFile(FlagsNoteName(station));
}

bool RestoreLeftFlags(TStation& station) {
    const std::optional<uint32_t> original = ReadFlagsNote(station.Listing());
    if (!original) {
        return true;
    }
    device::TDevice& d = station.Device();
    if (d.Mode() != device::dmProgram) {
        PrintNotice("Die Auto-Inform-Flags der Zentrale " + station.Name() +
                    " wurden bei einem harten Abbruch nicht zurückgesetzt (ursprünglich " + Hex(*original) +
                    "); das geschieht, sobald ihre Firmware wieder läuft.");
        return false;
    }
    uint32_t left = 0;
    uint32_t now = 0;
    // The old value is read first for the notice below, and the set counts only when reading back
    // gives the original. On failure the note stays, so a later call can try again.
    if (!d.VSM_GetAutoInformFlags(left) || !d.VSM_SetAutoInformFlags(*original) ||
        !d.VSM_GetAutoInformFlags(now) || now != *original) {
        PrintError(
            "Die Auto-Inform-Flags der Zentrale " + station.Name() +
            " sind seit einem harten Abbruch verändert und konnten nicht auf ihren ursprünglichen Wert " +
            Hex(*original) + " zurückgesetzt werden.");
        return false;
    }
    RemoveFlagsNote(station.Listing());
    if (left == *original) {
        return true; // the value had come back meanwhile (another program put it back): nothing to say
    }
    PrintNotice("Die Auto-Inform-Flags der Zentrale " + station.Name() +
                " standen nach einem harten Abbruch noch auf " + Hex(left) + "; ihr ursprünglicher Wert " +
                Hex(*original) + " ist wiederhergestellt.");
    return true;
}

bool TFlagsNoteCommands::VSM_GetAutoInformFlags(uint32_t& Flags) {
    const bool ok = Inner().VSM_GetAutoInformFlags(Flags);
    // Only the first successful read counts as the original; later ones may already return a
    // changed value.
    if (ok && !fOriginal) {
        fOriginal = Flags;
    }
    return ok;
}

bool TFlagsNoteCommands::VSM_SetAutoInformFlags(uint32_t Flags) {
    // The note is written before the station is changed, so a hard stop between the two leaves a
    // note to restore from. With 0x5 read first, setting 0x0 writes a note holding 5, and setting
    // 0x5 again removes it.
    if (fOriginal && Flags != *fOriginal && !fNoted) {
        std::string error;
        if (!WriteFlagsNote(fStation, *fOriginal, error)) {
            // The update still runs: without the note only a hard stop would leave the flags behind.
            PrintError(error);
        } else {
            fNoted = true;
        }
    }
    const bool ok = Inner().VSM_SetAutoInformFlags(Flags);
    // Removed only after the station has accepted the original value; clearing fNoted lets a later
    // change write a new note.
    if (ok && fNoted && fOriginal && Flags == *fOriginal) {
        RemoveFlagsNote(fStation);
        fNoted = false;
    }
    return ok;
}

} // namespace tandrel::tool
