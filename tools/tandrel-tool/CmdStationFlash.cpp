// The station's own flash through its bootloader: flash, verify, erase, start, reset and read. The
// procedures are the station engine's (station/StationFlash.h); this face parses the arguments, reads
// the HEX file before any station is touched (a missing, unreadable or malformed file, or one without
// data, changes nothing), asks through the engine's view and prints what the procedures report.
#include <memory>

#include "containers/Console.h"
#include "station/StationFlash.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/StationSupport.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

using device::TDevice;
using station::TStationOutcome;
using station::TStationProcedures;

// The HEX file before any station is touched (kExitFailed with the message when it is refused): it
// must be readable Intel HEX with data, and none of it below every station's firmware (the handheld's
// image starts at 0).
int CheckHex(const std::string& file) {
    device::TBuildStatistics stats;
    std::string error;
    // The second check runs only on a file the first one accepted, and whichever refuses it fills
    // the one error text that is printed.
    if (!CheckHexFile(file, stats, error) || !station::CheckStationImage(file, stats, error)) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitDone;
}

// The engine's image loader over the HEX file.
station::TImageLoader HexLoader(const std::string& file) {
    // The path is captured by value, so the loader stays usable after the caller's string is gone.
    // Nothing is read here: the file is opened again when the engine calls the loader, because
    // only then are base and size known.
    return [file](uint32_t base, uint32_t size, device::TFlashImage& image, device::TBuildStatistics& stats,
                  std::string& error) { return LoadHexImage(file, base, 0, size, image, stats, error); };
}

// ---- flash -------------------------------------------------------------------------------------

struct TFlashArgs {
    std::string File;
    bool NoVerify = false;
};

// The report says what can be shown, the outcome alone decides the exit status. Step and cause are
// recorded for every outcome, also when there is no summary to print.
int RunFlash(const TToolContext& context, TStation& station, const TFlashArgs& args) {
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    station::TFlashReport report;
    const TStationOutcome outcome =
        procedures.Flash(station::TFlashRequest{args.File, HexLoader(args.File), args.NoVerify}, report);
    // Where the flash ended and why, for scripts (the texts on standard error are for people).
    RecordFields({{"step", station::FlashStepKey(report.Step)}});
    RecordStationCause(station::FlashCauseKey(outcome, report.Step));
    if (report.Summary) {
        // The device is read after Flash has returned, so mode and version are those known at the
        // end. The version from before is left only in the report.
        const TDevice& d = station.Device();
        if (context.Options.Json) {
            PrintJson({{"file", args.File},
                       {"image_size", report.ImageSize},
                       {"data_bytes", report.DataBytes},
                       {"file_data_bytes", report.FileBytes},
                       {"verified", report.Verified},
                       {"mode", ModeName(d.Mode())},
                       {"firmware_valid", d.FirmwareValid()},
                       {"previous_firmware_version", report.PreviousVersion},
                       {"firmware_version", d.FirmwareVersion()}});
        } else {
            TFields f;
            f.Add("Zentrale", station.Name());
            f.Add("Datei", args.File);
            // Bytes of 0xFF are what the erased flash holds already: they are not sent.
            std::string detail = "Abbild " + std::to_string(report.ImageSize) + " Bytes";
            // With 900 bytes sent out of 1000 in the file and an image of 4096, the line reads
            // "900 Bytes (von 1000 der Datei, 0xFF-Bytes übersprungen; Abbild 4096 Bytes)". When
            // both counts are equal, only the image size stands in the brackets.
            if (report.FileBytes > report.DataBytes) {
                detail = "von " + std::to_string(report.FileBytes) + " der Datei, 0xFF-Bytes übersprungen; " +
                         detail;
            }
            f.Add("Geschrieben", std::to_string(report.DataBytes) + " Bytes (" + detail + ")");
            f.Add("Geprüft", args.NoVerify ? "nein (--no-verify)" : "ja");
            f.Add("Modus", ModeText(d.Mode()));
            f.Add("Firmware-Version", std::to_string(d.FirmwareVersion()) + " (vorher " +
                                          std::to_string(report.PreviousVersion) + ")");
            f.Print();
        }
    }
    return view.ExitStatus(outcome);
}

// ---- verify ------------------------------------------------------------------------------------

int RunVerify(const TToolContext& context, TStation& station, const std::string& file) {
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    station::TVerifyReport report;
    const TStationOutcome outcome = procedures.Verify(HexLoader(file), report);
    // Recorded before the output is chosen, so that scripts get the cause in text and JSON mode
    // alike.
    if (report.Differs) {
        RecordStationCause("differs");
    }
    // Without a built image there is no comparison to report, and a stopped run has no result
    // either: both leave only the exit status. In text mode a report that is neither equal nor
    // different prints nothing here.
    if (report.ImageBuilt && outcome != TStationOutcome::Stopped) {
        if (context.Options.Json) {
            // The keys are the same for both results; the error text is empty when the contents
            // are equal.
            PrintJson({{"file", file},
                       {"data_bytes", report.DataBytes},
                       {"equal", report.Equal},
                       {"error", report.Equal ? "" : report.Error}});
        } else if (report.Equal) {
            TFields f;
            f.Add("Datei", file);
            f.Add("Ergebnis", "gleich (" + std::to_string(report.DataBytes) + " Bytes geprüft)");
            f.Print();
        } else if (report.Differs) {
            PrintError("Der Flash der Zentrale stimmt nicht mit " + file + " überein.");
        }
    }
    return view.ExitStatus(outcome);
}

// ---- erase -------------------------------------------------------------------------------------

int RunErase(const TToolContext& context, TStation& station) {
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    size_t erased = 0;
    const TStationOutcome outcome = procedures.Erase(erased);
    // The count is shown only for a completed erase. Any other outcome prints no number, even if
    // Erase has already counted some sectors.
    if (outcome == TStationOutcome::Done) {
        if (context.Options.Json) {
            PrintJson({{"erased_sectors", erased}});
        } else {
            // The result, like every command's, on standard output.
            TFields f;
            f.Add("Zentrale", station.Name());
            f.Add("Gelöschte Sektoren", std::to_string(erased));
            f.Print();
        }
    }
    return view.ExitStatus(outcome);
}

// ---- start, reset ------------------------------------------------------------------------------

void PrintIdentity(const TToolContext& context, TStation& station, bool startedOrReset) {
    // Shows what the device object holds at this moment, so it has to be called after Start or
    // Reset has returned.
    const TDevice& d = station.Device();
    if (context.Options.Json) {
        // Only the JSON document says whether the station restarted; the text output leaves it
        // out.
        PrintJson({{"restarted", startedOrReset},
                   {"mode", ModeName(d.Mode())},
                   {"firmware_valid", d.FirmwareValid()},
                   {"firmware_version", d.FirmwareVersion()}});
        return;
    }
    TFields f;
    f.Add("Modus", ModeText(d.Mode()));
    f.Add("Firmware gültig", YesNo(d.FirmwareValid()));
    f.Add("Firmware-Version", std::to_string(d.FirmwareVersion()));
    f.Print();
}

int RunStart(const TToolContext& context, TStation& station) {
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    station::TRestartReport report;
    const TStationOutcome outcome = procedures.Start(report);
    // The report, not the outcome, decides whether the identity is shown. Restarted is passed on
    // separately, so the identity can also appear for a station that did not restart.
    if (report.ShowIdentity) {
        PrintIdentity(context, station, report.Restarted);
    }
    return view.ExitStatus(outcome);
}

int RunReset(const TToolContext& context, TStation& station, bool clearFirmware) {
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    station::TRestartReport report;
    // The flag goes to the engine unchanged; from here on a reset is reported exactly like a
    // start.
    const TStationOutcome outcome = procedures.Reset(clearFirmware, report);
    if (report.ShowIdentity) {
        PrintIdentity(context, station, report.Restarted);
    }
    return view.ExitStatus(outcome);
}

// ---- read --------------------------------------------------------------------------------------

struct TReadArgs {
    // Address and count are kept as typed, and CheckRead converts them, so that it can apply its
    // own ranges and argument names.
    std::string Address;
    std::string Count;
    std::string Output;
    // Both values mean something only after CheckRead has returned kExitDone. They are 64 bits
    // wide so that the end of the address space, 0x100000000, can be used in the calculation
    // without wrapping.
    uint64_t AddressValue = 0;
    uint64_t CountValue = 0;
};

// Upper limit for one read: 16 shifted by 20 bits is 16777216 bytes, or 16 MiB.
constexpr uint64_t kMaxRead = 16u << 20;

int CheckRead(TReadArgs& args) {
    // The address has to be converted first, because the limit for the count is computed from it,
    // and || keeps that order. The read may not run past the 32-bit address space: from 0xFFFFFFF0
    // at most 16 bytes are allowed, from 0 the full 16 MiB. Even the highest address leaves room
    // for one byte, so the range for the count is never empty.
    if (!ArgumentInRange(args.Address, 0, 0xFFFFFFFFu, "ADRESSE", args.AddressValue) ||
        !ArgumentInRange(args.Count, 1, std::min<uint64_t>(kMaxRead, 0x100000000u - args.AddressValue),
                         "ANZAHL", args.CountValue)) {
        return kExitUsage;
    }
    return kExitDone;
}

// Builds rows of 16 bytes, each with its address, the hex digits and the characters between bars.
// The bytes 0x41 0x00 appear as "41 00" and "|A.|". Empty data gives an empty string.
std::string HexDump(uint32_t address, const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t line = 0; line < data.size(); line += 16) {
        out += Hex(address + line) + " ";
        std::string text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < data.size()) {
                out += ' ';
                // The high half of the byte comes first: 0x4F gives '4', then 'F'.
                out += digits[data[i] >> 4];
                out += digits[data[i] & 0x0F];
                // Only printable ASCII, 0x20 to 0x7E, is shown as itself. Everything else becomes
                // a dot, so that control characters in the data cannot disturb the terminal.
                text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
            } else {
                // Three blanks stand in for each missing byte and keep the text column aligned.
                // With 18 bytes the second row has 2 bytes and 42 blanks of padding.
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

int RunRead(const TToolContext& context, TStation& station, const TReadArgs& args) {
    // Narrowing loses nothing: CheckRead has limited the address to 0xFFFFFFFF and the count to 16
    // MiB.
    const auto address = static_cast<uint32_t>(args.AddressValue);
    const auto count = static_cast<uint32_t>(args.CountValue);
    TToolStationView view(context);
    TStationProcedures procedures(station, view, ToolStopRequest());
    std::vector<uint8_t> data;
    const TStationOutcome outcome = procedures.Read(address, count, data);
    // Leaving here means that a failed or stopped read neither prints data nor touches the output
    // file.
    if (outcome != TStationOutcome::Done) {
        return view.ExitStatus(outcome);
    }
    std::string error;
    // An empty Output means no file was asked for. If writing fails the command fails too,
    // although the read itself succeeded, and no result is printed.
    if (!args.Output.empty() && !WriteFile(args.Output, data.data(), data.size(), error)) {
        PrintError(error);
        return kExitFailed;
    }
    // Computed over the bytes in memory, not over the written file. JSON always carries it, the
    // text output only together with an output file.
    const uint32_t crc = Crc32(data.data(), data.size());
    if (context.Options.Json) {
        json doc = {{"address", address}, {"count", data.size()}, {"crc32", crc}, {"output", args.Output}};
        // The bytes go into the document only when no file received them, so the key "data" is
        // absent with --output.
        if (args.Output.empty()) {
            std::string hex;
            for (uint8_t b : data) {
                // The first two characters of each Hex text are dropped, so that the bytes join
                // into one unbroken run of digits.
                hex += Hex(b, 2).substr(2);
            }
            doc["data"] = hex;
        }
        PrintJson(doc);
    } else if (args.Output.empty()) {
        containers::WriteText(stdout, HexDump(address, data));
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

// The options write into the argument objects during parsing, long after this function has
// returned. The callbacks therefore share ownership of these objects, while context is held by
// reference and must outlive the commands.
void AddStationFlashCommands(CLI::App& station, TToolContext& context) {
    auto flash = std::make_shared<TFlashArgs>();
    CLI::App* cmd = AddStationCommand(
        station, context, "flash",
        "Firmware der Zentrale aus einer Intel-HEX-Datei schreiben (startet den Bootloader selbst, prüft, "
        "startet "
        "die neue Firmware; fragt vorher)",
        [&context, flash](TStation& s) { return RunFlash(context, s, *flash); },
        [flash] { return CheckHex(flash->File); });
    cmd->add_option("DATEI", flash->File, "Intel-HEX-Datei der Firmware der Zentrale")->required();
    cmd->add_flag("--no-verify", flash->NoVerify, "Nach dem Schreiben nicht zurücklesen und vergleichen");

    auto verify = std::make_shared<std::string>();
    cmd = AddStationCommand(
        station, context, "verify",
        "Den Flash der Zentrale mit einer Intel-HEX-Datei vergleichen (eine laufende Zentrale über ihren "
        "Bootloader; fragt vorher)",
        [&context, verify](TStation& s) { return RunVerify(context, s, *verify); },
        [verify] { return CheckHex(*verify); });
    cmd->add_option("DATEI", *verify, "Intel-HEX-Datei")->required();

    AddStationCommand(station, context, "erase",
                      "Alle Flash-Sektoren der Zentrale löschen (nur im Bootloader; fragt vorher)",
                      [&context](TStation& s) { return RunErase(context, s); });
    AddStationCommand(station, context, "start", "Die Firmware der Zentrale aus dem Bootloader starten",
                      [&context](TStation& s) { return RunStart(context, s); });

    // Starts as false, so a plain reset leaves the firmware mark alone; the flag below writes into
    // this same object.
    auto clear = std::make_shared<bool>(false);
    cmd = AddStationCommand(station, context, "reset", "Die Zentrale neu starten",
                            [&context, clear](TStation& s) { return RunReset(context, s, *clear); });
    cmd->add_flag(
        "--clear-firmware", *clear,
        "Die Firmware als ungültig markieren: die Zentrale startet in ihren Bootloader (fragt vorher)");

    // Check and run share one object: CheckRead stores the converted numbers in it and RunRead
    // takes them from there. Separate copies would leave RunRead with a count of 0.
    auto read = std::make_shared<TReadArgs>();
    cmd = AddStationCommand(
        station, context, "read",
        "Speicher der Zentrale lesen (eine laufende Zentrale über ihren Bootloader; fragt vorher)",
        [&context, read](TStation& s) { return RunRead(context, s, *read); },
        [read] { return CheckRead(*read); });
    // Bound to a string, so the parser only makes sure that it is present; notation and range are
    // left to CheckRead.
    cmd->add_option("ADRESSE", read->Address, "Erste Adresse (dezimal oder 0x...)")->required();
    cmd->add_option("ANZAHL", read->Count, "Anzahl Bytes")->required();
    // Optional: when it stays empty, the bytes are printed as a dump or put into the JSON
    // document.
    cmd->add_option("-o,--output", read->Output, "Die Bytes in diese Datei schreiben")->type_name("DATEI");
}

} // namespace tandrel::tool
