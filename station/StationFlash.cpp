// The flash of a station's own firmware: the image checked against the map, the flag cleared, the
// unused sectors erased, the image written and read back, finished and started; and the state a stop
// or a failure leaves at each step.
#include "station/StationFlash.h"

#include <cstdio>

#include "station/StationPhase.h"
#include "station/UntouchedNote.h"

namespace tandrel::station {

using detail::TPhase;
using device::TDevice;

namespace {

// The image holds data in [from, from + size) of the station's address space.
bool UsesRange(const device::TFlashImage& image, uint32_t base, uint32_t from, uint32_t size) {
    const uint64_t start = uint64_t{from} - base;
    for (uint64_t p = start; p < start + size && p < image.Size; ++p) {
        if (image.Data[p] != 0xFF) {
            return true;
        }
    }
    return false;
}

// The erasable flash sectors of the map that the image leaves unused.
std::vector<const device::TSector*> UnusedSectors(const TDevice& d, const device::TFlashImage& image) {
    std::vector<const device::TSector*> unused;
    for (size_t i = 0; i < d.Count(); ++i) {
        const device::TSector* s = d.Items(i);
        if (s->IsFlash() && s->Eraseable() && !UsesRange(image, d.GetFlashStart(), s->Adress(), s->Size())) {
            unused.push_back(s);
        }
    }
    return unused;
}

} // namespace

bool CheckStationImage(const std::string& file, const device::TBuildStatistics& statistics,
                       std::string& Error) {
    if (statistics.BytesPlaced == 0 || statistics.LowestAddress >= kLowestStationApplicationAddress) {
        return true;
    }
    Error = "Die Datei " + file + " hat Daten ab der Adresse " + HexAddress(statistics.LowestAddress) +
            ", unterhalb der Firmware jeder Zentrale (ab " + HexAddress(kLowestStationApplicationAddress) +
            ")" + (statistics.LowestAddress == 0 ? "; sie ist wohl die Firmware der Tandrel" : "") +
            ". An die Zentrale wurde nichts gesendet.";
    return false;
}

// The image of file for the station's map, checked to lie in writeable sectors only. Nothing is sent.
bool TStationProcedures::BuildImage(const TImageLoader& load, device::TFlashImage& image,
                                    uint32_t& dataBytes) {
    TDevice& d = fStation.Device();
    if (d.GetTotalSize() == 0) {
        fView.Error("Die Zentrale " + fStation.Name() +
                    " hat keine Sektorliste geliefert; es wurde nichts gelöscht.");
        return false;
    }
    std::string error;
    device::TBuildStatistics statistics;
    if (!load(d.GetFlashStart(), d.GetTotalSize(), image, statistics, error)) {
        if (statistics.Failure == device::TBuildFailure::OutsideWindow) {
            // The builder names the offset from the window's start (modulo 2^32); the user needs the
            // address the file gives.
            fView.Error("Das Abbild hat Daten an der Adresse " +
                        HexAddress(uint32_t(statistics.FailureOffset + d.GetFlashStart())) +
                        ", außerhalb des Speichers der Zentrale (" + MapRange(d) +
                        "); es wurde nichts gelöscht.");
        } else {
            fView.Error(error);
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

std::string TStationProcedures::EEPromNote(const device::TFlashImage& image) {
    const TDevice& d = fStation.Device();
    for (size_t i = 0; i < d.Count(); ++i) {
        const device::TSector* s = d.Items(i);
        if (s->IsEEProm() && UsesRange(image, d.GetFlashStart(), s->Adress(), s->Size())) {
            return "Das Abbild beschreibt auch den EEPROM-Sektor der Zentrale (" + HexAddress(s->Adress()) +
                   " bis " + HexAddress(uint64_t{s->Adress()} + s->Size() - 1) +
                   "), in dem ihre Einstellungen liegen.";
        }
    }
    return {};
}

bool TStationProcedures::EraseUnused(const device::TFlashImage& image) {
    TDevice& d = fStation.Device();
    std::vector<uint8_t> indexes;
    for (const device::TSector* s : UnusedSectors(d, image)) {
        if (!s->Erased()) {
            indexes.push_back(s->SectorInfo().Index);
        }
    }
    if (indexes.empty()) {
        return true;
    }
    TPhase phase(fStation, fView, "Löschen der Sektoren, die das Abbild nicht belegt");
    d.StartProgress(static_cast<int32_t>(indexes.size()));
    int32_t done = 0;
    for (uint8_t index : indexes) {
        for (size_t i = 0; i < d.Count(); ++i) {
            device::TSector* s = d.Items(i);
            if (s->SectorInfo().Index != index) {
                continue;
            }
            std::string error;
            if (!s->Erase(error)) {
                d.StopProgress();
                phase.End();
                Failure(error, "Fehler beim Löschen des Sektors " + std::to_string(s->Number()));
                return false;
            }
        }
        d.SetProgress(++done);
    }
    d.StopProgress();
    return true;
}

bool TStationProcedures::VerifyImage(const device::TFlashImage& image, const std::string& text,
                                     std::string& error, bool& differs) {
    differs = false;
    TPhase phase(fStation, fView, text);
    TDevice& d = fStation.Device();
    if (!d.VerifyEx(image.Bytes(), error)) {
        differs = d.LastMemoryCheck() == device::TMemoryCheck::Differs;
        return false;
    }
    // An image byte 0xFF matches anything, so the comparison alone would call an old firmware left in
    // an unused sector equal: those sectors are read back as erased.
    for (const device::TSector* s : UnusedSectors(d, image)) {
        std::vector<uint8_t> bytes;
        if (!d.ReadMemory(s->Adress(), s->Size(), bytes, error)) {
            return false;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != 0xFF) {
                char value[8];
                std::snprintf(value, sizeof value, "0x%02X", bytes[i]);
                error = "Der Sektor " + std::to_string(s->Number()) +
                        " ist nicht gelöscht (Adresse=" + HexAddress(uint64_t{s->Adress()} + i) +
                        ", Gelesen=" + value + ")";
                differs = true;
                return false;
            }
        }
    }
    return true;
}

// ---- flash -------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Flash(const TFlashRequest& request, TFlashReport& report) {
    report = {};
    report.PreviousVersion = fStation.Device().FirmwareVersion();
    fWasRunning = fStation.Device().Mode() == device::dmProgram;
    if (fWasRunning) {
        if (!fView.Confirm("Die Zentrale " + fStation.Name() + " (Firmware-Version " +
                           std::to_string(report.PreviousVersion) +
                           ") wird in ihren Bootloader neu gestartet, ihre Firmware als ungültig markiert "
                           "und durch " +
                           request.File + " ersetzt.")) {
            return TStationOutcome::Declined;
        }
        if (fStop.Requested()) {
            return Stopped("vor dem Neustart; die Zentrale ist unverändert und läuft mit ihrer Firmware");
        }
        fView.Message("Die Zentrale wird in ihren Bootloader neu gestartet ...");
        if (!ClearValid(true)) {
            return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
        }
    }
    if (!RequireMode(device::dmBootLoader, "Das Schreiben der Firmware")) {
        return TStationOutcome::Failed;
    }
    device::TFlashImage image;
    uint32_t dataBytes = 0;
    if (!BuildImage(request.LoadImage, image, dataBytes)) {
        if (fCleared) {
            RestoreUntouched("Das Abbild wurde nicht geschrieben");
        }
        return TStationOutcome::Failed;
    }
    const std::string eeprom = EEPromNote(image);
    if (fWasRunning) {
        // The first question came before the map was known.
        if (!eeprom.empty() && !fView.Confirm(eeprom)) {
            RestoreUntouched("Das Abbild wurde nicht geschrieben");
            return TStationOutcome::Declined;
        }
    } else if (!fView.Confirm("Der Flash der Zentrale " + fStation.Name() + " wird gelöscht und mit " +
                              request.File + " beschrieben." + (eeprom.empty() ? "" : " " + eeprom))) {
        return TStationOutcome::Declined;
    }
    if (fStop.Requested()) {
        if (fCleared) {
            RestoreUntouched("Abgebrochen vor dem Schreiben");
        } else {
            fView.Error("Abgebrochen vor dem Schreiben; der Flash der Zentrale ist unverändert.");
        }
        return TStationOutcome::Stopped;
    }
    if (fStation.Device().FirmwareValid()) {
        // A bootloader that still calls its firmware valid would start whatever part of the new image a
        // failed download leaves: the flag goes before the first erase or write.
        fWasRunning = false;
        fView.Message("Die Firmware der Zentrale wird als ungültig markiert ...");
        if (!ClearValid(true)) {
            return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
        }
        if (!BuildImage(request.LoadImage, image, dataBytes)) { // the same map, read anew
            RestoreUntouched("Das Abbild wurde nicht geschrieben");
            return TStationOutcome::Failed;
        }
        if (fStop.Requested()) {
            RestoreUntouched("Abgebrochen vor dem Schreiben");
            return TStationOutcome::Stopped;
        }
    }

    // From here on the flash changes: the way back is gone, the flag stays clear until the finish.
    ForgetWayBack();
    if (!EraseUnused(image)) {
        ReportChanged("Das Löschen ist fehlgeschlagen");
        return TStationOutcome::Failed;
    }
    if (fStop.Requested()) {
        ReportChanged("Abgebrochen nach dem Löschen, vor dem Schreiben");
        return TStationOutcome::Stopped;
    }
    std::string error;
    {
        TPhase phase(fStation, fView, "Schreiben von " + std::to_string(dataBytes) + " Bytes");
        const bool written = fStation.Device().WriteImage(image.Bytes(), error);
        phase.End();
        if (!written) {
            Failure(error, "Das Schreiben ist fehlgeschlagen.");
            if (fStation.Connected()) {
                ReportChanged("Das Abbild wurde nicht vollständig geschrieben");
            }
            return TStationOutcome::Failed;
        }
    }
    if (fStop.Requested()) {
        ReportChanged("Abgebrochen nach dem Schreiben, vor der Prüfung; das Abbild ist nicht geprüft");
        return TStationOutcome::Stopped;
    }
    bool verified = false;
    if (!request.NoVerify) {
        bool differs = false;
        verified = VerifyImage(image, "Prüfen", error, differs);
        if (!verified) {
            Failure(error, "Die Prüfung ist fehlgeschlagen.");
            ReportChanged("Die Firmware wurde nicht gestartet");
            return TStationOutcome::Failed;
        }
    }
    // Whole and (unless --no-verify) read back: now, and only now, the firmware is marked valid.
    if (!fStation.Device().FinishProgram(error)) {
        Failure(error, "Die Zentrale hat die Finalisierung nicht bestätigt.");
        ReportChanged("Die Firmware wurde nicht gestartet");
        return TStationOutcome::Failed;
    }
    fStation.Device().Update(true);
    if (fStop.Requested()) {
        fView.Error("Abgebrochen vor dem Start; die neue Firmware ist vollständig geschrieben" +
                    std::string(verified ? ", geprüft" : "") +
                    " und als gültig markiert, die Zentrale bleibt in ihrem Bootloader. 'station start' "
                    "startet sie.");
        return TStationOutcome::Stopped;
    }
    fView.Message("Die neue Firmware wird gestartet ...");
    if (!fStation.Device().Start(error)) {
        Failure(error, "Die Zentrale hat den Start nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
    }
    report.Summary = true;
    report.ImageSize = image.Size;
    report.DataBytes = dataBytes;
    report.Verified = verified;
    const TDevice& d = fStation.Device();
    if (d.Mode() != device::dmProgram) {
        fView.Error(std::string("Die Zentrale läuft nach dem Start nicht mit ihrer Firmware, sondern ") +
                    ModePhrase(d.Mode()) + ".");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

} // namespace tandrel::station
