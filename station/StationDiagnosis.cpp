/*
 * Explains in German why a station's present mode rules out a command. ModeRefusal compares the
 * mode a command needs with the one the device object reports and gives an empty string when they
 * agree. AcceptStationDiagnosed leaves the verdict to the update's own check and changes just the
 * wording for a station in its bootloader.
 */
#include "station/StationDiagnosis.h"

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

bool AcceptStationDiagnosed(const device::TDevice& device, std::string& Error) {
    if (update::AcceptStation(device, Error)) {
        return true;
    }
    // The refusal stands either way; in other modes the text from AcceptStation is kept.
    if (device.Mode() == device::dmBootLoader) {
        Error = "Die Zentrale läuft in ihrem Bootloader; 'station start' startet ihre Firmware.";
    }
    return false;
}

} // namespace tandrel::station
