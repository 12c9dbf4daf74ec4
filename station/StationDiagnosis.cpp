#include "station/StationDiagnosis.h"

#include <optional>

#include "station/UntouchedNote.h"
#include "update/StationCheck.h"

namespace tandrel::station {

std::string ModeRefusal(TStation& station, device::TDeviceMode mode, const std::string& what) {
    const device::TDeviceMode current = station.Device().Mode();
    if (current == mode) {
        return {};
    }
    if (mode == device::dmProgram && current == device::dmBootLoader) {
        return what + ": die Zentrale " + station.Name() +
               " läuft in ihrem Bootloader; dafür muss ihre Firmware laufen. 'station start' startet sie.";
    }
    if (current == device::dmUnknown) {
        return what + ": die Zentrale " + station.Name() + " hat auf die Geräteabfrage nicht geantwortet.";
    }
    std::string text = what + ": die Zentrale " + station.Name() + " läuft " + ModePhrase(current);
    // ModePhrase words a value outside the enumerators as an unknown mode, so the raw number is
    // added to tell such replies apart.
    if (current != device::dmProgram && current != device::dmBootLoader) {
        text += " (Modusbyte " + std::to_string(static_cast<int>(current)) +
                "; weder ihre Firmware noch ihr Bootloader meldet sich so)";
    }
    if (mode == device::dmBootLoader) {
        text += "; dafür muss sie in ihrem Bootloader laufen. 'station reset --clear-firmware' startet den "
                "Bootloader; 'station start' startet danach ihre unveränderte Firmware wieder.";
    } else {
        text += ".";
    }
    return text;
}

TStationVerdict JudgeStation(TStation& station) {
    const device::TDevice& d = station.Device();
    TStationVerdict v;
    v.FirmwareVersion = d.FirmwareVersion();
    std::string unused;
    if (update::AcceptStation(d, unused)) {
        return v;
    }
    switch (d.Mode()) {
    case device::dmUnknown:
        v.Refusal = TStationRefusal::Silent;
        return v;
    case device::dmBootLoader:
        if (d.FirmwareValid()) {
            v.Refusal = TStationRefusal::Bootloader;
            v.NextCommand = "station start";
            return v;
        }
        // The same test as 'station start' makes: an untouched firmware of the version noted.
        if (const std::optional<TUntouchedNote> note = ReadUntouchedNote(station.Listing().SerialNumber);
            note && (note->FirmwareVersion == 0 || d.FirmwareVersion() == 0 ||
                     note->FirmwareVersion == d.FirmwareVersion())) {
            v.Refusal = TStationRefusal::BootloaderUntouched;
            v.NextCommand = "station start";
            return v;
        }
        v.Refusal = TStationRefusal::FirmwareInvalid;
        v.NextCommand = "station flash DATEI";
        return v;
    case device::dmProgram:
        v.Refusal = d.FirmwareValid() ? TStationRefusal::FirmwareOld : TStationRefusal::FirmwareInvalid;
        v.NextCommand = "station flash DATEI";
        return v;
    default:
        v.Refusal = TStationRefusal::OtherMode;
        return v;
    }
}

const char* RefusalKey(TStationRefusal refusal) {
    switch (refusal) {
    case TStationRefusal::None:
        return "none";
    case TStationRefusal::Silent:
        return "station_silent";
    case TStationRefusal::Bootloader:
    case TStationRefusal::BootloaderUntouched:
        return "station_bootloader";
    case TStationRefusal::FirmwareInvalid:
        return "station_firmware_invalid";
    case TStationRefusal::FirmwareOld:
        return "station_firmware_old";
    case TStationRefusal::OtherMode:
        return "station_mode_unknown";
    }
    return "none";
}

bool AcceptStationDiagnosed(TStation& station, std::string& Error, TStationVerdict* verdict) {
    const TStationVerdict v = JudgeStation(station);
    if (verdict != nullptr) {
        *verdict = v;
    }
    if (v.Accepted()) {
        return true;
    }
    const std::string needed = std::to_string(update::kMinimumStationFirmware);
    switch (v.Refusal) {
    case TStationRefusal::Bootloader:
        Error = "Die Zentrale läuft in ihrem Bootloader; 'station start' startet ihre Firmware.";
        break;
    case TStationRefusal::BootloaderUntouched:
        Error = "Die Zentrale läuft in ihrem Bootloader; ihre Firmware ist unverändert, aber als ungültig "
                "markiert. 'station start' macht sie wieder gültig und startet sie.";
        break;
    case TStationRefusal::FirmwareInvalid:
        // A running firmware marked invalid gets the update's own sentence first.
        Error = station.Device().Mode() == device::dmBootLoader
                    ? std::string("Die Zentrale läuft in ihrem Bootloader")
                    : std::string(update::kStationFirmwareText) + " Ihre Firmware läuft, ist aber";
        Error += station.Device().Mode() == device::dmBootLoader ? "; ihre Firmware ist" : "";
        Error += " als ungültig markiert (gelöscht, nicht vollständig geschrieben oder nicht geprüft). "
                 "'station flash DATEI' mit der Firmware der Zentrale schreibt sie neu und startet sie.";
        break;
    case TStationRefusal::FirmwareOld:
        // The update's own sentence, then what it means here.
        Error = std::string(update::kStationFirmwareText) + " Sie hat die Version " +
                std::to_string(v.FirmwareVersion) + ", nötig ist " + needed +
                " oder neuer; 'station flash DATEI' mit einer neueren Firmware der Zentrale bringt sie auf "
                "den Stand.";
        break;
    case TStationRefusal::Silent:
    case TStationRefusal::OtherMode:
    case TStationRefusal::None:
        update::AcceptStation(station.Device(), Error);
        break;
    }
    return false;
}

} // namespace tandrel::station
