/*
 * Registers the global options, runs a subcommand's body and turns its outcome into an exit
 * status, and gets stations chosen, opened and confirmed changes for that body. CLI11 fills
 * Options while it parses; the callback set by OnRun then passes the output settings on, runs the
 * body and leaves the status in fResult. SelectStations, OpenStation and Confirm print their own
 * message and set exitCode when they fail, so a body can simply return that code.
 */
#include "tools/tandrel-tool/Tool.h"

#include <exception>

#include "station/OpenFailureText.h"
#include "tools/tandrel-tool/FlagsNote.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/PlatformHelp.h"
#include "tools/tandrel-tool/Prompt.h"
#include "tools/tandrel-tool/Terminal.h"

namespace tandrel::tool {

void TToolContext::AddGlobalOptions(CLI::App& app) {
    app.add_option("--station", Options.Stations,
                   "Zentrale (Gerätepfad oder Seriennummer); ohne Angabe muss genau eine angeschlossen sein")
        ->type_name("PFAD|SERIENNUMMER");
    app.add_flag("--json", Options.Json, "Ergebnis als ein JSON-Dokument auf der Standardausgabe");
    app.add_flag("-y,--yes", Options.Yes,
                 "Nicht nachfragen (nötig, wenn die Standardeingabe kein Terminal ist)");
    app.add_flag("-q,--quiet", Options.Quiet,
                 "Nur Fehler und Rückfragen auf der Standardfehlerausgabe, kein Fortschritt");
    app.add_flag("-v,--verbose", Options.Verbose,
                 "Zusätzlich jeden Funkaustausch mit einer Tandrel auf der Standardfehlerausgabe");
    app.add_option("--bus", Options.Bus.BusDirectory, PlatformHelp().BusOption)
        ->type_name(PlatformHelp().BusValueName);
    app.add_flag_callback(
        "--no-hidraw", [this] { Options.Bus.UseHidraw = false; }, PlatformHelp().NoHidrawOption);
    app.add_flag_callback(
        "--no-virtual-bus", [this] { Options.Bus.UseVirtualBus = false; },
        "Den virtuellen HID-Bus nicht durchsuchen");
    // Test hook: caps every receive time-out so that tests of missing replies run in milliseconds.
    app.add_option("--receive-timeout-cap", Options.Bus.ReceiveTimeOutCap)->group("");
}

void TToolContext::OnRun(CLI::App* subcommand, std::function<int()> body) {
    // The callback holds the this pointer and runs during the parse, so the context has to outlive
    // it.
    subcommand->callback([this, body = std::move(body)] {
        SetJsonMode(Options.Json);
        // With both flags given Quiet wins here, so the complaint about the pair is printed under
        // that setting. The body is not run in that case.
        SetVerbosity(Options.Quiet     ? TVerbosity::Quiet
                     : Options.Verbose ? TVerbosity::Verbose
                                       : TVerbosity::Normal);
        if (Options.Quiet && Options.Verbose) {
            PrintError("-q und -v schließen einander aus.");
            fResult = kExitUsage;
            return;
        }
        // Nothing thrown by the body gets through to CLI11's parse. CLI11's own errors derive from
        // std::exception, so one thrown inside the body also ends here as kExitFailed.
        try {
            fResult = body();
        } catch (const std::exception& e) {
            PrintError(std::string("Unerwarteter Fehler: ") + e.what());
            fResult = kExitFailed;
        } catch (...) {
            PrintError("Unerwarteter Fehler");
            fResult = kExitFailed;
        }
    });
}

bool TToolContext::SelectStations(std::vector<TStationListing>& stations, int& exitCode) {
    station::TSelection selection = station::SelectStations(Options.Bus, Options.Stations);
    if (!selection.Ok()) {
        PrintError(selection.Text);
        // No station, or none that a selector names (it may simply not be plugged in), is a failure;
        // a choice that the command line left open or named twice is a usage error.
        exitCode = selection.Failure == station::TSelectionFailure::NoStation ||
                           selection.Failure == station::TSelectionFailure::NotFound
                       ? kExitFailed
                       : kExitUsage;
        // Whatever the caller had in the list goes, so a failed choice cannot be mistaken for an
        // earlier one.
        stations.clear();
        return false;
    }
    stations = std::move(selection.Stations);
    return true;
}

std::unique_ptr<TStation> TToolContext::OpenStation(int& exitCode) {
    // Tested before the search: two selectors that each match would give two stations, and front()
    // below would quietly take the first.
    if (Options.Stations.size() > 1) {
        PrintError("Dieser Befehl arbeitet mit genau einer Zentrale; --station wurde mehrfach angegeben.");
        exitCode = kExitUsage;
        return nullptr;
    }
    std::vector<TStationListing> stations;
    if (!SelectStations(stations, exitCode)) {
        return nullptr;
    }
    std::string error;
    usb::HidOpenFailure failure;
    // front() relies on a successful selection holding at least one station. The failure details
    // go to ReportOpenFailure along with the text.
    auto station = TStation::Open(Options.Bus, stations.front(), error, &failure);
    if (!station) {
        ReportOpenFailure(stations.front().Path, error, failure);
        exitCode = kExitFailed;
        return nullptr;
    }
    RestoreLeftFlags(*station);
    return station;
}

bool TToolContext::Confirm(const std::string& question, int& exitCode) const {
    // Tested first, so that with --yes the question is not shown and standard input does not
    // matter.
    if (Options.Yes) {
        return true;
    }
    if (!StdinIsTerminal()) {
        PrintError(question + " Ohne Terminal ist dafür --yes nötig.");
        exitCode = kExitUsage;
        return false;
    }
    switch (AskYesNo(question)) {
    case TAnswer::Yes:
        return true;
    case TAnswer::Interrupted:
        PrintError("Abgebrochen, nichts wurde geändert.");
        exitCode = kExitInterrupted;
        return false;
    // Leaves the switch for the refusal at the end, which also takes a value that has no case
    // here. Only Yes lets the change go ahead.
    case TAnswer::No:
        break;
    }
    PrintError("Abgebrochen, nichts wurde geändert.");
    exitCode = kExitFailed;
    return false;
}

void ReportOpenFailure(const std::string& path, const std::string& error,
                       const usb::HidOpenFailure& failure) {
    PrintError(error);
    const std::string hint = station::OpenFailureHint(path, failure);
    if (!hint.empty()) {
        PrintMessage(hint);
    }
    // Recorded whether or not there was a hint, so that both keys accompany each failure reported
    // here.
    RecordFields({{"open_error", station::OpenErrorKey(failure.Reason)},
                  {"system_error", station::SystemErrorKey(failure.SystemCode)}});
}

bool ArgumentInRange(const std::string& text, uint64_t min, uint64_t max, const std::string& what,
                     uint64_t& value) {
    std::string error;
    if (!ParseNumberInRange(text, min, max, what, value, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

} // namespace tandrel::tool
