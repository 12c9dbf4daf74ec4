// What the station subcommands share: the mode a command needs, the device's messages made printable,
// and the station engine's view on standard error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "device/VSM_ConfigCode.h"
#include "station/Station.h"
#include "station/StationFlash.h"
#include "station/StationView.h"
#include "tools/tandrel-tool/Progress.h"

namespace tandrel::tool {

using station::TStation;

class TToolContext;

// A station command's body: gets the opened station, returns the exit status.
using TStationBody = std::function<int(TStation& station)>;
// Checks the command line before any station is opened: kExitDone to go on, else the exit status.
using TCheck = std::function<int()>;

// Adds a subcommand that checks its arguments (check, when given), opens the one chosen station and
// runs body on it. Nothing reaches a station when the check fails.
CLI::App* AddStationCommand(CLI::App& group, TToolContext& context, const std::string& name,
                            const std::string& description, TStationBody body, TCheck check = {});

// True when the station runs in mode; otherwise prints why the command needs it (with a hint how to
// get there) and sets exitCode to kExitFailed. what names the command for the message.
bool RequireMode(TStation& station, device::TDeviceMode mode, const std::string& what, int& exitCode);

// A device message for a terminal: the device joins an earlier message behind a carriage return,
// which would overwrite the line; it becomes a line end with an indented continuation.
std::string PrintableDeviceError(const std::string& error);

// Why a station command ended as it did, for scripts: the JSON key "cause" of every station command,
// null when it was done. The first cause recorded wins, so the step that failed names it and the
// command's frame only fills in what nobody named: "station_unavailable" (none found, several without
// --station, or it could not be opened: open_error says more), "usage", "station_mode" (it runs in the
// other mode), "no_answer", "not_taken" (it answered with another value than the one written),
// "device_failed", "station_gone", "declined", "stopped", "differs" (verify), the flash's own causes
// (station/StationFlash.h), and "failed" for the rest. nullptr records null.
void RecordStationCause(const char* cause);

// Prints the device's failure (or fallback when the device gave no text) and, when the station has
// left the bus meanwhile, says so; the cause is cause, or "station_gone".
void PrintDeviceFailure(TStation& station, const std::string& error, const std::string& fallback,
                        const char* cause = "device_failed");

// The station procedures' view: messages and failures on standard error, questions through the
// context's Confirm (its exit status kept for a "no"), phases on a TProgress.
class TToolStationView final : public station::IStationView {
public:
    explicit TToolStationView(const TToolContext& context) : fContext(context) {}

    void Message(const std::string& text) override;
    void Error(const std::string& text) override;
    bool Confirm(const std::string& question) override;
    void BeginPhase(const std::string& text) override;
    void Percent(int percent) override;
    void EndPhase() override;

    // The exit status of an outcome (Declined: what the question's answer set).
    int ExitStatus(station::TStationOutcome outcome) const;

private:
    const TToolContext& fContext;
    std::optional<TProgress> fProgress;
    int fDeclined = 0;
};

// Text of a station's 64-byte name field: up to the first zero byte, read as Latin-1, control
// characters shown as '?'.
std::string FixedFieldText(const uint8_t* bytes, size_t size);

} // namespace tandrel::tool
