// Every text the update core shows to a user, in one place: the station search's verdicts, the update
// procedure's status and failure texts and those of the flash region programming. UTF-8; a "\r" inside a
// text is a line break. The wording (its old spellings included) is what users of the wizard have always
// seen, so it is kept letter for letter.
//
// These texts are only shown. What happened is told by the procedure's outcome (update/Outcome.h): no
// program decides anything by comparing a text, so a text changed here changes nothing but what is read.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel::update {

// ---- The station search -----------------------------------------------------------------------------
inline constexpr const char* kNoStationText = "Es wurde keine Vostrum gefunden";
inline constexpr const char* kSeveralStationsText = "Es darf nur EINE Vostrum angeschlossen sein!";
inline constexpr const char* kStationFirmwareText =
    "Die Firmware der Zentrale ist nicht auf dem aktuellsten "
    "Stand! Aktualisieren Sie zuerst die Firmware der Zentrale!";
inline constexpr const char* kNoHandheldText = "Es wurde keine Tandrel gefunden!";

// ---- The update procedure ---------------------------------------------------------------------------
inline constexpr const char* kInitialisingText = "Initialisierung des Programmiervorgangs (Bitte warten...)";
inline constexpr const char* kFlagsNotSetText = "RF-Data Confirmation konnte nicht gesetzt werden!";
inline constexpr const char* kFlashInfoText =
    "Die FlashInfo konnte nicht ausgelesen werden oder ist ungültig";
inline constexpr const char* kResourceBlockUnreadText =
    "Der Resourcen-Kontrollbuffer konnte nicht gelesen werden!";
inline constexpr const char* kNoMatchingFirmwareText =
    "Es wurde keine passende Firmware für diese Tandrel gefunden!";
inline constexpr const char* kFirmwareBlockUnreadText =
    "Der Firmware-Kontrollbuffer konnte nicht gelesen werden!";
inline constexpr const char* kAlreadyCurrentText =
    "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";
inline constexpr const char* kProgrammingModeText = "Der Programmiermodus konnte nicht gestartet werden!";
inline constexpr const char* kFirmwareImageMissingText = "Interner Fehler (Firmware wurde nicht gefunden)";
inline constexpr const char* kResourcesTooLargeText = "Interner Fehler (Resourcen sind zu gross)";
inline constexpr const char* kResourcesMissingText = "Interner Fehler (Resourcen wurde nicht gefunden)";
inline constexpr const char* kResetFailedText =
    "Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein paar Sekunden die Batterien!";
// The flash information names a resource offset off the sector grid or inside the firmware region.
std::string InvalidResourceOffsetText(uint32_t resourceOffset);

// The handheld has answered nothing for the give-up time (update/RetryingCommands.h).
std::string HandheldSilentText(uint16_t networkAddress);
// The restart was sent and may have reached the handheld, but no answer to it came; the flash is
// complete. Shown beside the success.
inline constexpr const char* kRestartUnansweredText =
    "Die Tandrel hat den Neustart nicht beantwortet. Startet sie nicht neu, entfernen Sie bitte für ein "
    "paar Sekunden die Batterien.";

// A run that ended on a stop request (Ctrl-C of a command line program).
inline constexpr const char* kStoppedText = "Die Aktualisierung wurde abgebrochen.";
// Faults the procedure does not expect: an exception, missing embedded data, memory exhaustion.
inline constexpr const char* kUnexpectedFaultText =
    "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)";
inline constexpr const char* kEmbeddedDataMissingText =
    "Interner Fehler (Eingebettete Daten wurden nicht gefunden)";
inline constexpr const char* kOutOfMemoryText = "Interner Fehler (Nicht genügend Arbeitsspeicher)";

// ---- The flash region programming -------------------------------------------------------------------
// The regions' names, which begin each of the texts below.
inline constexpr const char* kFirmwareRegionName = "Firmware";
inline constexpr const char* kFirmwareBlockRegionName = "Firmware-Kontrollbuffer";
inline constexpr const char* kResourceRegionName = "Resourcen";
inline constexpr const char* kResourceBlockRegionName = "Resourcen-Kontrollbuffer";

// Status texts (sector: the absolute sector number, the address divided by the sector size).
std::string EraseStatusText(const std::string& region, uint32_t sector);
std::string WriteStatusText(const std::string& region);
std::string VerifyStatusText(const std::string& region, uint32_t sector);
// Failure texts (address in hexadecimal, upper-case digits, no leading zeros).
std::string EraseFailedText(const std::string& region, uint32_t sector);
std::string WriteFailedText(const std::string& region, uint32_t address);
std::string CompareFailedText(const std::string& region, uint32_t sector);
std::string VerifyFailedText(const std::string& region, uint32_t sector);
// The region's buffer does not cover its sectors, or the region runs past the 32-bit address space.
std::string BufferTooSmallText(const std::string& region);

} // namespace tandrel::update
