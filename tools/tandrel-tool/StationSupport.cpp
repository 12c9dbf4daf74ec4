#include "tools/tandrel-tool/StationSupport.h"

#include "tools/tandrel-tool/ExitCodes.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

CLI::App* AddStationCommand(CLI::App& group, TToolContext& context, const std::string& name,
                            const std::string& description, TStationBody body, TCheck check) {
    CLI::App* cmd = group.add_subcommand(name, description);
    context.OnRun(cmd, [&context, body = std::move(body), check = std::move(check)] {
        if (check) {
            if (const int status = check(); status != kExitDone) {
                return status;
            }
        }
        int exitCode = kExitDone;
        std::unique_ptr<TStation> station = context.OpenStation(exitCode);
        if (!station) {
            return exitCode;
        }
        return body(*station);
    });
    return cmd;
}

bool RequireMode(TStation& station, device::TDeviceMode mode, const std::string& what, int& exitCode) {
    const device::TDeviceMode current = station.Device().Mode();
    if (current == mode) {
        return true;
    }
    std::string text =
        what + ": die Station " + station.Name() + " läuft im Modus '" + ModeName(current) + "'";
    if (mode == device::dmBootLoader) {
        text += "; dafür muss sie in ihrem Bootloader laufen (Modus 'bootloader'). "
                "'station reset --clear-firmware' startet den Bootloader.";
    } else if (current == device::dmUnknown) {
        text += "; sie hat auf die Geräteabfrage nicht geantwortet.";
    } else if (current != device::dmBootLoader) {
        text += " (Modusbyte " + std::to_string(static_cast<int>(current)) +
                "); weder ihre Firmware noch ihr Bootloader meldet sich so.";
    } else {
        text += "; dafür muss ihre Firmware laufen (Modus 'program'). 'station start' startet sie.";
    }
    PrintError(text);
    exitCode = kExitFailed;
    return false;
}

std::string PrintableDeviceError(const std::string& error) {
    std::string out;
    for (size_t i = 0; i < error.size(); ++i) {
        if (error[i] != '\r') {
            out += error[i];
        } else if (i + 1 < error.size()) {
            out += "\n  ";
        }
    }
    return out;
}

void PrintDeviceFailure(TStation& station, const std::string& error, const std::string& fallback) {
    PrintError(error.empty() ? fallback : PrintableDeviceError(error));
    if (!station.Connected()) {
        PrintError("Die Station " + station.Name() + " ist nicht mehr angeschlossen.");
    }
}

TStationProgress::TStationProgress(TStation& station, TProgress& progress)
    : fStation(station), fDevice(&station.Device()) {
    station.Device().RegisterEvents([&progress](device::TDevice*, int32_t max, int32_t position) {
        if (max > 0) {
            progress.Percent(static_cast<int>(int64_t{position} * 100 / max));
        }
    });
}

TStationProgress::~TStationProgress() {
    if (&fStation.Device() == fDevice) {
        fStation.Device().RegisterEvents({});
    }
}

std::string FixedFieldText(const uint8_t* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace tandrel::tool
