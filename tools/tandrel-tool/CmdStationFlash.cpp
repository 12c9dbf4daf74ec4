// The station's own flash through its bootloader: flash, verify, erase, start, reset and read.
//
// flash takes a station that runs its firmware into the bootloader itself (a reset with the clear
// marker; the station leaves the bus and comes back), checks that the image fits the sector map before
// anything is erased, writes it, reads it back, finishes and starts the new firmware and waits for the
// station once more. The HEX file is read before any station is touched, so a missing, unreadable or
// malformed file, or one without data, changes nothing.
#include <memory>

#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/StationSupport.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

using device::TDevice;

// A reset or started station is back on the bus within this time, or it is reported missing.
constexpr int kRestartTimeoutMs = 10000;

// The HEX file before any station is touched (kExitFailed with the message when it is refused).
int CheckHex(const std::string& file) {
    device::TBuildStatistics stats;
    std::string error;
    if (!CheckHexFile(file, stats, error)) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitDone;
}

int Stopped(const std::string& what) {
    PrintError("Abgebrochen " + what + ".");
    return kExitInterrupted;
}

// Waits for the station after a reset or start; false with the message printed.
bool AwaitRestart(TStation& station) {
    std::string error;
    if (!station.WaitForRestart(kRestartTimeoutMs, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

std::string MapRange(const TDevice& d) {
    return Hex(d.GetFlashStart()) + " bis " + Hex(uint64_t{d.GetFlashStart()} + d.GetTotalSize() - 1);
}

// The image of file for the station's map, checked to lie in writeable sectors only. Nothing is sent.
bool BuildStationImage(TStation& station, const std::string& file, device::TFlashImage& image,
                       uint32_t& dataBytes) {
    TDevice& d = station.Device();
    if (d.GetTotalSize() == 0) {
        PrintError("Die Station " + station.Name() +
                   " hat keine Sektorliste geliefert; es wurde nichts gelöscht.");
        return false;
    }
    device::TBuildStatistics stats;
    std::string error;
    if (!LoadHexImage(file, d.GetFlashStart(), 0, d.GetTotalSize(), image, stats, error)) {
        PrintError(error);
        if (error.find("ausserhalb") != std::string::npos) {
            PrintError("Das Abbild passt nicht in den Speicher der Station (" + MapRange(d) +
                       "); es wurde nichts gelöscht.");
        }
        return false;
    }
    dataBytes = 0;
    for (uint32_t p = 0; p < image.Size; ++p) {
        if (image.Data[p] == 0xFF) {
            continue;
        }
        ++dataBytes;
        const uint32_t address = d.GetFlashStart() + p;
        const device::TSector* sector = d.FindSector(address);
        if (sector == nullptr || !sector->Writeable()) {
            PrintError("Das Abbild hat Daten an der Adresse " + Hex(address) + ", die in " +
                       (sector == nullptr
                            ? std::string("keinem Sektor")
                            : "dem nicht beschreibbaren Sektor " + std::to_string(sector->Number())) +
                       " liegt; es wurde nichts gelöscht.");
            return false;
        }
    }
    return true;
}

// ---- flash -------------------------------------------------------------------------------------

struct TFlashArgs {
    std::string File;
    bool NoVerify = false;
};

int RunFlash(const TToolContext& context, TStation& station, const TFlashArgs& args) {
    int exitCode = kExitDone;
    const uint32_t previousVersion = station.Device().FirmwareVersion();
    const bool wasProgram = station.Device().Mode() == device::dmProgram;
    if (wasProgram) {
        if (!context.Confirm(
                "Die Station " + station.Name() + " (Firmware-Version " + std::to_string(previousVersion) +
                    ") wird in ihren Bootloader neu gestartet, ihre Firmware als ungültig markiert "
                    "und durch " +
                    args.File + " ersetzt.",
                exitCode)) {
            return exitCode;
        }
        std::string error;
        PrintMessage("Die Station wird in ihren Bootloader neu gestartet ...");
        if (!station.Device().Reset(true, error)) {
            PrintDeviceFailure(station, error, "Die Station hat den Neustart nicht bestätigt.");
            return kExitFailed;
        }
        if (!AwaitRestart(station)) {
            return Interrupted() ? kExitInterrupted : kExitFailed;
        }
    }
    if (!RequireMode(station, device::dmBootLoader, "Das Schreiben der Firmware", exitCode)) {
        return exitCode;
    }
    device::TFlashImage image;
    uint32_t dataBytes = 0;
    if (!BuildStationImage(station, args.File, image, dataBytes)) {
        if (wasProgram) {
            // Nothing was erased: the reset only marked the old firmware invalid. Finishing marks the
            // untouched flash valid again, and the station goes back to where it was.
            std::string restoreError;
            PrintMessage("Die bisherige Firmware wird wieder gestartet ...");
            if (station.Device().FinishProgram(restoreError) && station.Device().Start(restoreError) &&
                AwaitRestart(station) && station.Device().Mode() == device::dmProgram) {
                PrintError("Die Station läuft wieder mit ihrer bisherigen Firmware (Version " +
                           std::to_string(station.Device().FirmwareVersion()) + ").");
            } else {
                PrintError("Die Station bleibt in ihrem Bootloader; ihre Firmware ist unverändert, aber als "
                           "ungültig markiert, bis ein passendes Abbild geschrieben ist.");
            }
        }
        return kExitFailed;
    }
    if (!wasProgram && !context.Confirm("Der Flash der Station " + station.Name() +
                                            " wird gelöscht und mit " + args.File + " beschrieben.",
                                        exitCode)) {
        return exitCode;
    }
    if (Interrupted()) {
        return Stopped("vor dem Schreiben; der Flash der Station ist unverändert");
    }

    std::string error;
    {
        TProgress progress;
        progress.Phase("Schreiben von " + std::to_string(dataBytes) + " Bytes");
        TStationProgress forward(station, progress);
        const bool written = station.Device().DownloadEx(image.Bytes(), error);
        progress.Finish();
        if (!written) {
            PrintDeviceFailure(station, error, "Das Schreiben ist fehlgeschlagen.");
            return kExitFailed;
        }
    }
    bool verified = false;
    if (!args.NoVerify) {
        if (Interrupted()) {
            return Stopped("nach dem Schreiben, vor der Prüfung; die Firmware wurde nicht gestartet");
        }
        {
            TProgress progress;
            progress.Phase("Prüfen");
            TStationProgress forward(station, progress);
            verified = station.Device().VerifyEx(image.Bytes(), error);
        }
        if (!verified) {
            PrintDeviceFailure(station, error, "Die Prüfung ist fehlgeschlagen.");
            // The finish has marked the firmware valid: it must not be started as it is.
            std::string resetError;
            if (station.Connected() && station.Device().Reset(true, resetError) && AwaitRestart(station)) {
                PrintError(
                    "Die Firmware wurde als ungültig markiert; die Station läuft in ihrem Bootloader.");
            }
            return kExitFailed;
        }
    }
    if (Interrupted()) {
        return Stopped("nach dem Schreiben; die neue Firmware wurde nicht gestartet");
    }
    PrintMessage("Die neue Firmware wird gestartet ...");
    if (!station.Device().Start(error)) {
        PrintDeviceFailure(station, error, "Die Station hat den Start nicht bestätigt.");
        return kExitFailed;
    }
    if (!AwaitRestart(station)) {
        return Interrupted() ? kExitInterrupted : kExitFailed;
    }
    const TDevice& d = station.Device();
    const bool running = d.Mode() == device::dmProgram;
    if (context.Options.Json) {
        PrintJson({{"file", args.File},
                   {"image_size", image.Size},
                   {"data_bytes", dataBytes},
                   {"verified", verified},
                   {"mode", ModeName(d.Mode())},
                   {"firmware_valid", d.FirmwareValid()},
                   {"previous_firmware_version", previousVersion},
                   {"firmware_version", d.FirmwareVersion()}});
    } else {
        TFields f;
        f.Add("Station", station.Name());
        f.Add("Datei", args.File);
        f.Add("Geschrieben",
              std::to_string(dataBytes) + " Bytes (Abbild " + std::to_string(image.Size) + " Bytes)");
        f.Add("Geprüft", args.NoVerify ? "nein (--no-verify)" : "ja");
        f.Add("Modus", ModeName(d.Mode()));
        f.Add("Firmware-Version",
              std::to_string(d.FirmwareVersion()) + " (vorher " + std::to_string(previousVersion) + ")");
        f.Print();
    }
    if (!running) {
        PrintError("Die Station läuft nach dem Start nicht mit ihrer Firmware (Modus '" +
                   std::string(ModeName(d.Mode())) + "').");
        return kExitFailed;
    }
    return kExitDone;
}

// ---- verify ------------------------------------------------------------------------------------

int RunVerify(const TToolContext& context, TStation& station, const std::string& file) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmBootLoader, "Die Prüfung der Firmware", exitCode)) {
        return exitCode;
    }
    device::TFlashImage image;
    uint32_t dataBytes = 0;
    if (!BuildStationImage(station, file, image, dataBytes)) {
        return kExitFailed;
    }
    std::string error;
    TProgress progress;
    progress.Phase("Prüfen von " + std::to_string(dataBytes) + " Bytes");
    bool same = false;
    {
        TStationProgress forward(station, progress);
        same = station.Device().VerifyEx(image.Bytes(), error);
    }
    progress.Finish();
    const bool differs = error.rfind("Unterschiedliche Daten", 0) == 0;
    if (context.Options.Json) {
        PrintJson({{"file", file}, {"data_bytes", dataBytes}, {"equal", same}, {"error", same ? "" : error}});
    } else if (same) {
        TFields f;
        f.Add("Datei", file);
        f.Add("Ergebnis", "gleich (" + std::to_string(dataBytes) + " Bytes geprüft)");
        f.Print();
    }
    if (!same) {
        PrintDeviceFailure(station, error, "Die Prüfung ist fehlgeschlagen.");
        if (differs && !context.Options.Json) {
            PrintError("Der Flash der Station stimmt nicht mit " + file + " überein.");
        }
        return kExitFailed;
    }
    return kExitDone;
}

// ---- erase -------------------------------------------------------------------------------------

int RunErase(const TToolContext& context, TStation& station) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmBootLoader, "Das Löschen", exitCode)) {
        return exitCode;
    }
    TDevice& d = station.Device();
    size_t toErase = 0;
    for (size_t i = 0; i < d.Count(); ++i) {
        const device::TSector& s = *d.Items(i);
        toErase += s.IsFlash() && s.Eraseable() && !s.Erased();
    }
    if (!context.Confirm("Alle Flash-Sektoren der Station " + station.Name() + " werden gelöscht (" +
                             std::to_string(toErase) + " nicht leer).",
                         exitCode)) {
        return exitCode;
    }
    std::string error;
    TProgress progress;
    progress.Phase("Löschen");
    bool erased = false;
    {
        TStationProgress forward(station, progress);
        erased = d.Erase(error);
    }
    progress.Finish();
    if (!erased) {
        PrintDeviceFailure(station, error, "Das Löschen ist fehlgeschlagen.");
        return kExitFailed;
    }
    if (context.Options.Json) {
        PrintJson({{"erased_sectors", toErase}});
    } else {
        PrintMessage(std::to_string(toErase) + " Sektor(en) gelöscht.");
    }
    return kExitDone;
}

// ---- start, reset ------------------------------------------------------------------------------

void PrintIdentity(const TToolContext& context, TStation& station, bool startedOrReset) {
    const TDevice& d = station.Device();
    if (context.Options.Json) {
        PrintJson({{"restarted", startedOrReset},
                   {"mode", ModeName(d.Mode())},
                   {"firmware_valid", d.FirmwareValid()},
                   {"firmware_version", d.FirmwareVersion()}});
        return;
    }
    TFields f;
    f.Add("Modus", ModeName(d.Mode()));
    f.Add("Firmware gültig", YesNo(d.FirmwareValid()));
    f.Add("Firmware-Version", std::to_string(d.FirmwareVersion()));
    f.Print();
}

int RunStart(const TToolContext& context, TStation& station) {
    if (station.Device().Mode() == device::dmProgram) {
        PrintMessage("Die Firmware der Station " + station.Name() + " läuft bereits.");
        PrintIdentity(context, station, false);
        return kExitDone;
    }
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmBootLoader, "Der Start der Firmware", exitCode)) {
        return exitCode;
    }
    std::string error;
    if (!station.Device().Start(error)) {
        PrintDeviceFailure(station, error, "Die Station hat den Start nicht bestätigt.");
        return kExitFailed;
    }
    if (!AwaitRestart(station)) {
        return Interrupted() ? kExitInterrupted : kExitFailed;
    }
    PrintIdentity(context, station, true);
    if (station.Device().Mode() != device::dmProgram) {
        PrintError("Die Station läuft nach dem Start nicht mit ihrer Firmware.");
        return kExitFailed;
    }
    return kExitDone;
}

int RunReset(const TToolContext& context, TStation& station, bool clearFirmware) {
    int exitCode = kExitDone;
    if (clearFirmware &&
        !context.Confirm("Die Firmware der Station " + station.Name() +
                             " wird als ungültig markiert; die Station startet danach in ihren Bootloader.",
                         exitCode)) {
        return exitCode;
    }
    std::string error;
    if (!station.Device().Reset(clearFirmware, error)) {
        PrintDeviceFailure(station, error, "Die Station hat den Neustart nicht bestätigt.");
        return kExitFailed;
    }
    if (!AwaitRestart(station)) {
        return Interrupted() ? kExitInterrupted : kExitFailed;
    }
    PrintIdentity(context, station, true);
    return kExitDone;
}

// ---- read --------------------------------------------------------------------------------------

struct TReadArgs {
    std::string Address;
    std::string Count;
    std::string Output;
    uint64_t AddressValue = 0;
    uint64_t CountValue = 0;
};

constexpr uint64_t kMaxRead = 16u << 20;

int CheckRead(TReadArgs& args) {
    if (!ArgumentInRange(args.Address, 0, 0xFFFFFFFFu, "ADDRESS", args.AddressValue) ||
        !ArgumentInRange(args.Count, 1, std::min<uint64_t>(kMaxRead, 0x100000000u - args.AddressValue),
                         "COUNT", args.CountValue)) {
        return kExitUsage;
    }
    return kExitDone;
}

std::string HexDump(uint32_t address, const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t line = 0; line < data.size(); line += 16) {
        out += Hex(address + line) + " ";
        std::string text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < data.size()) {
                out += ' ';
                out += digits[data[i] >> 4];
                out += digits[data[i] & 0x0F];
                text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

int RunRead(const TToolContext& context, TStation& station, const TReadArgs& args) {
    int exitCode = kExitDone;
    if (!RequireMode(station, device::dmBootLoader, "Das Lesen des Speichers", exitCode)) {
        return exitCode;
    }
    const auto address = static_cast<uint32_t>(args.AddressValue);
    const auto count = static_cast<uint32_t>(args.CountValue);
    std::vector<uint8_t> data;
    std::string error;
    bool read = false;
    {
        TProgress progress;
        progress.Phase("Lesen von " + std::to_string(count) + " Bytes ab " + Hex(address));
        TStationProgress forward(station, progress);
        read = station.Device().ReadMemory(address, count, data, error);
    }
    if (!read) {
        PrintDeviceFailure(station, error, "Das Lesen ist fehlgeschlagen.");
        if (error == "Ein unbekannter Sektor kann nicht gelesen werden" &&
            station.Device().GetTotalSize() > 0) {
            PrintError("Die Sektoren der Station reichen von " + MapRange(station.Device()) + ".");
        }
        return kExitFailed;
    }
    if (!args.Output.empty() && !WriteFile(args.Output, data.data(), data.size(), error)) {
        PrintError(error);
        return kExitFailed;
    }
    const uint32_t crc = Crc32(data.data(), data.size());
    if (context.Options.Json) {
        json doc = {{"address", address}, {"count", data.size()}, {"crc32", crc}, {"output", args.Output}};
        if (args.Output.empty()) {
            std::string hex;
            for (uint8_t b : data) {
                hex += Hex(b, 2).substr(2);
            }
            doc["data"] = hex;
        }
        PrintJson(doc);
    } else if (args.Output.empty()) {
        std::fputs(HexDump(address, data).c_str(), stdout);
    } else {
        TFields f;
        f.Add("Gelesen", std::to_string(data.size()) + " Bytes ab " + Hex(address));
        f.Add("Geschrieben nach", args.Output);
        f.Add("CRC-32", Hex(crc));
        f.Print();
    }
    return kExitDone;
}

} // namespace

void AddStationFlashCommands(CLI::App& station, TToolContext& context) {
    auto flash = std::make_shared<TFlashArgs>();
    CLI::App* cmd = AddStationCommand(
        station, context, "flash",
        "Stations-Firmware aus einer Intel-HEX-Datei schreiben (startet den Bootloader selbst, prüft, "
        "startet "
        "die neue Firmware; fragt vorher)",
        [&context, flash](TStation& s) { return RunFlash(context, s, *flash); },
        [flash] { return CheckHex(flash->File); });
    cmd->add_option("FILE", flash->File, "Intel-HEX-Datei der Stations-Firmware")->required();
    cmd->add_flag("--no-verify", flash->NoVerify, "Nach dem Schreiben nicht zurücklesen und vergleichen");

    auto verify = std::make_shared<std::string>();
    cmd = AddStationCommand(
        station, context, "verify",
        "Den Flash der Station mit einer Intel-HEX-Datei vergleichen (nur im Bootloader)",
        [&context, verify](TStation& s) { return RunVerify(context, s, *verify); },
        [verify] { return CheckHex(*verify); });
    cmd->add_option("FILE", *verify, "Intel-HEX-Datei")->required();

    AddStationCommand(station, context, "erase",
                      "Alle Flash-Sektoren der Station löschen (nur im Bootloader; fragt vorher)",
                      [&context](TStation& s) { return RunErase(context, s); });
    AddStationCommand(station, context, "start", "Die Firmware der Station aus dem Bootloader starten",
                      [&context](TStation& s) { return RunStart(context, s); });

    auto clear = std::make_shared<bool>(false);
    cmd = AddStationCommand(station, context, "reset", "Die Station neu starten",
                            [&context, clear](TStation& s) { return RunReset(context, s, *clear); });
    cmd->add_flag(
        "--clear-firmware", *clear,
        "Die Firmware als ungültig markieren: die Station startet in ihren Bootloader (fragt vorher)");

    auto read = std::make_shared<TReadArgs>();
    cmd = AddStationCommand(
        station, context, "read", "Speicher der Station lesen (nur im Bootloader)",
        [&context, read](TStation& s) { return RunRead(context, s, *read); },
        [read] { return CheckRead(*read); });
    cmd->add_option("ADDRESS", read->Address, "Erste Adresse (dezimal oder 0x...)")->required();
    cmd->add_option("COUNT", read->Count, "Anzahl Bytes")->required();
    cmd->add_option("-o,--output", read->Output, "Die Bytes in diese Datei schreiben")->type_name("FILE");
}

} // namespace tandrel::tool
