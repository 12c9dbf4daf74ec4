#include "tools/tandrel-tool/HandheldSession.h"

#include <algorithm>

#include "device/RadioExchange.h"
#include "device/VSM_ConfigCode.h"
#include "station/StationDiagnosis.h"
#include "tools/tandrel-tool/FlagsNote.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/NetworkChildren.h"
#include "update/StationCheck.h"
#include "update/UpdateConstants.h"

namespace tandrel::tool {

std::string AddressList(const std::vector<uint16_t>& addresses) {
    if (addresses.empty()) {
        return "keiner";
    }
    std::string text;
    for (uint16_t a : addresses) {
        text += (text.empty() ? "" : ", ") + std::to_string(a);
    }
    return text;
}

std::vector<uint16_t> DistinctHandhelds(const std::vector<uint16_t>& addresses) {
    return update::DistinctHandhelds(addresses);
}

std::unique_ptr<THandheldSession> THandheldSession::Open(TToolContext& context, int& exitCode) {
    std::unique_ptr<TStation> station = context.OpenStation(exitCode);
    if (!station) {
        return nullptr;
    }
    return Accept(std::move(station), exitCode);
}

std::unique_ptr<THandheldSession> THandheldSession::Open(const TBusSelection& bus,
                                                         const TStationListing& listing, int& exitCode) {
    std::string error;
    usb::HidOpenFailure failure;
    std::unique_ptr<TStation> station = TStation::Open(bus, listing, error, &failure);
    if (!station) {
        ReportOpenFailure(listing.Path, error, failure);
        exitCode = kExitFailed;
        return nullptr;
    }
    RestoreLeftFlags(*station);
    return Accept(std::move(station), exitCode);
}

std::unique_ptr<THandheldSession> THandheldSession::Accept(std::unique_ptr<TStation> station, int& exitCode) {
    std::string error;
    if (!station::AcceptStationDiagnosed(*station, error)) {
        const device::TDevice& d = station->Device();
        PrintError(error);
        PrintMessage("Zentrale " + station->Name() + ": Modus " + ModeText(d.Mode()) + ", Firmware " +
                     std::to_string(d.FirmwareVersion()) + ", gültig: " + YesNo(d.FirmwareValid()) +
                     " (nötig: laufende, gültige Firmware ab Version " +
                     std::to_string(update::kMinimumStationFirmware) + ").");
        exitCode = kExitFailed;
        return nullptr;
    }
    std::unique_ptr<THandheldSession> session(new THandheldSession(std::move(station)));
    if (!update::ReadNetworkChildren(session->Device(), session->fHandhelds)) {
        PrintError(session->Station().Connected()
                       ? "Die Zentrale hat die Liste der angemeldeten Tandrels nicht geliefert."
                       : "Die Zentrale ist nicht mehr angeschlossen.");
        exitCode = kExitFailed;
        return nullptr;
    }
    return session;
}

THandheldSession::~THandheldSession() {
    if (!fFlagsSaved || !fStation->Connected()) {
        return;
    }
    if (fSavedFlags == update::kRfDataConfirmation) {
        return; // nothing was changed
    }
    // Setting the flags is a write without an answer, and closing the station drops whatever is still
    // queued for it: reading them back waits until the write has gone out (the station answers in
    // order) and shows whether it took.
    uint32_t now = 0;
    if (!Device().VSM_SetAutoInformFlags(fSavedFlags) || !Device().VSM_GetAutoInformFlags(now) ||
        now != fSavedFlags) {
        PrintError("Die Auto-Inform-Flags der Zentrale konnten nicht auf " + Hex(fSavedFlags) +
                   " zurückgesetzt werden.");
        return; // the note stays: the next command that opens the station tries again
    }
    station::RemoveFlagsNote(fStation->Listing());
}

bool THandheldSession::RequireHandheld(uint16_t address) const {
    if (std::find(fHandhelds.begin(), fHandhelds.end(), address) != fHandhelds.end()) {
        return true;
    }
    PrintError("Die Tandrel mit der Adresse " + std::to_string(address) +
               " ist nicht an der Zentrale angemeldet (angemeldet: " + AddressList(fHandhelds) + ").");
    return false;
}

bool THandheldSession::EnableRadio() {
    uint32_t saved = 0;
    if (!Device().VSM_GetAutoInformFlags(saved)) {
        PrintError("RF-Data Confirmation konnte nicht gesetzt werden!");
        return false;
    }
    // Saved before the change: should setting fail half-way, the destructor still puts back the
    // station's own value.
    fSavedFlags = saved;
    fFlagsSaved = true;
    std::string error;
    if (saved != update::kRfDataConfirmation && !station::WriteFlagsNote(fStation->Listing(), saved, error)) {
        // The command still runs: without the note only a hard stop would leave the flags behind.
        PrintError(error);
    }
    if (!Device().VSM_SetAutoInformFlags(update::kRfDataConfirmation)) {
        PrintError("RF-Data Confirmation konnte nicht gesetzt werden!");
        return false;
    }
    return true;
}

std::unique_ptr<update::TRadioSession> THandheldSession::RadioSession() {
    if (!fCommands) {
        fCommands = std::make_unique<station::TStationCommands>(*fStation, ToolStopRequest());
    }
    return std::make_unique<update::TRadioSession>(Device(), *fCommands, fRadio);
}

bool THandheldSession::Repeated(char command, uint32_t adress, const std::function<bool()>& call) {
    if (!fSession) {
        fSession = RadioSession();
    }
    return fSession->Repeatable(command, adress, call);
}

int THandheldSession::RepeatedCount(char command, uint32_t adress, const std::function<int()>& call) {
    if (!fSession) {
        fSession = RadioSession();
    }
    return fSession->RepeatableCount(command, adress, call);
}

bool THandheldSession::RadioFailed() {
    return fSession != nullptr && fStation->Connected() && !fSession->StationLost() &&
           (fSession->GaveUp() || device::IsRadioLoss(fStation->Device().LastWirelessOutcome()));
}

std::string THandheldSession::FailureReason() {
    return FailureReason(Device().LastWirelessOutcome());
}

std::string THandheldSession::FailureReason(device::TWirelessOutcome outcome) {
    if (!fStation->Connected()) {
        return "die Zentrale ist nicht mehr angeschlossen";
    }
    using device::TWirelessOutcome;
    switch (outcome) {
    case TWirelessOutcome::None:
        return "die Anfrage wurde nicht gesendet";
    case TWirelessOutcome::Ok:
        return "die Antwort der Tandrel passt nicht zur Anfrage";
    case TWirelessOutcome::SendFailed:
        return "die Zentrale hat die Anfrage nicht angenommen";
    case TWirelessOutcome::NoAck:
        return "die Zentrale hat die Anfrage nicht bestätigt";
    case TWirelessOutcome::AckRefused:
        return "die Zentrale hat die Anfrage abgelehnt";
    case TWirelessOutcome::NoConfirmation:
        return "die Zentrale hat keine Zustellbestätigung geschickt";
    case TWirelessOutcome::NotDelivered:
        return "die Anfrage konnte der Tandrel nicht zugestellt werden";
    case TWirelessOutcome::NoReply:
        return "die Tandrel hat nicht geantwortet";
    case TWirelessOutcome::ForeignReply:
        return "die Antwort kam von einer anderen Tandrel oder gehört zu einem anderen Befehl";
    }
    return "unbekannter Fehler";
}

} // namespace tandrel::tool
