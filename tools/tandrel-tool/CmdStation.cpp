// The station's identity and status: info, sectors, flags, children, state, railcom, radio-module and
// serial. Everything but info and sectors needs the station's firmware (program mode); sectors needs
// its bootloader, which alone describes the memory map (a running station is taken there and back).
#include <memory>
#include <optional>

#include "device/VSM_Wire.h"
#include "station/ConfirmedWrite.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/StationSupport.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

using device::TDevice;

// "--set VALUE" of flags and serial: the text, whether it was given, and its value once checked.
struct TSetOption {
    // The option stays text until Check has run, so ArgumentInRange can read decimal and 0x
    // notation alike and print its own message under the name "--set".
    std::string Text;
    // Not owned: the command that add_option was called on holds the option. Null until
    // AddStationQueryCommands assigns it, and until then Given() is false.
    CLI::Option* Option = nullptr;
    // Stays 0 unless Check has converted a given text. Since 0 is also a valid input, the Run
    // functions look at Given() before they use it.
    uint64_t Value = 0;
    // Counts occurrences on the command line instead of looking at the text or value, so "--set 0"
    // is a change to 0 and not a plain read.
    bool Given() const { return Option != nullptr && Option->count() > 0; }
    // Without --set there is nothing to check and the command goes on. With it, the value must fit
    // 32 bits: 4294967295 passes, 4294967296 ends in kExitUsage. The casts to uint32_t in RunFlags
    // and RunSerial lose nothing because of this bound.
    int Check() {
        return !Given() || ArgumentInRange(Text, 0, 0xFFFFFFFFu, "--set", Value) ? kExitDone : kExitUsage;
    }
};

int NoAnswer(TStation& station, const std::string& what) {
    std::string text =
        "Die Zentrale " + station.Name() + " hat auf die Abfrage " + what + " nicht geantwortet.";
    const uint32_t version = station.Device().FirmwareVersion();
    if (version < 135) {
        text += " Ihre Firmware-Version " + std::to_string(version) +
                " kennt die Konfigurationsbefehle noch nicht (erst ab 135).";
    }
    PrintDeviceFailure(station, "", text, "no_answer");
    return kExitFailed;
}

// ---- info --------------------------------------------------------------------------------------

int RunInfo(const TToolContext& context, TStation& station) {
    // Works without RequireMode, so the identity is reported in whatever mode the station is. What
    // the current mode cannot supply is left out or replaced by a placeholder, and the report is
    // still printed.
    TDevice& d = station.Device();
    const TStationListing& l = station.Listing();
    // An unknown mode is taken as no answer. The path and USB fields come from the listing, so
    // they can be shown even then.
    const bool answered = d.Mode() != device::dmUnknown;
    uint32_t serial = 0;
    // The mode test comes first, so the serial number is not queried outside program mode. A
    // failed read does not fail the command; it becomes null in JSON and "-" in the text.
    const bool haveSerial = d.Mode() == device::dmProgram && d.VSM_ReadSerialNumber(serial);
    if (context.Options.Json) {
        json doc = {{"path", l.Path},
                    {"usb_manufacturer", l.Manufacturer},
                    {"usb_product", l.Product},
                    {"usb_serial_number", l.SerialNumber},
                    {"answered", answered},
                    {"mode", ModeName(d.Mode())},
                    {"firmware_valid", d.FirmwareValid()},
                    {"bootloader_version", d.BootloaderVersion()},
                    {"firmware_version", d.FirmwareVersion()},
                    {"manufacturer", d.Manufacturer()},
                    {"description", d.Description()},
                    {"serial_number", haveSerial ? json(serial) : json(nullptr)}};
        // The three memory keys exist in bootloader mode alone. A script has to test for their
        // presence and cannot expect zeros in program mode.
        if (d.Mode() == device::dmBootLoader) {
            doc["sector_count"] = d.Count();
            doc["flash_start"] = d.GetFlashStart();
            doc["total_size"] = d.GetTotalSize();
        }
        PrintJson(doc);
    } else {
        TFields f;
        f.Add("Pfad", l.Path);
        f.Add("USB-Hersteller", l.Manufacturer);
        f.Add("USB-Produkt", l.Product);
        f.Add("USB-Seriennummer", l.SerialNumber);
        // ModeText is bypassed for an unknown mode, so the reader learns that the station gave no
        // answer.
        f.Add("Modus", answered ? ModeText(d.Mode()) : "unbekannt (keine Antwort)");
        f.Add("Firmware gültig", YesNo(d.FirmwareValid()));
        f.Add("Bootloader-Version", std::to_string(d.BootloaderVersion()));
        f.Add("Firmware-Version", std::to_string(d.FirmwareVersion()));
        f.Add("Hersteller", d.Manufacturer());
        f.Add("Beschreibung", d.Description());
        f.Add("Seriennummer", haveSerial ? std::to_string(serial) : "-");
        if (d.Mode() == device::dmBootLoader) {
            f.Add("Sektoren", std::to_string(d.Count()) + ", " + std::to_string(d.GetTotalSize()) +
                                  " Bytes ab " + Hex(d.GetFlashStart()));
        }
        f.Print();
    }
    // The exit status is decided after printing: a silent station still yields its USB data, but
    // the caller sees kExitFailed.
    return answered ? kExitDone : kExitFailed;
}

// ---- sectors -----------------------------------------------------------------------------------

// A device object of its own over the same connection scans the map again, as the station reports
// it now.
station::TStationOutcome PrintSectors(const TToolContext& context, TStation& station) {
    TDevice mapped(&station.USB(), nullptr);
    // The scan must run before mode, count and sizes are read from this object. Whether it worked
    // is judged by the mode: anything but the bootloader means there is no map to print.
    mapped.Update(false);
    if (mapped.Mode() != device::dmBootLoader) {
        PrintDeviceFailure(station, "", "Die Zentrale hat die Sektorliste nicht geliefert.");
        // The outcome goes back through InBootloader to RunSectors, where the view turns it into
        // the exit code, so no exit code is chosen here.
        return station::TStationOutcome::Failed;
    }
    if (context.Options.Json) {
        // The rows copy plain values out of the sectors. "index" and "number" are separate keys,
        // and an EEPROM sector keeps its number here, marked by "eeprom", while the table below
        // shows the word EEPROM in place of the number.
        json rows = json::array();
        for (size_t i = 0; i < mapped.Count(); ++i) {
            const device::TSector& s = *mapped.Items(i);
            rows.push_back({{"index", s.SectorInfo().Index},
                            {"number", s.Number()},
                            {"eeprom", s.IsEEProm()},
                            {"address", s.Adress()},
                            {"size", s.Size()},
                            {"flags", s.Flags()},
                            {"erased", s.Erased()},
                            {"eraseable", s.Eraseable()},
                            {"writeable", s.Writeable()},
                            {"readable", s.Readable()}});
        }
        PrintJson({{"flash_start", mapped.GetFlashStart()},
                   {"total_size", mapped.GetTotalSize()},
                   {"sectors", rows}});
        return station::TStationOutcome::Done;
    }
    // In the tool's own words; a list view's captions ("EEProm", "Ja") are the wizard's.
    TTable table({"Sektor", "Adresse", "Größe", "Gelöscht", "Löschbar", "Beschreibbar", "Lesbar"});
    // Addresses and sizes are given eight hex digits, the full width of a 32-bit value, so that
    // the columns line up.
    for (size_t i = 0; i < mapped.Count(); ++i) {
        const device::TSector& s = *mapped.Items(i);
        table.Add({s.IsEEProm() ? std::string("EEPROM") : std::to_string(s.Number()), Hex(s.Adress(), 8),
                   Hex(s.Size(), 8), YesNo(s.Erased()), YesNo(s.Eraseable()), YesNo(s.Writeable()),
                   YesNo(s.Readable())});
    }
    table.Print();
    return station::TStationOutcome::Done;
}

// A running station is taken into its bootloader for the map and started again with its firmware.
int RunSectors(const TToolContext& context, TStation& station) {
    // The view is created first because the procedures work through it, and it is asked last
    // because ExitStatus translates the outcome they return. PrintSectors runs as the step in the
    // middle, once InBootloader calls it.
    TToolStationView view(context);
    station::TStationProcedures procedures(station, view, ToolStopRequest());
    return view.ExitStatus(
        procedures.InBootloader("Die Sektorliste", [&] { return PrintSectors(context, station); }));
}

// ---- flags -------------------------------------------------------------------------------------

// Bits whose meaning this program knows; the others are the station's.
struct TFlagName {
    // Must be a single bit. The text output compares it with one bit at a time, so a mask such as
    // 6 would match neither bit 1 nor bit 2 there, although the JSON output would report it as
    // soon as either was set.
    uint32_t Mask;
    // Becomes a JSON member beside "flags", so an entry may not use that name or a key already in
    // the table.
    const char* Key;
    const char* Text;
};
// Both outputs loop over this table, so a new row is enough to name a further bit in JSON and in
// text.
constexpr TFlagName kFlagNames[] = {
    {device::wire::kAutoInformRFDataConfirmation, "rf_data_confirmation", "RF-Datenbestätigung"},
};

void PrintFlags(const TToolContext& context, uint32_t flags) {
    if (context.Options.Json) {
        // The raw number keeps the bits that have no name. Known flags are written as true or
        // false, so their keys are present even when the bit is clear.
        json doc = {{"flags", flags}};
        for (const TFlagName& n : kFlagNames) {
            doc[n.Key] = (flags & n.Mask) != 0;
        }
        PrintJson(doc);
        return;
    }
    TFields f;
    f.Add("Auto-Inform-Flags", Hex(flags) + " (" + std::to_string(flags) + ")");
    std::string bits;
    // Lists the set bits from the lowest up, with number and value: flags 5 gives "Bit 0 (1), Bit
    // 2 (4)". A bit found in kFlagNames gets its text appended.
    for (int bit = 0; bit < 32; ++bit) {
        // The unsigned 1 matters for bit 31: the shift gives 2147483648, which a signed 32-bit int
        // cannot hold.
        const uint32_t mask = uint32_t{1} << bit;
        if ((flags & mask) == 0) {
            continue;
        }
        std::string text = "Bit " + std::to_string(bit) + " (" + std::to_string(mask) + ")";
        for (const TFlagName& n : kFlagNames) {
            if (n.Mask == mask) {
                text += std::string(" ") + n.Text;
            }
        }
        bits += (bits.empty() ? "" : ", ") + text;
    }
    f.Add("Gesetzt", bits.empty() ? "keine" : bits);
    f.Print();
}

int RunFlags(const TToolContext& context, TStation& station, const TSetOption& set) {
    const bool change = set.Given();
    const uint64_t value = set.Value;
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die Auto-Inform-Flags", exitCode)) {
        return exitCode;
    }
    TDevice& d = station.Device();
    uint32_t flags = 0;
    const auto read = [&]() -> std::optional<bool> {
        if (!d.VSM_GetAutoInformFlags(flags)) {
            return std::nullopt;
        }
        return !change || flags == value;
    };
    // Without --set only the read; with it, the write read back once (the station answers in order).
    station::TConfirmedWrite confirmed = station::TConfirmedWrite::Confirmed;
    if (change) {
        confirmed = station::WriteAndReadBack(
            [&] { return d.VSM_SetAutoInformFlags(static_cast<uint32_t>(value)); }, read, {});
    } else if (!read()) {
        confirmed = station::TConfirmedWrite::NotRead;
    }
    switch (confirmed) {
    case station::TConfirmedWrite::Confirmed:
        break;
    case station::TConfirmedWrite::NotSent:
        PrintDeviceFailure(station, "", "Die Auto-Inform-Flags konnten nicht gesendet werden.");
        return kExitFailed;
    case station::TConfirmedWrite::NotRead:
        return NoAnswer(station, "der Auto-Inform-Flags");
    case station::TConfirmedWrite::Differs:
        RecordStationCause("not_taken");
        PrintError("Die Zentrale hat die Auto-Inform-Flags nicht übernommen: sie meldet " + Hex(flags) +
                   " statt " + Hex(value) + ".");
        return kExitFailed;
    }
    PrintFlags(context, flags);
    return kExitDone;
}

// ---- children, state, railcom, radio-module ----------------------------------------------------

int RunChildren(const TToolContext& context, TStation& station) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die Liste der Tandrels", exitCode)) {
        return exitCode;
    }
    device::TNetworkChildren children{};
    // The list is used only after a successful query; otherwise NoAnswer ends the command, so a
    // failed read is not mistaken for an empty list.
    if (!station.Device().VSM_GetNetworkChildren(children)) {
        return NoAnswer(station, "der angemeldeten Tandrels");
    }
    if (context.Options.Json) {
        json list = json::array();
        // Count limits the loop: entries of the array behind it are not part of the answer. Get()
        // hands the JSON list a plain number.
        for (unsigned i = 0; i < children.Count; ++i) {
            list.push_back(children.NetworkAddress[i].Get());
        }
        PrintJson({{"count", children.Count}, {"addresses", list}});
        return kExitDone;
    }
    // Reached in text output only. In JSON an empty list has already been printed as count 0 with
    // an empty array, so scripts see the same shape in both cases.
    if (children.Count == 0) {
        PrintMessage("An der Zentrale " + station.Name() + " ist keine Tandrel angemeldet.");
        return kExitDone;
    }
    TTable table({"Nr.", "Netzwerkadresse", "Hex"});
    for (unsigned i = 0; i < children.Count; ++i) {
        const uint16_t a = children.NetworkAddress[i];
        // The rows are numbered from 1 for the reader, while the array starts at 0. Four hex
        // digits are enough for a 16-bit address.
        table.Add({std::to_string(i + 1), std::to_string(a), Hex(a, 4)});
    }
    table.Print();
    return kExitDone;
}

// A record's fields as (JSON key, German label, value).
struct TValue {
    const char* Key;
    const char* Label;
    // 64 bits signed, so that signed and unsigned record fields of up to 32 bits fit without
    // changing their value.
    int64_t Value;
    // The default lets a row in the lists below leave the digits out and be shown in decimal
    // alone.
    int HexDigits = 0; // > 0: shown in hexadecimal too
};

void PrintValues(const TToolContext& context, const std::vector<TValue>& values) {
    if (context.Options.Json) {
        // Starts as an object, so that an empty list would print {} and not null.
        json doc = json::object();
        for (const TValue& v : values) {
            // JSON carries the bare number; the hexadecimal form is for the text output alone.
            doc[v.Key] = v.Value;
        }
        PrintJson(doc);
        return;
    }
    TFields f;
    for (const TValue& v : values) {
        std::string text = std::to_string(v.Value);
        if (v.HexDigits > 0) {
            // The cast extends the sign: -1 would turn into sixteen F digits whatever HexDigits
            // says. Digits therefore belong on fields that cannot be negative, such as states and
            // addresses.
            text += " (" + Hex(static_cast<uint64_t>(v.Value), v.HexDigits) + ")";
        }
        f.Add(v.Label, text);
    }
    f.Print();
}

// RunState and RunRailCom follow the same steps: check the mode, query the record, then hand a
// list of rows to PrintValues. Adding a field to the output means adding a row there.
int RunState(const TToolContext& context, TStation& station) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Der Systemzustand", exitCode)) {
        return exitCode;
    }
    device::TSystemStateData s{};
    if (!station.Device().VSM_GetSystemState(s)) {
        return NoAnswer(station, "des Systemzustands");
    }
    // The station's own units; the host passes the numbers on as they are.
    PrintValues(context, {{"current", "Strom", s.Current},
                          {"filtered_current", "Strom (gefiltert)", s.FilteredCurrent},
                          {"temperature", "Temperatur", s.Temperature},
                          {"central_state", "Zentralenzustand", s.CentralState, 2},
                          {"central_state_ex", "Zentralenzustand (erweitert)", s.CentralStateEx, 2},
                          {"last_xbus_address", "Letzte X-Bus-Adresse", s.LastXBusAddress},
                          {"last_rssi", "Letzter RSSI", s.LastRSSI},
                          {"last_lqi", "Letzter LQI", s.LastLQI},
                          {"active_channel", "Aktiver Funkkanal", s.ActiveChannel},
                          {"last_network_address", "Letzte Netzwerkadresse", s.LastNetworkAddress, 4}});
    return kExitDone;
}

int RunRailCom(const TToolContext& context, TStation& station) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die RailCom-Daten", exitCode)) {
        return exitCode;
    }
    device::TRailComData r{};
    // A false return skips the output, so the zeros the record was initialised with are never
    // printed as if they were measured.
    if (!station.Device().VSM_GetRailCom(r)) {
        return NoAnswer(station, "der RailCom-Daten");
    }
    PrintValues(context, {{"state", "Zustand", r.State, 2},
                          {"reserved", "Reserviert", r.Reserved, 2},
                          {"address", "Adresse", r.Address},
                          {"temperature", "Temperatur", r.Temperature},
                          {"speed", "Geschwindigkeit", r.Speed}});
    return kExitDone;
}

int RunRadioModule(const TToolContext& context, TStation& station) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Das Funkmodul", exitCode)) {
        return exitCode;
    }
    device::TWirelessModuleVersion m{};
    if (!station.Device().VSM_GetWirelessModuleVersion(m)) {
        return NoAnswer(station, "des Funkmoduls");
    }
    // The field's full size goes along, so its end is known to FixedFieldText. sizeof has to be
    // taken from the record's member itself; a pointer to the text would give the size of the
    // pointer.
    const std::string name = FixedFieldText(m.Name, sizeof m.Name);
    if (context.Options.Json) {
        PrintJson({{"version", m.Version.Get()}, {"name", name}});
        return kExitDone;
    }
    TFields f;
    f.Add("Version", std::to_string(m.Version.Get()) + " (" + Hex(m.Version.Get(), 4) + ")");
    f.Add("Name", name);
    f.Print();
    return kExitDone;
}

// ---- serial ------------------------------------------------------------------------------------

int RunSerial(const TToolContext& context, TStation& station, const TSetOption& set) {
    const bool change = set.Given();
    const uint64_t value = set.Value;
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmProgram, "Die Seriennummer", exitCode)) {
        return exitCode;
    }
    TDevice& d = station.Device();
    uint32_t serial = 0;
    if (!d.VSM_ReadSerialNumber(serial)) {
        return NoAnswer(station, "der Seriennummer");
    }
    const uint32_t before = serial;
    if (change && value != serial) {
        if (!context.Confirm("Die Seriennummer der Zentrale " + station.Name() + " wird von " +
                                 std::to_string(serial) + " auf " + std::to_string(value) + " geändert.",
                             exitCode)) {
            return exitCode;
        }
        if (!d.VSM_WriteSerialNumber(static_cast<uint32_t>(value))) {
            PrintDeviceFailure(station, "", "Die Seriennummer konnte nicht gesendet werden.");
            return kExitFailed;
        }
        if (!d.VSM_ReadSerialNumber(serial)) {
            return NoAnswer(station, "der Seriennummer");
        }
        if (serial != value) {
            PrintError("Die Zentrale hat die Seriennummer nicht übernommen: sie meldet " +
                       std::to_string(serial) + " statt " + std::to_string(value) + ".");
            return kExitFailed;
        }
        station.SetSerialRecord(serial);
    }
    const std::string usbSerial = station.Listing().SerialNumber;
    // A station whose USB serial number is its serial number takes the new one at its next start; the
    // tool finds it again across its own restarts, a --station naming the old one no longer does.
    const bool usbChanges = before != serial && station.UsbSerialFollowsRecord(before);
    const std::string usbAfter = usbChanges ? std::to_string(serial) : usbSerial;
    if (context.Options.Json) {
        json doc = {{"serial_number", serial},
                    {"usb_serial_number", usbSerial},
                    {"usb_serial_number_after_restart", usbAfter}};
        if (change) {
            doc["previous"] = before;
            doc["changed"] = before != serial;
        }
        PrintJson(doc);
        return kExitDone;
    }
    TFields f;
    if (change && before != serial) {
        f.Add("Vorher", std::to_string(before));
    }
    f.Add("Seriennummer", std::to_string(serial));
    f.Add("USB-Seriennummer",
          usbChanges ? usbSerial + ", nach dem nächsten Neustart " + usbAfter : usbSerial);
    f.Print();
    if (usbChanges) {
        PrintNotice("Die USB-Seriennummer der Zentrale ist ihre Seriennummer: nach ihrem nächsten Neustart "
                    "meldet sie sich als " +
                    usbAfter + " statt " + usbSerial + " (so auch für --station).");
    }
    return kExitDone;
}

} // namespace

// The handlers are stored in the commands and run after this function has returned. They hold the
// context by reference, so the caller has to keep it alive until the command line has been
// processed.
void AddStationQueryCommands(CLI::App& station, TToolContext& context) {
    AddStationCommand(station, context, "info",
                      "Identität der Zentrale: Modus, Firmware, Versionen, Texte, USB-Angaben, Seriennummer",
                      [&context](TStation& s) { return RunInfo(context, s); });
    AddStationCommand(
        station, context, "sectors",
        "Die Sektorliste der Zentrale (eine laufende Zentrale über ihren Bootloader; fragt vorher)",
        [&context](TStation& s) { return RunSectors(context, s); });

    // On the heap and shared, since the option writes into Text during parsing, long after this
    // function has ended. The two lambdas hold copies of the pointer and so keep the object alive
    // for the option too.
    auto flags = std::make_shared<TSetOption>();
    CLI::App* cmd = AddStationCommand(
        station, context, "flags", "Auto-Inform-Flags der Zentrale lesen (mit --set schreiben)",
        [&context, flags](TStation& s) { return RunFlags(context, s, *flags); },
        [flags] { return flags->Check(); });
    // The option can be added only once AddStationCommand has returned the command. The handlers
    // registered before still see it, because they share the object and not a copy of it.
    flags->Option =
        cmd->add_option("--set", flags->Text, "Neuer Wert der Flags (dezimal oder 0x...)")->type_name("WERT");

    // This command and the next three take no value of their own, so they are registered without a
    // check function.
    AddStationCommand(station, context, "children", "Die an der Zentrale angemeldeten Tandrels",
                      [&context](TStation& s) { return RunChildren(context, s); });
    AddStationCommand(station, context, "state",
                      "Systemzustand der Zentrale (die Werte, wie sie sie sendet, ohne Einheit)",
                      [&context](TStation& s) { return RunState(context, s); });
    AddStationCommand(station, context, "railcom",
                      "RailCom-Daten der Zentrale (die Werte, wie sie sie sendet, ohne Einheit)",
                      [&context](TStation& s) { return RunRailCom(context, s); });
    AddStationCommand(station, context, "radio-module", "Version und Name des Funkmoduls",
                      [&context](TStation& s) { return RunRadioModule(context, s); });

    // An object separate from that of flags, so the two --set options do not write into the same
    // text.
    auto serial = std::make_shared<TSetOption>();
    cmd = AddStationCommand(
        station, context, "serial", "Seriennummer der Zentrale lesen (mit --set ändern, fragt vorher)",
        [&context, serial](TStation& s) { return RunSerial(context, s, *serial); },
        [serial] { return serial->Check(); });
    serial->Option =
        cmd->add_option("--set", serial->Text, "Neue Seriennummer (0 bis 4294967295)")->type_name("N");
}

} // namespace tandrel::tool
