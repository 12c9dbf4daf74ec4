#include "tools/tandrel-tool/StationSupport.h"

#include "tools/tandrel-tool/ExitCodes.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

// One command runs per process, on one thread.
bool gCauseRecorded = false;

const char* FrameCause(int status) {
    switch (status) {
    case kExitDone:
        return nullptr;
    case kExitUsage:
        return "usage";
    case kExitInterrupted:
        return "stopped";
    default:
        return "failed";
    }
}

} // namespace

void RecordStationCause(const char* cause) {
    if (gCauseRecorded) {
        return;
    }
    gCauseRecorded = true;
    RecordFields({{"cause", cause != nullptr ? nlohmann::json(cause) : nlohmann::json()}});
}

CLI::App* AddStationCommand(CLI::App& group, TToolContext& context, const std::string& name,
                            const std::string& description, TStationBody body, TCheck check) {
    CLI::App* cmd = group.add_subcommand(name, description);
    context.OnRun(cmd, [&context, body = std::move(body), check = std::move(check)] {
        if (check) {
            if (const int status = check(); status != kExitDone) {
                RecordStationCause("usage");
                return status;
            }
        }
        int exitCode = kExitDone;
        std::unique_ptr<TStation> station = context.OpenStation(exitCode);
        if (!station) {
            RecordStationCause(exitCode == kExitInterrupted ? "stopped" : "station_unavailable");
            return exitCode;
        }
        const int status = body(*station);
        RecordStationCause(FrameCause(status));
        return status;
    });
    return cmd;
}

bool RequireMode(TStation& station, device::TDeviceMode mode, const std::string& what, int& exitCode) {
    const std::string refusal = station::ModeRefusal(station, mode, what);
    if (refusal.empty()) {
        return true;
    }
    PrintError(refusal);
    RecordStationCause("station_mode");
    exitCode = kExitFailed;
    return false;
}

std::string PrintableDeviceError(const std::string& error) {
    std::string out;
    for (size_t i = 0; i < error.size(); ++i) {
        if (error[i] != '\r') {
            // A carriage return at the very end is dropped, as nothing follows it: "A\rB\r" gives
            // "A" and an indented "B".
            out += error[i];
        } else if (i + 1 < error.size()) {
            out += "\n  ";
        }
    }
    return out;
}

void PrintDeviceFailure(TStation& station, const std::string& error, const std::string& fallback,
                        const char* cause) {
    RecordStationCause(station.Connected() ? cause : "station_gone");
    PrintError(error.empty() ? fallback : PrintableDeviceError(error));
    if (!station.Connected()) {
        PrintError("Die Zentrale " + station.Name() + " ist nicht mehr angeschlossen.");
    }
}

void TToolStationView::Message(const std::string& text) {
    PrintMessage(text);
}

void TToolStationView::Error(const std::string& text) {
    PrintError(PrintableDeviceError(text));
}

bool TToolStationView::Confirm(const std::string& question) {
    int exitCode = kExitDone;
    if (fContext.Confirm(question, exitCode)) {
        return true;
    }
    fDeclined = exitCode;
    return false;
}

void TToolStationView::BeginPhase(const std::string& text) {
    // Replaces a progress still present, so a phase may begin without EndPhase for the one before.
    fProgress.emplace();
    fProgress->Phase(text);
}

void TToolStationView::Percent(int percent) {
    if (fProgress) {
        fProgress->Percent(percent);
    }
}

void TToolStationView::EndPhase() {
    fProgress.reset();
}

int TToolStationView::ExitStatus(station::TStationOutcome outcome) const {
    if (outcome == station::TStationOutcome::Declined) {
        RecordStationCause("declined");
    } else if (outcome == station::TStationOutcome::Stopped) {
        RecordStationCause("stopped");
    }
    switch (outcome) {
    case station::TStationOutcome::Done:
        return kExitDone;
    case station::TStationOutcome::Failed:
        return kExitFailed;
    case station::TStationOutcome::Stopped:
        return kExitInterrupted;
    case station::TStationOutcome::Declined:
        return fDeclined;
    }
    return kExitFailed;
}

// A field filled to its last byte has no zero, so size ends the loop too.
std::string FixedFieldText(const uint8_t* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Latin-1 from 0xA0 up becomes two UTF-8 bytes: 0xFC (ü) gives 0xC3 0xBC.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace tandrel::tool
