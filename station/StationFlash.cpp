#include "station/StationFlash.h"

#include <cstdio>

namespace tandrel::station {

namespace {

using device::TDevice;

// Forwards the station device's progress (Max, Position) as a percentage to the view while it lives.
// A restart of the station replaces its device object; the forwarding then simply ends with the old
// one (nothing is left registered on the new device, nothing touched on the old).
class TProgressForward {
public:
    TProgressForward(TStation& station, IStationView& view) : fStation(station), fDevice(&station.Device()) {
        station.Device().RegisterEvents([&view](device::TDevice*, int32_t max, int32_t position) {
            if (max > 0) {
                view.Percent(static_cast<int>(int64_t{position} * 100 / max));
            }
        });
    }
    ~TProgressForward() {
        if (&fStation.Device() == fDevice) {
            fStation.Device().RegisterEvents({});
        }
    }
    TProgressForward(const TProgressForward&) = delete;
    TProgressForward& operator=(const TProgressForward&) = delete;

private:
    TStation& fStation;
    const device::TDevice* fDevice;
};

// A phase of the view around one device operation, ended on every way out.
class TPhase {
public:
    TPhase(IStationView& view, const std::string& text) : fView(view) { fView.BeginPhase(text); }
    ~TPhase() { End(); }
    void End() {
        if (fOpen) {
            fOpen = false;
            fView.EndPhase();
        }
    }
    TPhase(const TPhase&) = delete;
    TPhase& operator=(const TPhase&) = delete;

private:
    IStationView& fView;
    bool fOpen = true;
};

} // namespace

std::string HexAddress(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string MapRange(const TDevice& d) {
    return HexAddress(d.GetFlashStart()) + " bis " +
           HexAddress(uint64_t{d.GetFlashStart()} + d.GetTotalSize() - 1);
}

std::string ModeRefusal(TStation& station, device::TDeviceMode mode, const std::string& what) {
    const device::TDeviceMode current = station.Device().Mode();
    if (current == mode) {
        return {};
    }
    std::string text =
        what + ": die Station " + station.Name() + " läuft im Modus '" + ModeName(current) + "'";
    if (mode == device::dmBootLoader) {
        text += "; dafür muss sie in ihrem Bootloader laufen (Modus 'bootloader'). "
                "'station reset --clear-firmware' startet den Bootloader.";
    } else if (current == device::dmUnknown) {
        text += "; sie hat auf die Geräteabfrage nicht geantwortet.";
    } else if (current != device::dmBootLoader) {
        text += " (Modusbyte " + std::to_string(static_cast<int>(current)) +
                "); weder ihre Firmware noch ihr Bootloader meldet sich so.";
    } else {
        text += "; dafür muss ihre Firmware laufen (Modus 'program'). 'station start' startet sie.";
    }
    return text;
}

TStationProcedures::TStationProcedures(TStation& aStation, IStationView& aView, const TStopRequest& aStop)
    : fStation(aStation), fView(aView), fStop(aStop) {}

bool TStationProcedures::RequireMode(device::TDeviceMode mode, const std::string& what) {
    const std::string refusal = ModeRefusal(fStation, mode, what);
    if (refusal.empty()) {
        return true;
    }
    fView.Error(refusal);
    return false;
}

void TStationProcedures::Failure(const std::string& error, const std::string& fallback) {
    fView.Error(error.empty() ? fallback : error);
    if (!fStation.Connected()) {
        fView.Error("Die Station " + fStation.Name() + " ist nicht mehr angeschlossen.");
    }
}

bool TStationProcedures::AwaitRestart() {
    std::string error;
    if (!fStation.WaitForRestart(kRestartTimeoutMs, fStop, error)) {
        fView.Error(error);
        return false;
    }
    return true;
}

TStationOutcome TStationProcedures::RestartFailed() const {
    return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
}

TStationOutcome TStationProcedures::Stopped(const std::string& what) {
    fView.Error("Abgebrochen " + what + ".");
    return TStationOutcome::Stopped;
}

// The image of file for the station's map, checked to lie in writeable sectors only. Nothing is sent.
bool TStationProcedures::BuildImage(const TImageLoader& load, device::TFlashImage& image,
                                    uint32_t& dataBytes) {
    TDevice& d = fStation.Device();
    if (d.GetTotalSize() == 0) {
        fView.Error("Die Station " + fStation.Name() +
                    " hat keine Sektorliste geliefert; es wurde nichts gelöscht.");
        return false;
    }
    std::string error;
    if (!load(d.GetFlashStart(), d.GetTotalSize(), image, error)) {
        fView.Error(error);
        if (error.find("ausserhalb") != std::string::npos) {
            fView.Error("Das Abbild passt nicht in den Speicher der Station (" + MapRange(d) +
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
            fView.Error("Das Abbild hat Daten an der Adresse " + HexAddress(address) + ", die in " +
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

TStationOutcome TStationProcedures::Flash(const TFlashRequest& request, TFlashReport& report) {
    report = {};
    report.PreviousVersion = fStation.Device().FirmwareVersion();
    const bool wasProgram = fStation.Device().Mode() == device::dmProgram;
    if (wasProgram) {
        if (!fView.Confirm("Die Station " + fStation.Name() + " (Firmware-Version " +
                           std::to_string(report.PreviousVersion) +
                           ") wird in ihren Bootloader neu gestartet, ihre Firmware als ungültig markiert "
                           "und durch " +
                           request.File + " ersetzt.")) {
            return TStationOutcome::Declined;
        }
        std::string error;
        fView.Message("Die Station wird in ihren Bootloader neu gestartet ...");
        if (!fStation.Device().Reset(true, error)) {
            Failure(error, "Die Station hat den Neustart nicht bestätigt.");
            return TStationOutcome::Failed;
        }
        if (!AwaitRestart()) {
            return RestartFailed();
        }
    }
    if (!RequireMode(device::dmBootLoader, "Das Schreiben der Firmware")) {
        return TStationOutcome::Failed;
    }
    device::TFlashImage image;
    uint32_t dataBytes = 0;
    if (!BuildImage(request.LoadImage, image, dataBytes)) {
        if (wasProgram) {
            // Nothing was erased: the reset only marked the old firmware invalid. Finishing marks the
            // untouched flash valid again, and the station goes back to where it was.
            std::string restoreError;
            fView.Message("Die bisherige Firmware wird wieder gestartet ...");
            if (fStation.Device().FinishProgram(restoreError) && fStation.Device().Start(restoreError) &&
                AwaitRestart() && fStation.Device().Mode() == device::dmProgram) {
                fView.Error("Die Station läuft wieder mit ihrer bisherigen Firmware (Version " +
                            std::to_string(fStation.Device().FirmwareVersion()) + ").");
            } else {
                fView.Error("Die Station bleibt in ihrem Bootloader; ihre Firmware ist unverändert, aber als "
                            "ungültig markiert, bis ein passendes Abbild geschrieben ist.");
            }
        }
        return TStationOutcome::Failed;
    }
    if (!wasProgram && !fView.Confirm("Der Flash der Station " + fStation.Name() + " wird gelöscht und mit " +
                                      request.File + " beschrieben.")) {
        return TStationOutcome::Declined;
    }
    if (fStop.Requested()) {
        return Stopped("vor dem Schreiben; der Flash der Station ist unverändert");
    }

    std::string error;
    {
        TPhase phase(fView, "Schreiben von " + std::to_string(dataBytes) + " Bytes");
        TProgressForward forward(fStation, fView);
        const bool written = fStation.Device().DownloadEx(image.Bytes(), error);
        phase.End();
        if (!written) {
            Failure(error, "Das Schreiben ist fehlgeschlagen.");
            return TStationOutcome::Failed;
        }
    }
    bool verified = false;
    if (!request.NoVerify) {
        if (fStop.Requested()) {
            return Stopped("nach dem Schreiben, vor der Prüfung; die Firmware wurde nicht gestartet");
        }
        {
            TPhase phase(fView, "Prüfen");
            TProgressForward forward(fStation, fView);
            verified = fStation.Device().VerifyEx(image.Bytes(), error);
        }
        if (!verified) {
            Failure(error, "Die Prüfung ist fehlgeschlagen.");
            // The finish has marked the firmware valid: it must not be started as it is.
            std::string resetError;
            if (fStation.Connected() && fStation.Device().Reset(true, resetError) && AwaitRestart()) {
                fView.Error(
                    "Die Firmware wurde als ungültig markiert; die Station läuft in ihrem Bootloader.");
            }
            return TStationOutcome::Failed;
        }
    }
    if (fStop.Requested()) {
        return Stopped("nach dem Schreiben; die neue Firmware wurde nicht gestartet");
    }
    fView.Message("Die neue Firmware wird gestartet ...");
    if (!fStation.Device().Start(error)) {
        Failure(error, "Die Station hat den Start nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return RestartFailed();
    }
    report.Summary = true;
    report.ImageSize = image.Size;
    report.DataBytes = dataBytes;
    report.Verified = verified;
    const TDevice& d = fStation.Device();
    if (d.Mode() != device::dmProgram) {
        fView.Error("Die Station läuft nach dem Start nicht mit ihrer Firmware (Modus '" +
                    std::string(ModeName(d.Mode())) + "').");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

// ---- verify ------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Verify(const TImageLoader& load, TVerifyReport& report) {
    report = {};
    if (!RequireMode(device::dmBootLoader, "Die Prüfung der Firmware")) {
        return TStationOutcome::Failed;
    }
    device::TFlashImage image;
    if (!BuildImage(load, image, report.DataBytes)) {
        return TStationOutcome::Failed;
    }
    report.ImageBuilt = true;
    std::string error;
    {
        TPhase phase(fView, "Prüfen von " + std::to_string(report.DataBytes) + " Bytes");
        TProgressForward forward(fStation, fView);
        report.Equal = fStation.Device().VerifyEx(image.Bytes(), error);
    }
    report.Differs = error.rfind("Unterschiedliche Daten", 0) == 0;
    if (!report.Equal) {
        report.Error = error;
        Failure(error, "Die Prüfung ist fehlgeschlagen.");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

// ---- erase -------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Erase(size_t& toErase) {
    toErase = 0;
    if (!RequireMode(device::dmBootLoader, "Das Löschen")) {
        return TStationOutcome::Failed;
    }
    TDevice& d = fStation.Device();
    for (size_t i = 0; i < d.Count(); ++i) {
        const device::TSector& s = *d.Items(i);
        toErase += s.IsFlash() && s.Eraseable() && !s.Erased();
    }
    if (!fView.Confirm("Alle Flash-Sektoren der Station " + fStation.Name() + " werden gelöscht (" +
                       std::to_string(toErase) + " nicht leer).")) {
        return TStationOutcome::Declined;
    }
    std::string error;
    bool erased = false;
    {
        TPhase phase(fView, "Löschen");
        TProgressForward forward(fStation, fView);
        erased = d.Erase(error);
    }
    if (!erased) {
        Failure(error, "Das Löschen ist fehlgeschlagen.");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

// ---- start, reset ------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Start(TRestartReport& report) {
    report = {};
    if (fStation.Device().Mode() == device::dmProgram) {
        fView.Message("Die Firmware der Station " + fStation.Name() + " läuft bereits.");
        report.ShowIdentity = true;
        return TStationOutcome::Done;
    }
    if (!RequireMode(device::dmBootLoader, "Der Start der Firmware")) {
        return TStationOutcome::Failed;
    }
    std::string error;
    if (!fStation.Device().Start(error)) {
        Failure(error, "Die Station hat den Start nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return RestartFailed();
    }
    report.ShowIdentity = true;
    report.Restarted = true;
    if (fStation.Device().Mode() != device::dmProgram) {
        fView.Error("Die Station läuft nach dem Start nicht mit ihrer Firmware.");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

TStationOutcome TStationProcedures::Reset(bool clearFirmware, TRestartReport& report) {
    report = {};
    if (clearFirmware &&
        !fView.Confirm("Die Firmware der Station " + fStation.Name() +
                       " wird als ungültig markiert; die Station startet danach in ihren Bootloader.")) {
        return TStationOutcome::Declined;
    }
    std::string error;
    if (!fStation.Device().Reset(clearFirmware, error)) {
        Failure(error, "Die Station hat den Neustart nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return RestartFailed();
    }
    report.ShowIdentity = true;
    report.Restarted = true;
    return TStationOutcome::Done;
}

// ---- read --------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data) {
    data.clear();
    if (!RequireMode(device::dmBootLoader, "Das Lesen des Speichers")) {
        return TStationOutcome::Failed;
    }
    std::string error;
    bool read = false;
    {
        TPhase phase(fView, "Lesen von " + std::to_string(count) + " Bytes ab " + HexAddress(address));
        TProgressForward forward(fStation, fView);
        read = fStation.Device().ReadMemory(address, count, data, error);
    }
    if (!read) {
        Failure(error, "Das Lesen ist fehlgeschlagen.");
        if (error == "Ein unbekannter Sektor kann nicht gelesen werden" &&
            fStation.Device().GetTotalSize() > 0) {
            fView.Error("Die Sektoren der Station reichen von " + MapRange(fStation.Device()) + ".");
        }
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

} // namespace tandrel::station
