// The flash of a station's own firmware: the image checked against the map, the flag cleared, the
// unused sectors erased, the image written and read back, finished and started; and the state a stop
// or a failure leaves at each step.
#include "station/StationFlash.h"

#include <optional>

#include "station/StationFlashTexts.h"
#include "station/StationPhase.h"
#include "station/UntouchedNote.h"

namespace tandrel::station {

using detail::TPhase;
using device::TDevice;

namespace {

// The image holds data in [from, from + size) of the station's address space.
bool UsesRange(const device::TFlashImage& image, uint32_t base, uint32_t from, uint32_t size) {
    // Offsets are counted from base in 64 bits: with base 0x2000, from 0x2400 and size 0x400 the
    // bytes 0x400 to 0x7FF of the image are looked at. What lies beyond the image counts as
    // unused, and so does a stretch of nothing but 0xFF, even if the file names those bytes.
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
    // The pointers lead into the device's own sector list, so erasing and verifying each ask for
    // them anew instead of keeping them.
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
    // A file without data passes, as it has no lowest address to judge. Data at exactly 0x2000
    // passes too, while data at 0x1FFF is refused.
    if (statistics.BytesPlaced == 0 || statistics.LowestAddress >= kLowestStationApplicationAddress) {
        return true;
    }
    Error = ImageBelowFirmwareText(file, statistics.LowestAddress, kLowestStationApplicationAddress);
    return false;
}

// The image of file for the station's map, checked to lie in writeable sectors only. Nothing is sent.
bool TStationProcedures::BuildImage(const TImageLoader& load, device::TFlashImage& image, uint32_t& dataBytes,
                                    uint64_t* fileBytes) {
    TDevice& d = fStation.Device();
    // Without a sector list there is no window to build the image for, so the loader is not even
    // called.
    if (d.GetTotalSize() == 0) {
        fView.Error(NoSectorListText(fStation.Name()));
        return false;
    }
    std::string error;
    device::TBuildStatistics statistics;
    if (!load(d.GetFlashStart(), d.GetTotalSize(), image, statistics, error)) {
        if (statistics.Failure == device::TBuildFailure::OutsideWindow) {
            // The builder names the offset from the window's start (modulo 2^32); the user needs the
            // address the file gives.
            fView.Error(
                ImageOutsideMemoryText(uint32_t(statistics.FailureOffset + d.GetFlashStart()), MapRange(d)));
        } else {
            fView.Error(error);
        }
        return false;
    }
    if (fileBytes != nullptr) {
        *fileBytes = statistics.BytesPlaced;
    }
    dataBytes = 0;
    // Bytes of 0xFF are neither counted nor checked, so a gap in the image may lie over a sector
    // that cannot be written. The first data byte outside every sector, or in an unwriteable one,
    // refuses the image.
    for (uint32_t p = 0; p < image.Size; ++p) {
        if (image.Data[p] == 0xFF) {
            continue;
        }
        ++dataBytes;
        const uint32_t address = d.GetFlashStart() + p;
        const device::TSector* sector = d.FindSector(address);
        if (sector == nullptr || !sector->Writeable()) {
            fView.Error(ImageInUnwritableSectorText(
                address, sector == nullptr ? std::nullopt : std::optional<unsigned>(sector->Number())));
            return false;
        }
    }
    return true;
}

// Names only the first EEPROM sector that the image has data for, with an inclusive end: a start
// of 0x10000 and a size of 0x400 end at 0x103FF. An empty text means there is nothing to ask
// about.
std::string TStationProcedures::EEPromNote(const device::TFlashImage& image) {
    const TDevice& d = fStation.Device();
    for (size_t i = 0; i < d.Count(); ++i) {
        const device::TSector* s = d.Items(i);
        if (s->IsEEProm() && UsesRange(image, d.GetFlashStart(), s->Adress(), s->Size())) {
            return EEPromSectorNoteText(s->Adress(), uint64_t{s->Adress()} + s->Size() - 1);
        }
    }
    return {};
}

bool TStationProcedures::EraseUnused(const device::TFlashImage& image) {
    TDevice& d = fStation.Device();
    std::vector<uint8_t> indexes;
    for (const device::TSector* s : UnusedSectors(d, image)) {
        // Sectors already erased are skipped. The index, not the pointer, carries a sector from
        // one erase to the next, and it is looked up again in the list each time.
        if (!s->Erased()) {
            indexes.push_back(s->SectorInfo().Index);
        }
    }
    if (indexes.empty()) {
        return true;
    }
    TPhase phase(fStation, fView, kEraseUnusedPhaseText);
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
                // Progress and phase end before the failure is told, so the message does not fall
                // into a running phase.
                d.StopProgress();
                phase.End();
                Failure(error, SectorEraseFailedText(s->Number()));
                return false;
            }
        }
        d.SetProgress(++done);
    }
    d.StopProgress();
    return true;
}

// A false result has two meanings that differs separates: true when the flash was read and holds
// other bytes, false when the reading itself failed.
bool TStationProcedures::VerifyImage(const device::TFlashImage& image, const std::string& text,
                                     std::string& error, bool& differs) {
    differs = false;
    TPhase phase(fStation, fView, text);
    TDevice& d = fStation.Device();
    if (!d.VerifyEx(image.Bytes(), error)) {
        // Asked right after the comparison, since it tells about the last memory check.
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
                error = SectorNotErasedText(s->Number(), uint64_t{s->Adress()} + i, bytes[i]);
                differs = true;
                return false;
            }
        }
    }
    return true;
}

// ---- flash -------------------------------------------------------------------------------------

const char* FlashStepKey(TFlashStep step) {
    switch (step) {
    case TFlashStep::Bootloader:
        return "bootloader";
    case TFlashStep::Image:
        return "image";
    case TFlashStep::Erase:
        return "erase";
    case TFlashStep::Write:
        return "write";
    case TFlashStep::Verify:
        return "verify";
    case TFlashStep::Finish:
        return "finish";
    case TFlashStep::Start:
        break;
    }
    return "start";
}

// The step matters only for a failure: Failed in Image gives "image_refused", but Stopped in Write
// gives just "stopped". Callers must expect the null pointer for Done.
const char* FlashCauseKey(TStationOutcome outcome, TFlashStep step) {
    switch (outcome) {
    case TStationOutcome::Done:
        return nullptr;
    case TStationOutcome::Declined:
        return "declined";
    case TStationOutcome::Stopped:
        return "stopped";
    case TStationOutcome::Failed:
        break;
    }
    switch (step) {
    case TFlashStep::Bootloader:
        return "bootloader_failed";
    case TFlashStep::Image:
        return "image_refused";
    case TFlashStep::Erase:
        return "erase_failed";
    case TFlashStep::Write:
        return "write_failed";
    case TFlashStep::Verify:
        return "verify_failed";
    case TFlashStep::Finish:
        return "finish_failed";
    case TFlashStep::Start:
        break;
    }
    return "start_failed";
}

// Both ways in, from the running firmware and from the bootloader, meet once the station is in its
// bootloader. report.Step is set ahead of each step, so an early return leaves the step it
// happened in. Until ForgetWayBack an ending can restore the old firmware; after it, endings
// before the finish can only report the changed flash.
TStationOutcome TStationProcedures::Flash(const TFlashRequest& request, TFlashReport& report) {
    report = {};
    // Read before the reset, while the station object still shows what was found at the start.
    report.PreviousVersion = fStation.Device().FirmwareVersion();
    fWasRunning = fStation.Device().Mode() == device::dmProgram;
    if (fWasRunning) {
        // This must be asked before the reset, because the reset already clears the valid flag.
        if (!fView.Confirm(
                FlashRunningStationQuestion(fStation.Name(), report.PreviousVersion, request.File))) {
            return TStationOutcome::Declined;
        }
        if (fStop.Requested()) {
            return Stopped(kStoppedBeforeResetText);
        }
        fView.Message(kResettingIntoBootloaderText);
        // ClearValid has told the view why it returned false; only the stop request shows whether
        // that was a stop or a failure.
        if (!ClearValid(true)) {
            return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
        }
    }
    if (!RequireMode(device::dmBootLoader, kWritingFirmwareWhat)) {
        return TStationOutcome::Failed;
    }
    report.Step = TFlashStep::Image;
    device::TFlashImage image;
    uint32_t dataBytes = 0;
    uint64_t fileBytes = 0;
    if (!BuildImage(request.LoadImage, image, dataBytes, &fileBytes)) {
        // fCleared is set only when this procedure cleared the flag. A station found in its
        // bootloader has nothing to be restored at this point.
        if (fCleared) {
            RestoreUntouched(kImageNotWrittenText);
        }
        return TStationOutcome::Failed;
    }
    const std::string eeprom = EEPromNote(image);
    // A running station has had its question, so only EEPROM data calls for a second one. A
    // station found in its bootloader gets a single question that includes the EEPROM note.
    if (fWasRunning) {
        // The first question came before the map was known.
        if (!eeprom.empty() && !fView.Confirm(eeprom)) {
            RestoreUntouched(kImageNotWrittenText);
            return TStationOutcome::Declined;
        }
    } else if (!fView.Confirm(FlashBootloaderQuestion(fStation.Name(), request.File, eeprom))) {
        return TStationOutcome::Declined;
    }
    if (fStop.Requested()) {
        if (fCleared) {
            RestoreUntouched(kStoppedBeforeWritingText);
        } else {
            fView.Error(kStoppedBeforeWritingUnchangedText);
        }
        return TStationOutcome::Stopped;
    }
    // Meant for a station found in its bootloader with a valid firmware; after a reset with the
    // clear marker the flag is normally gone already. With fWasRunning false, a restore from here
    // on finishes the old firmware but does not start it.
    if (fStation.Device().FirmwareValid()) {
        // A bootloader that still calls its firmware valid would start whatever part of the new image a
        // failed download leaves: the flag goes before the first erase or write.
        fWasRunning = false;
        // Clearing the flag belongs to the Bootloader step, so the step goes back for a moment and
        // a failure here is reported as "bootloader_failed".
        report.Step = TFlashStep::Bootloader;
        fView.Message(kMarkingInvalidText);
        if (!ClearValid(true)) {
            return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
        }
        report.Step = TFlashStep::Image;
        // The file's byte count is kept from the first build, while dataBytes is counted afresh.
        if (!BuildImage(request.LoadImage, image, dataBytes)) { // the same map, read anew
            RestoreUntouched(kImageNotWrittenText);
            return TStationOutcome::Failed;
        }
        if (fStop.Requested()) {
            RestoreUntouched(kStoppedBeforeWritingText);
            return TStationOutcome::Stopped;
        }
    }

    // From here on the flash changes: the way back is gone, the flag stays clear until the finish.
    ForgetWayBack();
    report.Step = TFlashStep::Erase;
    // EraseUnused has already told the cause; ReportChanged adds the state the station is left in.
    if (!EraseUnused(image)) {
        ReportChanged(kEraseFailedText);
        return TStationOutcome::Failed;
    }
    if (fStop.Requested()) {
        ReportChanged(kStoppedAfterEraseText);
        return TStationOutcome::Stopped;
    }
    std::string error;
    report.Step = TFlashStep::Write;
    {
        TPhase phase(fStation, fView, WritePhaseText(dataBytes));
        const bool written = fStation.Device().WriteImage(image.Bytes(), error);
        phase.End();
        if (!written) {
            Failure(error, kWriteFailedText);
            // The state is reported only while the station is still connected.
            if (fStation.Connected()) {
                ReportChanged(kNotFullyWrittenText);
            }
            return TStationOutcome::Failed;
        }
    }
    // The image is in the flash, but the flag is still clear, so the new firmware does not count
    // as valid.
    if (fStop.Requested()) {
        ReportChanged(kStoppedAfterWriteText);
        return TStationOutcome::Stopped;
    }
    bool verified = false;
    report.Step = TFlashStep::Verify;
    // When the read-back is skipped, verified stays false and goes into the report like that.
    if (!request.NoVerify) {
        bool differs = false;
        verified = VerifyImage(image, kVerifyPhaseText, error, differs);
        if (!verified) {
            Failure(error, kVerifyFailedText);
            ReportChanged(kFirmwareNotStartedText);
            return TStationOutcome::Failed;
        }
    }
    // Whole and (unless --no-verify) read back: now, and only now, the firmware is marked valid.
    report.Step = TFlashStep::Finish;
    if (!fStation.Device().FinishProgram(error)) {
        Failure(error, kFinishUnconfirmedText);
        ReportChanged(kFirmwareNotStartedText);
        return TStationOutcome::Failed;
    }
    // Reads the identity again, so that the station object reflects the finish.
    fStation.Device().Update(true);
    // A stop that comes during a successful read-back or the finish takes effect only here. The
    // firmware is then marked valid but not started, so this text differs from those of the
    // earlier stops.
    if (fStop.Requested()) {
        fView.Error(StoppedBeforeStartText(verified));
        return TStationOutcome::Stopped;
    }
    report.Step = TFlashStep::Start;
    fView.Message(kStartingText);
    if (!fStation.Device().Start(error)) {
        Failure(error, kStartUnconfirmedText);
        return TStationOutcome::Failed;
    }
    if (!AwaitRestart()) {
        return fStop.Requested() ? TStationOutcome::Stopped : TStationOutcome::Failed;
    }
    // Set before the mode is judged, so a report can carry a summary although the outcome is
    // Failed; the summary alone does not mean success. For a file of 100 data bytes, four of them
    // 0xFF, FileBytes is 100 and DataBytes 96.
    report.Summary = true;
    report.ImageSize = image.Size;
    report.DataBytes = dataBytes;
    report.FileBytes = fileBytes;
    report.Verified = verified;
    const TDevice& d = fStation.Device();
    // A confirmed start and a return to the bus are not enough: the flash is done only when the
    // station reports that it runs its firmware.
    if (d.Mode() != device::dmProgram) {
        fView.Error(NotRunningAfterStartText(ModePhrase(d.Mode())));
        return TStationOutcome::Failed;
    }
    return TStationOutcome::Done;
}

} // namespace tandrel::station
