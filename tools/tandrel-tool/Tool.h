// What every subcommand of tandrel-tool shares: the global options, running a subcommand's body with
// its exit status, the choice of station, and asking before anything that changes a device for good.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "station/Station.h"
#include "station/StationFinder.h"
#include "tools/tandrel-tool/ExitCodes.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

using station::ModeName;
using station::ModePhrase;
using station::ModeText;
using station::TBusSelection;
using station::TStation;
using station::TStationListing;

struct TGlobalOptions {
    std::vector<std::string> Stations; // --station, may be given several times
    bool Json = false;                 // --json
    bool Yes = false;                  // --yes: no questions (needed when stdin is no terminal)
    bool Quiet = false;                // -q: errors and questions only on standard error
    bool Verbose = false;              // -v: every radio exchange on standard error
    TBusSelection Bus;                 // --bus, --no-hidraw, --no-virtual-bus
};

class TToolContext {
public:
    TGlobalOptions Options;

    // --station, --json, --yes, -q, -v, --bus and the hidden test settings, on the main program (they
    // are accepted before and after the subcommand).
    void AddGlobalOptions(CLI::App& app);

    // Makes body the action of the subcommand: its return value becomes the exit status; an escaping
    // exception becomes status 1 with its text.
    void OnRun(CLI::App* subcommand, std::function<int()> body);
    int Result() const { return fResult; }

    // The one station --station names, or the only one present, opened. Null when there is none or the
    // choice is ambiguous: the message is printed and exitCode set.
    std::unique_ptr<TStation> OpenStation(int& exitCode);
    // Every station --station names (several allowed), or the only one present; not opened (each is
    // opened on the thread that uses it). False with the message printed and exitCode set.
    bool SelectStations(std::vector<TStationListing>& stations, int& exitCode);

    // Asks before a change that cannot be taken back. When standard input is a terminal the question
    // is asked on the terminal (also when standard error is redirected; "j"/"ja"/"y"/"yes" go on);
    // otherwise --yes is required. True to go on; false with exitCode set (kExitUsage without --yes,
    // kExitFailed when the answer was no, kExitInterrupted after Ctrl-C while it waited).
    bool Confirm(const std::string& question, int& exitCode) const;

private:
    int fResult = kExitDone;
};

// Tells why the station could not be opened: error (the engine's text, with the system's reason) as an
// error, what to do about it as a message, and in --json mode "open_error" and "system_error".
void ReportOpenFailure(const std::string& path, const std::string& error, const usb::HidOpenFailure& failure);

// A number argument checked against its range; on failure the message is printed and false returned
// (the caller then returns kExitUsage).
bool ArgumentInRange(const std::string& text, uint64_t min, uint64_t max, const std::string& what,
                     uint64_t& value);

} // namespace tandrel::tool
