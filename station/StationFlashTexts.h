// Every text the station's own flash shows (station flash, verify and the image check before them),
// in one place, German. The texts are only shown: how a flash ended is told by its outcome and its
// cause (station/StationFlash.h), so a text changed here changes nothing but what is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::station {

// ---- The image, before anything is sent ---------------------------------------------------------
// The file has data below every station's firmware (at `lowest`, below `firmwareStart`).
std::string ImageBelowFirmwareText(const std::string& file, uint32_t lowest, uint32_t firmwareStart);
std::string NoSectorListText(const std::string& station);
// Data at `address` (as the file gives it) outside the station's memory, `range` ("0x... bis 0x...").
std::string ImageOutsideMemoryText(uint32_t address, const std::string& range);
// Data at `address` in no sector (no `sector`), or in a sector that cannot be written.
std::string ImageInUnwritableSectorText(uint32_t address, std::optional<unsigned> sector);
// The image reaches the EEPROM sector [from, to], where the station keeps its settings.
std::string EEPromSectorNoteText(uint32_t from, uint64_t to);

// ---- The questions ------------------------------------------------------------------------------
std::string FlashRunningStationQuestion(const std::string& station, uint32_t version,
                                        const std::string& file);
// eepromNote: EEPromSectorNoteText, or empty.
std::string FlashBootloaderQuestion(const std::string& station, const std::string& file,
                                    const std::string& eepromNote);

// ---- Progress -----------------------------------------------------------------------------------
inline constexpr const char* kResettingIntoBootloaderText =
    "Die Zentrale wird in ihren Bootloader neu gestartet ...";
inline constexpr const char* kMarkingInvalidText = "Die Firmware der Zentrale wird als ungültig markiert ...";
inline constexpr const char* kEraseUnusedPhaseText = "Löschen der Sektoren, die das Abbild nicht belegt";
std::string WritePhaseText(uint32_t bytes);
inline constexpr const char* kVerifyPhaseText = "Prüfen";
inline constexpr const char* kStartingText = "Die neue Firmware wird gestartet ...";
// What needs the bootloader, for "... braucht den Bootloader" and the like.
inline constexpr const char* kWritingFirmwareWhat = "Das Schreiben der Firmware";

// ---- Failures and stops -------------------------------------------------------------------------
std::string SectorEraseFailedText(unsigned sector);
std::string SectorNotErasedText(unsigned sector, uint64_t address, uint8_t read);
inline constexpr const char* kEraseFailedText = "Das Löschen ist fehlgeschlagen";
inline constexpr const char* kWriteFailedText = "Das Schreiben ist fehlgeschlagen.";
inline constexpr const char* kNotFullyWrittenText = "Das Abbild wurde nicht vollständig geschrieben";
inline constexpr const char* kVerifyFailedText = "Die Prüfung ist fehlgeschlagen.";
inline constexpr const char* kFinishUnconfirmedText = "Die Zentrale hat die Finalisierung nicht bestätigt.";
inline constexpr const char* kStartUnconfirmedText = "Die Zentrale hat den Start nicht bestätigt.";
inline constexpr const char* kFirmwareNotStartedText = "Die Firmware wurde nicht gestartet";
inline constexpr const char* kImageNotWrittenText = "Das Abbild wurde nicht geschrieben";
// modePhrase: ModePhrase of the mode the station is in ("in ihrem Bootloader").
std::string NotRunningAfterStartText(const std::string& modePhrase);

inline constexpr const char* kStoppedBeforeResetText =
    "vor dem Neustart; die Zentrale ist unverändert und läuft mit ihrer Firmware";
inline constexpr const char* kStoppedBeforeWritingText = "Abgebrochen vor dem Schreiben";
inline constexpr const char* kStoppedBeforeWritingUnchangedText =
    "Abgebrochen vor dem Schreiben; der Flash der Zentrale ist unverändert.";
inline constexpr const char* kStoppedAfterEraseText = "Abgebrochen nach dem Löschen, vor dem Schreiben";
inline constexpr const char* kStoppedAfterWriteText =
    "Abgebrochen nach dem Schreiben, vor der Prüfung; das Abbild ist nicht geprüft";
std::string StoppedBeforeStartText(bool verified);

} // namespace tandrel::station
