// What the station procedures share (modes, failures, the wait across a restart, the way back of an
// untouched firmware) and the smaller procedures: verify, erase, start, reset, read and the reading
// round trip through the bootloader. The flash itself is in StationFlash.cpp.
#include <cstdio>

#include "station/StationFlash.h"
#include "station/StationPhase.h"
#include "station/UntouchedNote.h"

namespace tandrel::station {

using detail::TPhase;
using device::TDevice;

namespace {

// The stop request reaches the station's long reads, checks and erases (TDevice::SetStopFlag) while
// one lives; the station object is not replaced meanwhile (no restart inside).
class TDeviceStop {
public:
    // Only the flag goes to the device, not the stop request's signal. Flag may be null, for a
    // face without a stop button. The device gets the address of the flag, so the flag must live
    // as long as this object does.
    TDeviceStop(TStation& station, const TStopRequest& stop) : fStation(station) {
        fStation.Device().SetStopFlag(stop.Flag);
    }
    // Takes the flag back, so that what follows on the same device, above all the finish and start
    // that bring a firmware back, runs without it. The device can be gone by now, hence the
    // question before Device().
    ~TDeviceStop() {
        if (fStation.HasDevice()) {
            fStation.Device().SetStopFlag(nullptr);
        }
    }
    TDeviceStop(const TDeviceStop&) = delete;
    TDeviceStop& operator=(const TDeviceStop&) = delete;

private:
    TStation& fStation;
};

} // namespace

// Pads to at least eight digits and grows beyond that: 0x8000000 becomes "0x08000000". The longest
// text, "0x" with sixteen digits and the terminator, takes 19 of the 24 characters.
std::string HexAddress(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The end is the last address inside the map, not the one after it: start 0x08000000 with size
// 0x20000 gives 0x0801FFFF. The start is widened to 64 bits before the sum, so a map that ends at
// the top of the 32-bit range does not wrap to zero. The size must not be zero; Read checks that
// before it calls.
std::string MapRange(const TDevice& d) {
    return HexAddress(d.GetFlashStart()) + " bis " +
           HexAddress(uint64_t{d.GetFlashStart()} + d.GetTotalSize() - 1);
}

TStationProcedures::TStationProcedures(TStation& aStation, IStationView& aView, const TStopRequest& aStop)
    : fStation(aStation), fView(aView), fStop(aStop) {}

// An empty text from ModeRefusal means the mode fits. Otherwise the refusal has already been shown
// when this returns false, so callers just return Failed without a line of their own.
bool TStationProcedures::RequireMode(device::TDeviceMode mode, const std::string& what) {
    const std::string refusal = ModeRefusal(fStation, mode, what);
    if (refusal.empty()) {
        return true;
    }
    fView.Error(refusal);
    return false;
}

// The device's own error wins and the fallback stands in only when that is empty. A lost
// connection gets a second line, since the device's error need not say that the station is gone.
void TStationProcedures::Failure(const std::string& error, const std::string& fallback) {
    fView.Error(error.empty() ? fallback : error);
    if (!fStation.Connected()) {
        fView.Error("Die Zentrale " + fStation.Name() + " ist nicht mehr angeschlossen.");
    }
}

bool TStationProcedures::AwaitRestart() {
    std::string error;
    const std::string before = fStation.Listing().SerialNumber;
    if (!fStation.WaitForRestart(kRestartTimeoutMs, fStop, error)) {
        fView.Error(error);
        return false;
    }
    if (fStation.Listing().SerialNumber != before) {
        fView.Message("Die Zentrale meldet sich nach dem Neustart mit ihrer neuen Seriennummer als " +
                      fStation.Listing().SerialNumber + " (vorher " + before + ").");
    }
    return true;
}

// The text continues the sentence after "Abgebrochen" and gets its full stop here, so callers pass
// it without one.
TStationOutcome TStationProcedures::Stopped(const std::string& what) {
    fView.Error("Abgebrochen " + what + ".");
    return TStationOutcome::Stopped;
}

TStationOutcome TStationProcedures::ReadingStopped(const std::string& when) {
    // A station taken into its bootloader for the reading is started again by the round trip, which
    // then says so itself.
    return fWasRunning ? TStationOutcome::Stopped
                       : Stopped(when + "; der Flash der Zentrale ist unverändert");
}

// Drops the stored note and the mark in memory together. This belongs either right after the
// firmware is valid again or before the first change to the flash: a note that outlived an erase
// would let a later start mark an erased firmware as valid.
void TStationProcedures::ForgetWayBack() {
    ForgetUntouchedNote(fStation.Listing().SerialNumber);
    fCleared = false;
}

bool TStationProcedures::ClearValid(bool keepWayBack) {
    fStation.LearnSerialRecord();
    const std::string serial = fStation.Listing().SerialNumber;
    if (keepWayBack) {
        std::string noteError;
        if (!WriteUntouchedNote(serial, TUntouchedNote{fStation.Device().FirmwareVersion()}, noteError)) {
            // The run still restores the firmware itself; only a later start could not.
            fView.Error("Hinweis: es lässt sich nicht festhalten, dass die Firmware unverändert ist (" +
                        noteError + ").");
        }
    }
    std::string error;
    if (!fStation.Device().Reset(true, error)) {
        Failure(error, "Die Zentrale hat den Neustart nicht bestätigt.");
        if (keepWayBack) {
            ForgetUntouchedNote(serial);
        }
        return false;
    }
    fCleared = keepWayBack;
    if (!AwaitRestart()) {
        if (fStop.Requested() && keepWayBack) {
            RestoreUntouched("Abgebrochen nach dem Neustart in den Bootloader");
        } else if (keepWayBack) {
            fView.Error(
                "Ihre Firmware ist unverändert, aber als ungültig markiert; sobald die Zentrale wieder "
                "angeschlossen ist, macht 'station start' sie wieder gültig und startet sie.");
        }
        return false;
    }
    if (fStation.Device().Mode() != device::dmBootLoader || fStation.Device().FirmwareValid()) {
        fView.Error("Die Zentrale " + fStation.Name() + " läuft nach dem Neustart " +
                    ModePhrase(fStation.Device().Mode()) + ", ihre Firmware als " +
                    (fStation.Device().FirmwareValid() ? "gültig" : "ungültig") +
                    " markiert, statt in ihrem Bootloader mit ungültig markierter Firmware; es wurde nichts "
                    "gelöscht.");
        return false;
    }
    return true;
}

void TStationProcedures::RestoreUntouched(const std::string& lead) {
    // Nothing was erased or written: a finish marks the old firmware valid again, and a station that
    // ran it runs it again. The stop request is not heeded here: this is the way out of a stop.
    std::string error;
    // A stop can arrive while the station is off the bus in the middle of its restart. Then its
    // return is awaited first, with an empty stop request, as the one already set would end the
    // wait at once.
    bool back = fStation.HasDevice() && fStation.Connected();
    if (!back) {
        back = fStation.WaitForRestart(kRestartTimeoutMs, {}, error);
    }
    bool restored = false;
    // The finish is sent only to a station in its bootloader; in any other state restored stays
    // false and the last message below tells the user what to do.
    if (back && fStation.Device().Mode() == device::dmBootLoader && fStation.Device().FinishProgram(error)) {
        if (!fWasRunning) {
            // The station was in its bootloader before the run and stays there. Success is judged
            // by the valid flag after an update of the device state, not by the confirmed finish
            // alone.
            fStation.Device().Update(true);
            restored = fStation.Device().FirmwareValid();
        } else {
            fView.Message("Die bisherige Firmware wird wieder gestartet ...");
            // Each step runs only if the one before it succeeded, so error holds the text of the
            // step that failed. A station that comes back in another mode than dmProgram counts as
            // not restored, even with an empty error.
            restored = fStation.Device().Start(error) &&
                       fStation.WaitForRestart(kRestartTimeoutMs, {}, error) &&
                       fStation.Device().Mode() == device::dmProgram;
        }
    }
    // The note goes only after success. On the other way out it stays, because 'station start'
    // needs it to accept the firmware marked invalid.
    if (restored) {
        ForgetWayBack();
        fView.Error(lead + "; der Flash der Zentrale ist unverändert" +
                    (fWasRunning ? ". Die Zentrale läuft wieder mit ihrer bisherigen Firmware (Version " +
                                       std::to_string(fStation.Device().FirmwareVersion()) + ")."
                                 : " und ihre Firmware wieder als gültig markiert; die Zentrale bleibt in "
                                   "ihrem Bootloader."));
        return;
    }
    if (!error.empty()) {
        fView.Error(error);
    }
    fView.Error(lead + "; die Zentrale bleibt in ihrem Bootloader. Ihre Firmware ist unverändert, aber als "
                       "ungültig markiert; 'station start' macht sie wieder gültig und startet sie.");
}

// The counterpart to RestoreUntouched for a flash that may already have lost sectors: nothing is
// finished or started here, since marking such a firmware valid could let the station start it.
void TStationProcedures::ReportChanged(const std::string& lead) {
    fView.Error(lead + "; der Flash der Zentrale ist verändert und ihre Firmware als ungültig markiert, die "
                       "Zentrale bleibt in ihrem Bootloader. 'station flash' mit einem passenden Abbild "
                       "schreibt sie neu.");
}

// ---- verify ------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Verify(const TImageLoader& load, TVerifyReport& report) {
    report = {};
    // The image is built inside the callback, so a failed build also passes through InBootloader's
    // way back and a station that was running gets its firmware started again. ImageBuilt lets the
    // caller tell such a failure from a comparison that found a difference.
    return InBootloader("Die Prüfung der Firmware", [&] {
        device::TFlashImage image;
        if (!BuildImage(load, image, report.DataBytes)) {
            return TStationOutcome::Failed;
        }
        report.ImageBuilt = true;
        std::string error;
        {
            // The block ends the stop handling before the result is judged and before InBootloader
            // finishes and starts the firmware.
            const TDeviceStop stopping(fStation, fStop);
            report.Equal = VerifyImage(image, "Prüfen von " + std::to_string(report.DataBytes) + " Bytes",
                                       error, report.Differs);
        }
        // Equal is false after a stop as well as after a difference, so the stop has to be sorted
        // out first or it would be reported as a failed check.
        if (!report.Equal && fStation.Device().LastMemoryCheck() == device::TMemoryCheck::Stopped) {
            return ReadingStopped("beim Prüfen");
        }
        if (!report.Equal) {
            report.Error = error;
            Failure(error, "Die Prüfung ist fehlgeschlagen.");
            return TStationOutcome::Failed;
        }
        return TStationOutcome::Done;
    });
}

// ---- the reading round trip ----------------------------------------------------------------------

TStationOutcome TStationProcedures::InBootloader(const std::string& what,
                                                 const std::function<TStationOutcome()>& read) {
    // This reference is good only until the restart: ClearValid makes the station replace its
    // device object, so everything after it asks fStation.Device() again.
    const TDevice& d = fStation.Device();
    // Only a valid, running firmware needs the round trip and its question. A station already in
    // its bootloader is read directly and left there, and any other state is left to RequireMode
    // to refuse.
    if (d.Mode() != device::dmProgram || !d.FirmwareValid()) {
        return RequireMode(device::dmBootLoader, what) ? read() : TStationOutcome::Failed;
    }
    if (!fView.Confirm(what + ": die Zentrale " + fStation.Name() +
                       " wird dafür in ihren Bootloader neu gestartet (ihre Firmware dabei als ungültig "
                       "markiert) und danach mit ihrer unveränderten Firmware wieder gestartet.")) {
        return TStationOutcome::Declined;
    }
    // Set before ClearValid, because RestoreUntouched and ReadingStopped go by it: the first then
    // starts the firmware again, the second leaves the message about the stop to this method.
    fWasRunning = true;
    fView.Message("Die Zentrale wird in ihren Bootloader neu gestartet ...");
    // On a stop ClearValid has already tried to bring the firmware back and said how that went, so
    // only the outcome is chosen here.
    if (!ClearValid(true)) {
        return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
    }
    // A stop that came in just after the restart skips the reading but not the way back below.
    TStationOutcome outcome = fStop.Requested() ? TStationOutcome::Stopped : read();
    // The reading changed nothing: the firmware goes back to running whatever the reading gave.
    std::string error;
    fView.Message("Die bisherige Firmware wird wieder gestartet ...");
    // The order is fixed: the finish makes the firmware valid, and only then is it started. No
    // stop request is passed to the wait, as a stop must not leave the station in its bootloader.
    const bool restored = fStation.Connected() && fStation.Device().FinishProgram(error) &&
                          fStation.Device().Start(error) &&
                          fStation.WaitForRestart(kRestartTimeoutMs, {}, error) &&
                          fStation.Device().Mode() == device::dmProgram;
    if (restored) {
        ForgetWayBack();
        if (outcome == TStationOutcome::Stopped) {
            fView.Error(
                "Abgebrochen; die Zentrale ist unverändert und läuft wieder mit ihrer bisherigen Firmware.");
        }
        return outcome;
    }
    if (!error.empty()) {
        fView.Error(error);
    }
    fView.Error("Die Zentrale bleibt in ihrem Bootloader. Ihre Firmware ist unverändert, aber als ungültig "
                "markiert; 'station start' macht sie wieder gültig und startet sie.");
    // A reading that succeeded still counts as Failed when the station could not be brought back,
    // so the caller does not report success over a station left in its bootloader. Stopped and
    // Failed pass unchanged.
    return outcome == TStationOutcome::Done ? TStationOutcome::Failed : outcome;
}

// ---- erase -------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Erase(size_t& toErase) {
    toErase = 0;
    if (!RequireMode(device::dmBootLoader, "Das Löschen")) {
        return TStationOutcome::Failed;
    }
    // Counts flash sectors that can be erased and are not yet empty; the condition adds 1 or 0.
    // With ten such sectors of which four are erased the result is 6. It asks for the device on
    // each call, since it runs again after a restart has replaced it.
    auto count = [this] {
        size_t n = 0;
        const TDevice& d = fStation.Device();
        for (size_t i = 0; i < d.Count(); ++i) {
            const device::TSector& s = *d.Items(i);
            n += s.IsFlash() && s.Eraseable() && !s.Erased();
        }
        return n;
    };
    toErase = count();
    if (!fView.Confirm("Alle Flash-Sektoren der Zentrale " + fStation.Name() + " werden gelöscht (" +
                       std::to_string(toErase) + " nicht leer).")) {
        return TStationOutcome::Declined;
    }
    // The last point at which a stop leaves everything as it was; from here on the note is dropped
    // and the valid flag cleared.
    if (fStop.Requested()) {
        return Stopped("vor dem Löschen; der Flash der Zentrale ist unverändert");
    }
    // An erased application must not be started: the flag is cleared before the first sector goes.
    ForgetWayBack();
    // A firmware already marked invalid needs no restart, as RequireMode has made sure that the
    // station is in its bootloader.
    if (fStation.Device().FirmwareValid()) {
        fView.Message("Die Firmware der Zentrale wird als ungültig markiert ...");
        if (!ClearValid(false)) {
            return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
        }
        // Counted again on the new device object, so that the caller gets the number the erase
        // really starts from.
        toErase = count();
    }
    std::string error;
    bool erased = false;
    {
        // The two objects end in reverse order: first the stop flag leaves the device, then the
        // phase closes. Both are gone before any error line is shown.
        TPhase phase(fStation, fView, "Löschen");
        const TDeviceStop stopping(fStation, fStop);
        erased = fStation.Device().Erase(error);
    }
    // Asks for the result first: an erase that finished although a stop came in late is still
    // Done. A stopped one may have emptied some sectors, hence the message about a changed flash.
    if (!erased && fStop.Requested()) {
        ReportChanged("Abgebrochen beim Löschen");
        return TStationOutcome::Stopped;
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
    TDevice& d = fStation.Device();
    // Nothing to do is a success: the identity is shown, but Restarted stays false because the
    // station was not restarted.
    if (d.Mode() == device::dmProgram) {
        fView.Message("Die Firmware der Zentrale " + fStation.Name() + " läuft bereits.");
        report.ShowIdentity = true;
        return TStationOutcome::Done;
    }
    if (!RequireMode(device::dmBootLoader, "Der Start der Firmware")) {
        return TStationOutcome::Failed;
    }
    std::string error;
    if (!d.FirmwareValid()) {
        const std::string serial = fStation.Listing().SerialNumber;
        const std::optional<TUntouchedNote> note = ReadUntouchedNote(serial);
        // Version 0 counts as unknown on either side and does not speak against the note. A note
        // with 120 and a station reporting 121 are refused; 120 and 120, 0 and 121, or 120 and 0
        // are accepted.
        const bool sameVersion = note && (note->FirmwareVersion == 0 || d.FirmwareVersion() == 0 ||
                                          note->FirmwareVersion == d.FirmwareVersion());
        if (!sameVersion) {
            fView.Error("Der Start der Firmware: die Firmware der Zentrale " + fStation.Name() +
                        " ist als ungültig markiert (gelöscht, nicht vollständig geschrieben oder nicht "
                        "geprüft). 'station flash' mit der Firmware der Zentrale schreibt sie neu und "
                        "startet sie.");
            return TStationOutcome::Failed;
        }
        if (!fView.Confirm(
                "Die Firmware der Zentrale " + fStation.Name() +
                " ist als ungültig markiert, aber seit dem Neustart in den Bootloader unverändert; "
                "sie wird wieder als gültig markiert und gestartet.")) {
            return TStationOutcome::Declined;
        }
        // The finish makes the firmware valid again, which the start needs. The note is dropped
        // only after it succeeded, so a refused question or a failed finish can be followed by
        // another try.
        if (!d.FinishProgram(error)) {
            Failure(error, "Die Zentrale hat die Finalisierung nicht bestätigt.");
            return TStationOutcome::Failed;
        }
        ForgetWayBack();
    }
    if (!fStation.Device().Start(error)) {
        Failure(error, "Die Zentrale hat den Start nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
    }
    // Filled in before the mode is checked: the station has restarted and can be shown even if it
    // came back without its firmware running.
    report.ShowIdentity = true;
    report.Restarted = true;
    if (fStation.Device().Mode() != device::dmProgram) {
        fView.Error("Die Zentrale läuft nach dem Start nicht mit ihrer Firmware.");
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

TStationOutcome TStationProcedures::Reset(bool clearFirmware, TRestartReport& report) {
    report = {};
    if (clearFirmware &&
        !fView.Confirm("Die Firmware der Zentrale " + fStation.Name() +
                       " wird als ungültig markiert; die Zentrale startet danach in ihren Bootloader.")) {
        return TStationOutcome::Declined;
    }
    // The firmware stays as it is: noted, a later 'station start' can make it valid again.
    const TDevice& d = fStation.Device();
    if (clearFirmware && d.FirmwareValid() &&
        (d.Mode() == device::dmProgram || d.Mode() == device::dmBootLoader)) {
        std::string noteError;
        if (!WriteUntouchedNote(fStation.Listing().SerialNumber, TUntouchedNote{d.FirmwareVersion()},
                                noteError)) {
            fView.Error("Hinweis: es lässt sich nicht festhalten, dass die Firmware unverändert ist (" +
                        noteError + "); 'station start' kann sie danach nicht wieder gültig machen.");
        }
    }
    fStation.LearnSerialRecord();
    std::string error;
    if (!fStation.Device().Reset(clearFirmware, error)) {
        Failure(error, "Die Zentrale hat den Neustart nicht bestätigt.");
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
    }
    report.ShowIdentity = true;
    report.Restarted = true;
    return TStationOutcome::Done;
}

// ---- read --------------------------------------------------------------------------------------

TStationOutcome TStationProcedures::Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data) {
    data.clear();
    return InBootloader("Das Lesen des Speichers", [&] {
        std::string error;
        bool read = false;
        {
            TPhase phase(fStation, fView,
                         "Lesen von " + std::to_string(count) + " Bytes ab " + HexAddress(address));
            const TDeviceStop stopping(fStation, fStop);
            read = fStation.Device().ReadMemory(address, count, data, error);
        }
        if (!read && fStation.Device().LastMemoryCheck() == device::TMemoryCheck::Stopped) {
            // A stopped read hands back no bytes, so a partial result cannot be taken for the
            // whole range.
            data.clear();
            return ReadingStopped("beim Lesen");
        }
        if (!read) {
            Failure(error, "Das Lesen ist fehlgeschlagen.");
            // An address outside the sector map is answered with the range that exists. The size
            // check keeps MapRange from computing an end before the start.
            if (fStation.Device().LastMemoryCheck() == device::TMemoryCheck::UnknownSector &&
                fStation.Device().GetTotalSize() > 0) {
                fView.Error("Die Sektoren der Zentrale reichen von " + MapRange(fStation.Device()) + ".");
            }
            return TStationOutcome::Failed;
        }
        return TStationOutcome::Done;
    });
}

} // namespace tandrel::station
