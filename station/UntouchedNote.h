// The way back for a station whose firmware the tool marked invalid while nothing was erased or
// written. Going into the bootloader clears the firmware-valid flag (the bootloader offers no other
// way in), and only a finish makes it valid again. Before such a reset the engine notes, per station
// serial number in the user's state folder, that the flash is untouched; any erase or write forgets
// the note first. So a later start, after an interrupted run or a `station reset --clear-firmware`,
// can tell an untouched firmware (made valid again and started) from a changed one (refused).
//
// A station without a serial number gets no note: it could not be told from another one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::station {

struct TUntouchedNote {
    uint32_t FirmwareVersion = 0; // as the station reported it before the reset
};

// Writes the note for the serial number (atomically); false with Error set, or when serial is empty.
bool WriteUntouchedNote(const std::string& serial, const TUntouchedNote& note, std::string& Error);
// The note for the serial number, if there is one that can be read.
std::optional<TUntouchedNote> ReadUntouchedNote(const std::string& serial);
// Removes the note (nothing when there is none).
void ForgetUntouchedNote(const std::string& serial);
// The station came back under another serial number: its note, if any, is kept under the new one.
void MoveUntouchedNote(const std::string& from, const std::string& to);

} // namespace tandrel::station
