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
               " läuft in ihrem Bootloader (Modus 'bootloader'); dafür muss ihre Firmware laufen. 'station "
               "start' startet sie.";
    }
    std::string text =
        what + ": die Zentrale " + station.Name() + " läuft im Modus '" + ModeName(current) + "'";
    if (mode == device::dmBootLoader) {
        text += "; dafür muss sie in ihrem Bootloader laufen (Modus 'bootloader'). "
                "'station reset --clear-firmware' startet den Bootloader; 'station start' startet "
                "danach ihre unveränderte Firmware wieder.";
    } else if (current == device::dmUnknown) {
        text += "; sie hat auf die Geräteabfrage nicht geantwortet.";
    } else {
        text += " (Modusbyte " + std::to_string(static_cast<int>(current)) +
                "); weder ihre Firmware noch ihr Bootloader meldet sich so.";
    }
    return text;
}

bool AcceptStationDiagnosed(const device::TDevice& device, std::string& Error) {
    if (update::AcceptStation(device, Error)) {
        return true;
    }
    if (device.Mode() == device::dmBootLoader) {
        Error = "Die Zentrale läuft in ihrem Bootloader; 'station start' startet ihre Firmware.";
    }
    return false;
}

} // namespace tandrel::station
