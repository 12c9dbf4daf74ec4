/*
 * Turns one result of an update batch into a cause key, German text for people and the command
 * that continues, all derived from the result's values. Diagnose first deals with results that
 * carry no address and so concern the station itself, then with a handheld's outcome, narrowing it
 * step by step with early returns. The continuing command is set before the failure is told apart
 * by cause, so a branch that has none to offer must clear it again. The key functions map the
 * enumerators to fixed strings.
 */
#include "tools/tandrel-tool/Diagnosis.h"

#include "station/OpenFailureText.h"
#include "update/StationCheck.h"

namespace tandrel::tool {

namespace {

using station::TUpdateOutcome;
using update::TFailureCause;
using update::TUpdateStep;

// Steps after which part of a region may already be written: --resume leaves the sectors that hold
// the image and goes on with the rest.
bool MayHaveWritten(TUpdateStep step) {
    // Steps not listed, such as HandheldType or ProgrammingMode, lead to a plain update command
    // without --resume.
    return step == TUpdateStep::Firmware || step == TUpdateStep::Resources ||
           step == TUpdateStep::ControlBlocks || step == TUpdateStep::CleanUp;
}

} // namespace

const char* StepKey(TUpdateStep step) {
    switch (step) {
    case TUpdateStep::None:
        return "none";
    case TUpdateStep::Preparation:
        return "preparation";
    case TUpdateStep::FlashInfo:
        return "flash_info";
    case TUpdateStep::ControlBlocks:
        return "control_blocks";
    case TUpdateStep::HandheldType:
        return "handheld_type";
    case TUpdateStep::ProgrammingMode:
        return "programming_mode";
    case TUpdateStep::Firmware:
        return "firmware";
    case TUpdateStep::Resources:
        return "resources";
    case TUpdateStep::CleanUp:
        return "clean_up";
    }
    // Reached only by a value outside the enumerators above; without a default label, compilers
    // can warn when a new one has no case.
    return "none";
}

const char* CauseKey(TFailureCause cause) {
    switch (cause) {
    case TFailureCause::None:
        return "none";
    case TFailureCause::Radio:
        return "radio";
    case TFailureCause::StationGone:
        return "station_gone";
    case TFailureCause::Refused:
        return "refused";
    case TFailureCause::Verify:
        return "verify";
    case TFailureCause::Internal:
        return "internal";
    }
    return "none";
}

TDiagnosis Diagnose(const station::TUpdateResult& result, bool nameStation) {
    TDiagnosis d;
    // Begins with a space so that it can follow "tandrel-tool" directly; when empty, the command
    // still has single spaces.
    const std::string stationOption = nameStation ? " --station " + result.Station : std::string();
    if (!result.Address) {
        // A station's own line: it could not be used for the batch.
        if (result.OpenFailure.Reason != usb::HidOpenError::None) {
            // The line's text names the reason already; what is left is what to do.
            const usb::HidOpenError reason = result.OpenFailure.Reason;
            // NotFound shares its key with a station that went away later. The std::string in the
            // last arm gives the conditional one type, to which the literals convert.
            d.Cause = reason == usb::HidOpenError::NotFound ? "station_gone"
                      : reason == usb::HidOpenError::Failed
                          ? "station_open_failed"
                          : std::string("station_") + station::OpenErrorKey(reason);
            d.Advice = station::OpenFailureHint(result.StationPath, result.OpenFailure);
        } else if (result.StationLost) {
            // Tested before the verdict, so a station that is gone is reported as gone even when
            // its verdict is not accepted either.
            d.Cause = "station_gone";
            d.CauseText = "Die Zentrale ist nicht mehr angeschlossen (USB-Kabel, Stromversorgung).";
        } else if (!result.StationVerdict.Accepted()) {
            const station::TStationVerdict& v = result.StationVerdict;
            // The key is set for each refusal, the text only for the two cases below; otherwise
            // CauseText stays empty.
            d.Cause = station::RefusalKey(v.Refusal);
            if (v.Refusal == station::TStationRefusal::FirmwareOld) {
                d.CauseText = "Die Firmware der Zentrale hat die Version " +
                              std::to_string(v.FirmwareVersion) + ", nötig ist " +
                              std::to_string(update::kMinimumStationFirmware) + " oder neuer.";
            } else if (result.StationMode == device::dmBootLoader) {
                d.CauseText = "Die Zentrale läuft in ihrem Bootloader, nicht mit ihrer Firmware.";
            }
            // The verdict's command lacks the program name and the station option, so both are put
            // in front.
            if (!v.NextCommand.empty()) {
                d.NextCommand = "tandrel-tool" + stationOption + " " + v.NextCommand;
            }
        }
        // Must return here even when no branch applied: the code below dereferences the address.
        return d;
    }
    const std::string address = std::to_string(*result.Address);
    if (result.Outcome == TUpdateOutcome::Skipped) {
        // A skipped handheld gets the plain command; the run's step is not consulted.
        d.Cause = result.StationLost ? "station_gone" : "stopped";
        d.NextCommand = "tandrel-tool" + stationOption + " update " + address;
        return d;
    }
    if (result.Outcome != TUpdateOutcome::Failed && result.Outcome != TUpdateOutcome::Stopped) {
        return d;
    }
    // With station "1001" named, address 9 and step Firmware this gives "tandrel-tool --station
    // 1001 update 9 --resume"; with step FlashInfo the --resume is missing.
    const bool written = MayHaveWritten(result.Run.Step);
    d.NextCommand = "tandrel-tool" + stationOption + " update " + address + (written ? " --resume" : "");
    // Comes before the station test: a stopped run stays "stopped" even if the station was lost as
    // well.
    if (result.Outcome == TUpdateOutcome::Stopped) {
        d.Cause = "stopped";
        return d;
    }
    // Either sign is enough, and it outranks the other causes. NextCommand stays set, because the
    // text refers to the command that follows.
    if (result.StationLost || result.Run.Cause == TFailureCause::StationGone) {
        d.Cause = "station_gone";
        d.CauseText = "Die Zentrale wurde während der Aktualisierung getrennt (USB-Kabel, Stromversorgung). "
                      "Sie wieder anschließen, dann setzt der folgende Befehl die Aktualisierung fort.";
        return d;
    }
    switch (result.Run.Cause) {
    case TFailureCause::Radio:
        d.Cause = "radio";
        d.CauseText = "Funkverbindung: die Tandrel hat Anfragen nicht gehört oder nicht rechtzeitig "
                      "beantwortet. Die Tandrel näher an die Zentrale bringen und ihre Batterien prüfen.";
        break;
    case TFailureCause::Verify:
        d.Cause = "verify";
        d.CauseText = "Der Flash der Tandrel enthält nach dem Schreiben nicht das Abbild.";
        break;
    case TFailureCause::Refused:
        d.Cause = "refused";
        break;
    case TFailureCause::Internal:
        d.Cause = "internal";
        // Withdraws the command set above, so that an internal failure offers no continuation.
        d.NextCommand.clear();
        break;
    // StationGone has already returned above; None leaves the cause empty, meaning unknown, but
    // keeps the command.
    case TFailureCause::StationGone:
    case TFailureCause::None:
        break;
    }
    return d;
}

} // namespace tandrel::tool
