#include "station/StationFlashTexts.h"

#include <cstdio>

#include "station/StationFlash.h"

namespace tandrel::station {

std::string ImageBelowFirmwareText(const std::string& file, uint32_t lowest, uint32_t firmwareStart) {
    return "Die Datei " + file + " hat Daten ab der Adresse " + HexAddress(lowest) +
           ", unterhalb der Firmware jeder Zentrale (ab " + HexAddress(firmwareStart) + ")" +
           (lowest == 0 ? "; sie ist wohl die Firmware der Tandrel" : "") +
           ". An die Zentrale wurde nichts gesendet.";
}

std::string NoSectorListText(const std::string& station) {
    return "Die Zentrale " + station + " hat keine Sektorliste geliefert; es wurde nichts gelöscht.";
}

std::string ImageOutsideMemoryText(uint32_t address, const std::string& range) {
    return "Das Abbild hat Daten an der Adresse " + HexAddress(address) +
           ", außerhalb des Speichers der Zentrale (" + range + "); es wurde nichts gelöscht.";
}

std::string ImageInUnwritableSectorText(uint32_t address, std::optional<unsigned> sector) {
    return "Das Abbild hat Daten an der Adresse " + HexAddress(address) + ", die in " +
           (sector ? "dem nicht beschreibbaren Sektor " + std::to_string(*sector)
                   : std::string("keinem Sektor")) +
           " liegt; es wurde nichts gelöscht.";
}

std::string EEPromSectorNoteText(uint32_t from, uint64_t to) {
    return "Das Abbild beschreibt auch den EEPROM-Sektor der Zentrale (" + HexAddress(from) + " bis " +
           HexAddress(to) + "), in dem ihre Einstellungen liegen.";
}

std::string FlashRunningStationQuestion(const std::string& station, uint32_t version,
                                        const std::string& file) {
    return "Die Zentrale " + station + " (Firmware-Version " + std::to_string(version) +
           ") wird in ihren Bootloader neu gestartet, ihre Firmware als ungültig markiert und durch " + file +
           " ersetzt.";
}

std::string FlashBootloaderQuestion(const std::string& station, const std::string& file,
                                    const std::string& eepromNote) {
    return "Der Flash der Zentrale " + station + " wird gelöscht und mit " + file + " beschrieben." +
           (eepromNote.empty() ? "" : " " + eepromNote);
}

std::string WritePhaseText(uint32_t bytes) {
    return "Schreiben von " + std::to_string(bytes) + " Bytes";
}

std::string SectorEraseFailedText(unsigned sector) {
    return "Fehler beim Löschen des Sektors " + std::to_string(sector);
}

std::string SectorNotErasedText(unsigned sector, uint64_t address, uint8_t read) {
    char value[8];
    std::snprintf(value, sizeof value, "0x%02X", read);
    return "Der Sektor " + std::to_string(sector) + " ist nicht gelöscht (Adresse=" + HexAddress(address) +
           ", Gelesen=" + value + ")";
}

std::string NotRunningAfterStartText(const std::string& modePhrase) {
    return "Die Zentrale läuft nach dem Start nicht mit ihrer Firmware, sondern " + modePhrase + ".";
}

std::string StoppedBeforeStartText(bool verified) {
    return std::string("Abgebrochen vor dem Start; die neue Firmware ist vollständig geschrieben") +
           (verified ? ", geprüft" : "") +
           " und als gültig markiert, die Zentrale bleibt in ihrem Bootloader. 'station start' startet sie.";
}

} // namespace tandrel::station
