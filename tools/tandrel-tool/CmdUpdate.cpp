// update ADDRESS... | --all: brings handhelds up to date with the wizard's procedure, on one station or
// on several at once (--station given more than once), then prints the summary.
#include <algorithm>
#include <memory>

#include "station/UpdateBatch.h"
#include "tools/tandrel-tool/CommandLayers.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/CompactView.h"
#include "tools/tandrel-tool/FlagsNote.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/LinkReport.h"
#include "tools/tandrel-tool/RadioOptions.h"
#include "tools/tandrel-tool/Tool.h"
#include "tools/tandrel-tool/UpdateDryRun.h"
#include "tools/tandrel-tool/UpdateLog.h"
#include "tools/tandrel-tool/UpdateSummary.h"
#include "tools/tandrel-tool/UpdateView.h"
#include "update/UserState.h"

namespace tandrel::tool {

namespace {

// The batch's lines on standard error (the output functions serialise the stations' threads), each
// run's phases behind its prefix: the line log.
class TToolBatchView final : public station::IBatchView {
public:
    void Message(const std::string& text) override { PrintMessage(text); }
    void Error(const std::string& text) override { PrintError(text); }
    std::unique_ptr<update::IUpdateView> RunView(const std::string& prefix) override {
        return std::make_unique<TToolUpdateView>(prefix);
    }
};

int ExitStatus(station::TBatchVerdict verdict) {
    switch (verdict) {
    case station::TBatchVerdict::Done:
        return kExitDone;
    case station::TBatchVerdict::NothingToDo:
        return kExitNothingToDo;
    case station::TBatchVerdict::Failed:
        return kExitFailed;
    case station::TBatchVerdict::Stopped:
        return kExitInterrupted;
    }
    return kExitFailed;
}

struct TUpdateArguments {
    std::vector<std::string> Addresses;
    bool All = false;
    bool OverwriteFirmware = false;
    bool OverwriteResources = false;
    bool Verify = false;
    bool DryRun = false;
    bool CheckLink = false;
    std::string Log;
    TRadioArguments Radio;
};

int RunUpdateCommand(TToolContext& context, const TUpdateArguments& args) {
    // Every document of the command has the same keys: a run that ends before it has a line (no
    // station, a bad option) has an empty list of them; the summary replaces this one.
    if (context.Options.Json) {
        nlohmann::json empty = {{"results", nlohmann::json::array()}};
        if (args.DryRun) {
            empty["dry_run"] = true;
        }
        PrintJson(empty);
    }
    if (args.All == !args.Addresses.empty()) {
        PrintError(args.All ? "Entweder Adressen oder --all angeben, nicht beides."
                            : "Bitte die Adressen der Tandrels oder --all angeben.");
        return kExitUsage;
    }
    station::TUpdateRequest request;
    request.All = args.All;
    request.Procedure.UpdateSameFirmware = args.OverwriteFirmware;
    request.Procedure.UpdateSameResource = args.OverwriteResources;
    request.Procedure.PutDataVerify = args.Verify;
    // The record names the handheld, not only its address on this station's network.
    request.Procedure.ReadMacAddress = true;
    update::TRadioOptions radio;
    if (!ParseRadioOptions(args.Radio, radio)) {
        return kExitUsage;
    }
    request.Procedure.Resume = radio.Resume;
    // Every run notes what it wrote and verified, so that a later --resume can go on from there.
    request.JournalFolder = update::UserStateDirectory();
    if (request.JournalFolder.empty() && radio.Resume) {
        PrintError("Kein Ordner für das Fortsetzungsprotokoll (weder XDG_STATE_HOME noch HOME gesetzt): "
                   "alle Sektoren werden geschrieben.");
    }
    // Each run's layers, innermost first (the engine keeps the flags note below them): -v sees every
    // exchange (each repetition too), the radio session decides about repetitions and waits.
    const TCommandsWrapper radioLayer = RadioCommandsWrapper(radio);
    const bool verbose = Verbosity() == TVerbosity::Verbose;
    request.WrapCommands = [radioLayer,
                            verbose](update::IHandheldCommands& inner,
                                     const TRunContext& run) -> std::unique_ptr<update::IHandheldCommands> {
        auto chain = std::make_unique<TCommandChain>(inner);
        if (verbose) {
            chain->Add(std::make_unique<TVerboseCommands>(
                chain->Top(), "[" + run.Station.Name() + "/" + std::to_string(run.Address) + "] "));
        }
        // Under the radio session each exchange is one: the link's verdict comes from them.
        chain->Add(std::make_unique<TLinkRun>(chain->Top(), run.Statistics));
        if (auto layer = radioLayer(chain->Top(), run)) {
            chain->Add(std::move(layer));
        }
        return chain;
    };
    // Every address is checked before any station is opened.
    for (const std::string& text : args.Addresses) {
        uint64_t value = 0;
        if (!ArgumentInRange(text, 0, 0xFFFF, "Adresse", value)) {
            return kExitUsage;
        }
        const auto address = uint16_t(value);
        if (std::find(request.Addresses.begin(), request.Addresses.end(), address) ==
            request.Addresses.end()) {
            request.Addresses.push_back(address);
        }
    }

    // The log is opened before any station is: an update the workshop asked to record does not start
    // when its record cannot be written. A dry run changes nothing and records nothing.
    TUpdateLog log;
    if (!args.Log.empty() && args.DryRun) {
        PrintNotice("Ein Probelauf (--dry-run) wird nicht in " + args.Log + " protokolliert.");
    } else if (std::string error; !args.Log.empty() && !log.Open(args.Log, error)) {
        PrintError(error + " Es wurde nichts aktualisiert.");
        return kExitFailed;
    }

    int exitCode = kExitDone;
    std::vector<TStationListing> stations;
    if (!context.SelectStations(stations, exitCode)) {
        return exitCode;
    }
    request.Stop = ToolStopRequest();
    if (args.CheckLink) {
        update::TLinkCheckOptions check;
        check.Radio = radio;
        check.PutDataVerify = args.Verify;
        check.ReadMacAddress = request.Procedure.ReadMacAddress;
        check.Stop = request.Stop.Flag;
        request.CheckLink = check;
    }
    // Flags a hard stop left behind are put back before anything reads them as the station's own.
    for (const TStationListing& listing : stations) {
        if (station::ReadFlagsNote(listing)) {
            std::string error;
            if (auto station = TStation::Open(context.Options.Bus, listing, error)) {
                RestoreLeftFlags(*station);
            }
        }
    }
    if (args.DryRun) {
        return RunUpdateDryRun(context, stations,
                               TDryRunRequest{request.Addresses, request.All, args.OverwriteFirmware,
                                              args.OverwriteResources, radio});
    }
    const bool nameStation = stations.size() > 1;
    if (!args.Log.empty()) {
        request.OnResult = [&log, nameStation](const TUpdateResult& result) {
            log.Record(result, nameStation);
        };
    }

    std::vector<TUpdateResult> results;
    {
        // On a terminal one redrawn line per running handheld, for one station as for several; in a
        // log, a pipe or with -v one line per phase. The view ends before the summary is printed.
        std::unique_ptr<station::IBatchView> view;
        if (CompactViewPossible()) {
            view = std::make_unique<TCompactBatchView>();
        } else {
            view = std::make_unique<TToolBatchView>();
        }
        exitCode =
            ExitStatus(station::RunUpdateBatch(context.Options.Bus, stations, request, *view, results));
    }
    if (log.Failed() && (exitCode == kExitDone || exitCode == kExitNothingToDo)) {
        exitCode = kExitFailed; // the handhelds are done, their record is not
    }
    PrintUpdateSummary(results, exitCode, context.Options.Json, nameStation);
    return exitCode;
}

} // namespace

void AddUpdateCommand(CLI::App& app, TToolContext& context) {
    CLI::App* cmd = app.add_subcommand(
        "update",
        "Tandrels aktualisieren (Firmware und Ressourcen), eine nach der anderen, wie der Assistent");
    auto args = std::make_shared<TUpdateArguments>();
    cmd->add_option("ADRESSE", args->Addresses,
                    "Netzwerkadresse einer angemeldeten Tandrel (dezimal oder 0x-hexadezimal)");
    cmd->add_flag("--all", args->All, "Alle an der Zentrale angemeldeten Tandrels");
    cmd->add_flag("--overwrite-firmware", args->OverwriteFirmware, "Bestehende Version überschreiben");
    cmd->add_flag("--overwrite-resources", args->OverwriteResources, "Bestehende Ressourcen überschreiben");
    cmd->add_flag("--verify", args->Verify, "Übertragene Datenpakete sofort prüfen");
    cmd->add_flag("-n,--dry-run", args->DryRun,
                  "Nur abfragen, was geschrieben würde: nichts löschen, schreiben, sperren oder neu starten");
    cmd->add_flag("--check-link", args->CheckLink,
                  "Vorher die Funkverbindung jeder Tandrel messen (nur Abfragen) und eine Tandrel mit zu "
                  "schwacher Verbindung nicht aktualisieren");
    cmd->add_option("--log", args->Log,
                    "Je Tandrel eine JSON-Zeile an diese Protokolldatei anhängen (Zeit, Zentrale, Adresse, "
                    "Versionen, Ergebnis)")
        ->type_name("DATEI");
    AddRadioOptions(*cmd, args->Radio);
    context.OnRun(cmd, [&context, args] { return RunUpdateCommand(context, *args); });
}

} // namespace tandrel::tool
