// legacy ...: the older update path of the handheld over X-Bus frames that the station passes on:
// version, test mode, reset, and writing an image in boot mode in blocks of 128 bytes.
#include <algorithm>
#include <memory>

#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Progress.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

constexpr uint32_t kBlockSize = device::wire::kPLU_BlockSize;
// The segment number of a block travels as one byte, so boot mode reaches 256 blocks of 128 bytes
// from the base address and no further. That is the window the image is built in: a record beyond
// it is refused by the builder with the address it lies at, instead of being cut off silently.
constexpr uint32_t kSegments = 256;
constexpr uint32_t kWindowSize = kSegments * kBlockSize;

struct TLegacyArgs {
    std::string TestMode;
    bool NoWait = false;
    std::string File;
    std::string Base;
};

// The station, opened and in program mode (it passes X-Bus frames on only there). Null with the
// message printed and exitCode set.
std::unique_ptr<TStation> OpenLegacyStation(TToolContext& context, int& exitCode) {
    std::unique_ptr<TStation> station = context.OpenStation(exitCode);
    if (station && station->Device().Mode() != device::dmProgram) {
        PrintError("Die Zentrale " + station->Name() + " läuft " + ModePhrase(station->Device().Mode()) +
                   "; X-Bus-Rahmen gibt sie nur weiter, wenn ihre Firmware läuft.");
        exitCode = kExitFailed;
        return nullptr;
    }
    return station;
}

std::string Reason(TStation& station) {
    return station.Connected() ? "die Tandrel hat nicht oder nicht passend geantwortet"
                               : "die Zentrale ist nicht mehr angeschlossen";
}

int RunVersion(TToolContext& context) {
    int exitCode = kExitDone;
    auto station = OpenLegacyStation(context, exitCode);
    if (!station) {
        return exitCode;
    }
    uint8_t xbus = 0, sub = 0;
    uint16_t software = 0;
    if (!station->Device().PLU_GetVersionInfo(xbus, sub, software)) {
        PrintError("Versionsabfrage über X-Bus fehlgeschlagen: " + Reason(*station) + ".");
        return kExitFailed;
    }
    if (context.Options.Json) {
        PrintJson({{"xbus_version", xbus}, {"xbus_sub_version", sub}, {"software_version", software}});
    } else {
        TFields f;
        f.Add("X-Bus-Version", std::to_string(xbus) + "." + std::to_string(sub));
        f.Add("Softwareversion", std::to_string(software));
        f.Print();
    }
    return kExitDone;
}

int RunTestMode(TToolContext& context, const TLegacyArgs& args) {
    const std::optional<bool> on = ParseYesNo(args.TestMode);
    if (!on) {
        PrintError("Testmodus: '" + args.TestMode + "' ist weder on noch off.");
        return kExitUsage;
    }
    int exitCode = kExitDone;
    auto station = OpenLegacyStation(context, exitCode);
    if (!station) {
        return exitCode;
    }
    device::TDevice& d = station->Device();
    if (!(*on ? d.PLU_EnterTestMode() : d.PLU_ExitTestMode())) {
        PrintError(std::string(*on ? "Einschalten" : "Ausschalten") +
                   " des Testmodus über X-Bus fehlgeschlagen: " + Reason(*station) + ".");
        return kExitFailed;
    }
    if (context.Options.Json) {
        PrintJson({{"test_mode", *on}});
    } else {
        TFields f;
        f.Add("Testmodus", *on ? "ein" : "aus");
        f.Print();
    }
    return kExitDone;
}

int RunReset(TToolContext& context, const TLegacyArgs& args) {
    int exitCode = kExitDone;
    auto station = OpenLegacyStation(context, exitCode);
    if (!station) {
        return exitCode;
    }
    // Without waiting the command cannot fail: its answer is not examined.
    if (!station->Device().PLU_ResetCPU(!args.NoWait)) {
        PrintError(station->Connected()
                       ? "Die Tandrel hat sich nach dem Neustart nicht innerhalb von 5 Sekunden gemeldet."
                       : "Neustart über X-Bus fehlgeschlagen: die Zentrale ist nicht mehr angeschlossen.");
        return kExitFailed;
    }
    if (context.Options.Json) {
        PrintJson({{"reset", true}, {"answered", !args.NoWait}});
    } else {
        TFields f;
        f.Add("Neustart", args.NoWait ? "gesendet" : "ausgeführt, die Tandrel meldet sich wieder");
        f.Print();
    }
    return kExitDone;
}

// Boot mode from the moment it is asked for until it is left: the destructor leaves it on every path
// that does not do so itself. Asking counts, whatever the answer: a lost answer may still have put
// the handheld into boot mode.
class TBootMode {
public:
    explicit TBootMode(device::TDevice& aDevice) : fDevice(aDevice) {}
    ~TBootMode() {
        if (fEntered) {
            (void)fDevice.PLU_ExitBootMode();
        }
    }
    TBootMode(const TBootMode&) = delete;
    TBootMode& operator=(const TBootMode&) = delete;

    bool Enter() {
        fEntered = true;
        return fDevice.PLU_EnterBootMode();
    }
    bool Leave() {
        fEntered = false;
        return fDevice.PLU_ExitBootMode();
    }

private:
    device::TDevice& fDevice;
    bool fEntered = false;
};

bool Blank(const uint8_t* block) {
    return std::all_of(block, block + kBlockSize, [](uint8_t b) { return b == 0xFF; });
}

int RunFlash(TToolContext& context, const TLegacyArgs& args) {
    uint64_t base = 0;
    if (!ArgumentInRange(args.Base, 0, 0xFFFFFFFFu, "--base", base)) {
        return kExitUsage;
    }
    if (args.File.empty()) {
        PrintError("Eine HEX-Datei angeben.");
        return kExitUsage;
    }
    device::TFlashImage image;
    device::TBuildStatistics stats;
    std::string error;
    if (!LoadHexImage(args.File, uint32_t(base), 0, kWindowSize, image, stats, error)) {
        PrintError(error);
        return kExitFailed;
    }
    // The image ends with its highest byte placed, rounded up to a whole block; the blocks beyond it
    // would be all 0xFF and skipped anyway.
    const uint32_t blocks =
        stats.BytesPlaced == 0 ? 0 : (stats.HighestAddress - uint32_t(base)) / kBlockSize + 1;
    uint32_t toWrite = 0;
    for (uint32_t n = 0; n < blocks; ++n) {
        toWrite += Blank(image.get() + n * kBlockSize) ? 0 : 1;
    }
    if (toWrite == 0) {
        PrintError("Das Abbild aus " + args.File +
                   " enthält nur gelöschte Bytes (0xFF); es gibt nichts zu schreiben.");
        return kExitNothingToDo;
    }

    int exitCode = kExitDone;
    // Like every other write into a device's memory, asked before (and before the station is opened,
    // so that a "no" touches nothing).
    if (!context.Confirm("Der Flash der Tandrel wird über X-Bus ab " + Hex(base) + " mit " +
                             std::to_string(toWrite) + " Blöcken aus " + args.File + " beschrieben.",
                         exitCode)) {
        return exitCode;
    }
    auto station = OpenLegacyStation(context, exitCode);
    if (!station) {
        return exitCode;
    }
    device::TDevice& d = station->Device();
    uint32_t written = 0, skipped = 0;
    std::optional<uint32_t> failedSegment;
    bool interrupted = false;
    bool left = false;
    {
        TBootMode boot(d);
        if (!boot.Enter()) {
            PrintError("Der Bootmodus konnte nicht gestartet werden: " + Reason(*station) + ".");
            return kExitFailed; // boot leaves it, in case only the answer was lost
        }
        TProgress progress;
        progress.Phase("Schreibe " + std::to_string(toWrite) + " Blöcke über X-Bus");
        for (uint32_t n = 0; n < blocks; ++n) {
            if (Interrupted()) {
                interrupted = true;
                break;
            }
            const uint8_t* block = image.get() + n * kBlockSize;
            if (Blank(block)) {
                ++skipped;
                continue;
            }
            const int result = d.PLU_WriteBlock(uint8_t(n), block);
            if (result != int(kBlockSize)) {
                failedSegment = n;
                progress.Finish();
                PrintError("Block " + std::to_string(n) + " (Adresse " +
                           Hex(base + uint64_t(n) * kBlockSize) + ") konnte nicht geschrieben werden: " +
                           (!station->Connected() ? std::string("die Zentrale ist nicht mehr angeschlossen")
                            : result == -2        ? std::string("ein Datenrahmen wurde nicht angenommen")
                                           : std::string("die Tandrel hat den Block nicht bestätigt")) +
                           ".");
                break;
            }
            ++written;
            progress.Percent(int(uint64_t(written) * 100 / toWrite));
        }
        progress.Finish();
        left = boot.Leave();
        if (!left) {
            PrintError("Der Bootmodus konnte nicht verlassen werden: " + Reason(*station) + ".");
        }
    }

    const bool completed = !failedSegment && !interrupted && left;
    if (context.Options.Json) {
        PrintJson({{"file", args.File},
                   {"base", base},
                   {"blocks", blocks},
                   {"written", written},
                   {"skipped", skipped},
                   {"failed_segment", failedSegment ? json(*failedSegment) : json(nullptr)},
                   {"boot_mode_left", left},
                   {"completed", completed}});
    } else {
        TFields f;
        f.Add("Datei", args.File);
        f.Add("Abbild",
              std::to_string(blocks) + " Blöcke zu " + std::to_string(kBlockSize) + " Bytes ab " + Hex(base));
        f.Add("Geschrieben", std::to_string(written) + " Blöcke");
        f.Add("Übersprungen (leer)", std::to_string(skipped) + " Blöcke");
        f.Add("Bootmodus verlassen", YesNo(left));
        f.Print();
    }
    if (interrupted) {
        PrintError("Abgebrochen.");
        return kExitInterrupted;
    }
    return completed ? kExitDone : kExitFailed;
}

} // namespace

void AddLegacyCommands(CLI::App& app, TToolContext& context) {
    // Bound to the options; every action holds it, so it lives as long as the program's options.
    auto held = std::make_shared<TLegacyArgs>();
    TLegacyArgs& args = *held;
    CLI::App* cmd = app.add_subcommand("legacy", "Der alte Weg zur Tandrel über X-Bus-Rahmen");
    cmd->require_subcommand(1);

    CLI::App* version = cmd->add_subcommand("version", "X-Bus- und Softwareversion der Tandrel lesen");
    context.OnRun(version, [&context] { return RunVersion(context); });

    CLI::App* testMode = cmd->add_subcommand("test-mode", "Den Testmodus ein- oder ausschalten");
    testMode->add_option("ZUSTAND", args.TestMode, "on oder off")->required();
    context.OnRun(testMode, [&context, held] { return RunTestMode(context, *held); });

    CLI::App* reset = cmd->add_subcommand("reset", "Die Tandrel neu starten und warten, bis sie sich meldet");
    reset->add_flag("--no-wait", args.NoWait, "Nicht auf die Rückmeldung warten");
    context.OnRun(reset, [&context, held] { return RunReset(context, *held); });

    CLI::App* flash = cmd->add_subcommand(
        "flash", "Ein Intel-HEX-Abbild in Blöcken zu 128 Bytes schreiben (Block n ab --base "
                 "ist Segment n, höchstens 256); leere Blöcke werden übersprungen, der "
                 "Bootmodus wird am Ende immer verlassen");
    flash->add_option("DATEI", args.File, "Intel-HEX-Datei")->required();
    flash->add_option("--base", args.Base, "Adresse des ersten Blocks (Segment 0)")
        ->required()
        ->type_name("ADRESSE");
    context.OnRun(flash, [&context, held] { return RunFlash(context, *held); });
}

} // namespace tandrel::tool
