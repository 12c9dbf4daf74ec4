// devices: every station present on hidraw and on the virtual HID bus with its identity.
#include <cstdio>

#include "containers/Console.h"
#include "station/OpenFailureText.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

// Registers the devices command. Its action reads the list of stations once and prints it as JSON,
// as a table or, when it is empty, as a short message. The action keeps a reference to context, so
// context must outlive the parsing of app. It returns kExitDone in every case, even when no
// station was found or one could not be opened.
void AddDevicesCommand(CLI::App& app, TToolContext& context) {
    CLI::App* cmd = app.add_subcommand("devices", "Alle angeschlossenen Zentralen auflisten");
    context.OnRun(cmd, [&context] {
        const std::vector<TStationListing> stations = station::ListStations(context.Options.Bus);
        if (context.Options.Json) {
            json list = json::array();
            for (const auto& s : stations) {
                // The USB string as it is, and the station's serial number (a number, as everywhere
                // else) where the string is one.
                const std::optional<uint64_t> serial = ParseNumber(s.SerialNumber);
                // The value must fit in 32 bits, and a string beginning with "0x" is not taken as
                // a serial number even if ParseNumber yields one: "4294967295" is given as a
                // number, "4294967296" as null. The raw string stays in usb_serial_number.
                const bool numeric = serial && *serial <= 0xFFFFFFFFu && s.SerialNumber.rfind("0x", 0) != 0;
                list.push_back({{"path", s.Path},
                                {"manufacturer", s.Manufacturer},
                                {"product", s.Product},
                                {"usb_serial_number", s.SerialNumber},
                                {"serial_number", numeric ? json(*serial) : json(nullptr)},
                                {"open_error", station::OpenErrorKey(s.OpenError)},
                                {"system_error", station::SystemErrorKey(s.OpenSystemCode)},
                                {"answered", s.Answered},
                                {"mode", ModeName(s.Mode)},
                                {"firmware_valid", s.FirmwareValid},
                                {"bootloader_version", s.BootloaderVersion},
                                {"firmware_version", s.FirmwareVersion}});
            }
            // Without stations this is an empty array, not the message below, so a script can
            // always read the same structure.
            PrintJson({{"stations", list}});
        } else if (stations.empty()) {
            PrintMessage("Es wurde keine Zentrale gefunden.");
        } else {
            TTable table({"Pfad", "Hersteller", "Produkt", "Seriennummer", "Modus", "Firmware gültig",
                          "Bootloader", "Firmware"});
            for (const auto& s : stations) {
                // Mode, firmware state and versions count only after an answer, hence the dashes.
                // The JSON output carries these fields regardless, so its readers have to look at
                // "answered" first.
                table.Add({s.Path, s.Manufacturer, s.Product, s.SerialNumber,
                           s.Answered ? ModeText(s.Mode) : "-", s.Answered ? YesNo(s.FirmwareValid) : "-",
                           s.Answered ? std::to_string(s.BootloaderVersion) : "-",
                           s.Answered ? std::to_string(s.FirmwareVersion) : "-"});
            }
            table.Print();
            // A station that could not be opened shows no mode or versions above: here is why.
            for (const auto& s : stations) {
                if (!s.Opened) {
                    const usb::HidOpenFailure failure{s.OpenError, s.OpenSystemCode, s.Backend};
                    const std::string hint = station::OpenFailureHint(failure);
                    containers::WriteText(stdout, "\n" + station::OpenFailureText(s.Path, failure) +
                                                      (hint.empty() ? "" : " " + hint) + "\n");
                }
            }
        }
        return kExitDone;
    });
}

} // namespace tandrel::tool
