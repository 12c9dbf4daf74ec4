#include "update/UpdateProcedure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "containers/Containers.h"
#include "containers/Resources.h"
#include "device/BuildFirmware.h"
#include "device/VSM_ConfigTypes.h"
#include "update/ControlBlocks.h"
#include "update/HandheldAcceptance.h"
#include "update/HandheldCommands.h"
#include "update/Messages.h"
#include "update/ResumeJournal.h"
#include "update/Sha256.h"
#include "update/UpdateConstants.h"
#include "update/UpdatePlan.h"

namespace tandrel::update {

namespace {

constexpr uint32_t kEraseTries = 10;
constexpr int kWriteCalls = 16;
constexpr int kCycles = 16;
constexpr uint32_t kFailPause = kFailPauseMs;
constexpr uint8_t kAllPagesGood = 255;

constexpr uint8_t kLockTimeRelease = 1;

// The text for a fault the procedure does not expect (exceptions out of the containers, the builder
// or the allocator). Only inside a catch handler: it rethrows the exception being handled.
std::string UnexpectedFaultText() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return TUpdateProcedure::kReservedFaultText;
    } catch (const containers::EResNotFound&) {
        return kEmbeddedDataMissingText;
    } catch (...) {
        return kUnexpectedFaultText;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------

struct TUpdateContainers::TImpl {
    containers::TComponent Owner{nullptr};
    containers::TBinaryContainer* Resource = nullptr;
    containers::TStringContainer* Firmware = nullptr;
    size_t Runs = 0;
};

TUpdateContainers::TUpdateContainers() : fImpl(std::make_unique<TImpl>()) {}
TUpdateContainers::~TUpdateContainers() = default;

containers::TBinaryContainer* TUpdateContainers::TandrelResource() const {
    return fImpl->Resource;
}
containers::TStringContainer* TUpdateContainers::TandrelFirmwareCPU649() const {
    return fImpl->Firmware;
}
size_t TUpdateContainers::RunCount() const {
    return fImpl->Runs;
}

containers::TBinaryContainer& TUpdateContainers::NewTandrelResource() {
    fImpl->Resource = new containers::TBinaryContainer(&fImpl->Owner);
    ++fImpl->Runs;
    return *fImpl->Resource;
}

containers::TStringContainer& TUpdateContainers::NewTandrelFirmwareCPU649() {
    fImpl->Firmware = new containers::TStringContainer(&fImpl->Owner);
    return *fImpl->Firmware;
}

// ---------------------------------------------------------------------------------------------------

TSleepFunction RealSleep() {
    return [](uint32_t milliseconds) {
        if (milliseconds == 0) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        }
    };
}

std::optional<int> ProgressBarPosition(int32_t maxProgress, int32_t position) {
    if (maxProgress <= 0) {
        return std::nullopt;
    }
    const int64_t max = maxProgress;
    const bool negative = position < 0;
    const int64_t num = (negative ? -int64_t(position) : int64_t(position)) * 100;
    int64_t q = num / max;
    const int64_t twice = 2 * (num % max);
    if (twice > max || (twice == max && (q & 1) != 0)) {
        ++q;
    }
    if (negative) {
        q = -q;
    }
    // The bar's range is 0..100; no caller passes a position outside 0..Max.
    return int(std::clamp<int64_t>(q, 0, 100));
}

// ---------------------------------------------------------------------------------------------------

TUpdateProcedure::TUpdateProcedure(IUpdateView& aView, IHandheldCommands& aCommands, uint16_t aNetworkAddress,
                                   const TUpdateOptions& aOptions, TUpdateContainers& aContainers,
                                   TSleepFunction aSleep)
    : fView(aView), fDevice(aCommands), fNetworkAddress(aNetworkAddress), fOptions(aOptions),
      fContainers(aContainers), fSleep(aSleep ? std::move(aSleep) : RealSleep()),
      fReservedFaultText(kReservedFaultText) {}

TUpdateProcedure::~TUpdateProcedure() = default;

void TUpdateProcedure::Pause(uint32_t milliseconds) {
    // Once a stop is requested (or the handheld is given up) no pause is kept: the next step or write
    // call ends the run.
    if ((fStop != nullptr && fStop->load()) || fGaveUp || fDevice.HandheldSilent()) {
        return;
    }
    fSleep(milliseconds);
}

bool TUpdateProcedure::StopRequested() {
    if (fStopped || fGaveUp) {
        return true;
    }
    if (fDevice.HandheldSilent()) {
        // Whatever failed meanwhile (a cycle's failure, a write that ran out of calls): the run ends
        // because the handheld no longer answers, and says so.
        fGaveUp = true;
        Fail(TFailureCause::Radio, HandheldSilentText(fNetworkAddress));
        return true;
    }
    if (fStop == nullptr || !fStop->load()) {
        return false;
    }
    fStopped = true;
    // Replaces a failure a further cycle would have retried: the run ends because it was stopped.
    Fail(TFailureCause::None, kStoppedText);
    return true;
}

void TUpdateProcedure::SetErrorMessage(const std::string& text) {
    if (text.empty()) {
        ClearFailure();
    } else {
        Fail(TFailureCause::Internal, text);
    }
}

void TUpdateProcedure::Fail(TFailureCause cause, std::string text) {
    fFailed = true;
    fFailedStep = fStep;
    fCause = cause;
    fErrorMessage = std::move(text);
}

void TUpdateProcedure::ClearFailure() {
    fFailed = false;
    fFailedStep = TUpdateStep::None;
    fCause = TFailureCause::None;
    fErrorMessage.clear();
}

TFailureCause TUpdateProcedure::StationCause() const {
    return fDevice.StationLost() ? TFailureCause::StationGone : TFailureCause::Refused;
}

TFailureCause TUpdateProcedure::HandheldCause() const {
    if (fDevice.StationLost()) {
        return TFailureCause::StationGone;
    }
    const device::TWirelessOutcome last = fDevice.LastWirelessOutcome();
    if (device::IsRadioLoss(last)) {
        return TFailureCause::Radio;
    }
    // No exchange could be made (the station's endpoints are gone; the procedure's own requests are
    // always well-formed), or the transport did not take the request: nothing is left to talk to. This
    // is often seen before the transport has handled the removal, so before StationLost() tells it.
    if (last == device::TWirelessOutcome::None || last == device::TWirelessOutcome::SendFailed) {
        return TFailureCause::StationGone;
    }
    return TFailureCause::Refused;
}

TRunOutcome TUpdateProcedure::Outcome() const {
    if (fStopped) {
        return {TOutcome::Stopped, fFailedStep, TFailureCause::None};
    }
    if (!fFailed) {
        return {TOutcome::Done, TUpdateStep::None, TFailureCause::None};
    }
    if (fAlreadyCurrent) {
        return {TOutcome::AlreadyCurrent, TUpdateStep::None, TFailureCause::None};
    }
    return {TOutcome::Failed, fFailedStep, fCause};
}

void TUpdateProcedure::NoteRegionBegun() {
    if (fRegionRecord != nullptr && fRegionRecord->Write == TRegionWrite::None) {
        fRegionRecord->Write = TRegionWrite::Partial;
        fRegionRecord->VersionAfter.reset();
    }
}

void TUpdateProcedure::SetStatus(const std::string& text) {
    fUpdateMessage = text;
    fView.ShowStatus(fUpdateMessage);
}

void TUpdateProcedure::SetProgress(int32_t Max, int32_t Position) {
    fMaxProgress = Max;
    fPosition = Position;
    fView.UpdateProgressBar(ProgressBarPosition(fMaxProgress, fPosition));
    if (fRunProgress.Active()) {
        fView.ShowRunProgress(fRunProgress.RegionAt(Max, Position));
    }
}

void TUpdateProcedure::Execute() noexcept {
    // Measured on every way out, also when the final page cannot be shown.
    struct TStopwatch {
        uint64_t& Result;
        std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
        ~TStopwatch() {
            Result = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - Start)
                                  .count());
        }
    } stopwatch{fElapsedMilliseconds};
    try {
        Run();
        return;
    } catch (...) {
        // Only the final page can land here: the view failed to show it.
        NoteUnexpectedFault();
    }
    // The window must not stay on the update page: one more try, with the failure page.
    try {
        fView.ShowFailurePage(fErrorMessage);
    } catch (...) {
    }
}

void TUpdateProcedure::NoteUnexpectedFault() noexcept {
    if (fFailed) {
        return; // the first failure of the run is kept
    }
    fFailed = true;
    fFailedStep = fStep;
    fCause = TFailureCause::Internal;
    try {
        fErrorMessage = UnexpectedFaultText();
    } catch (...) {
        // Not even the text could be allocated: take the one reserved for this case.
        fErrorMessage.swap(fReservedFaultText);
    }
}

void TUpdateProcedure::Run() {
    bool flagsSet = false;
    bool locked = false;
    uint32_t savedFlags = 0;
    try {
        Steps(flagsSet, savedFlags, locked);
    } catch (...) {
        NoteUnexpectedFault();
    }

    // Clean-up runs after failures too: a locked handheld is released and restarted, the station's
    // flags restored. A fault in these exchanges must not keep the final page from being shown.
    fStep = TUpdateStep::CleanUp;
    if (locked) {
        try {
            fDevice.TDLBL_LockUI(fNetworkAddress, kLockTimeRelease);
            if (!fDevice.TDLBL_ResetCPU(fNetworkAddress, false) && !fFailed) {
                // Only the station's word that the restart never reached the handheld (every delivery
                // reported as failed), a refusal or a station that took nothing fails the run. When a
                // phase was lost instead (no acknowledgement, no data confirmation, no reply), the
                // restart may well have arrived and the handheld may already run the new firmware: it
                // is not sent again (update/RetryingCommands.cpp says why), and the run is not failed
                // for it, because the flash and both control blocks are complete and verified by now.
                // Either way the same hint helps: a handheld that does not restart is restarted by
                // taking out its batteries for a few seconds, and then starts the new firmware.
                const device::TWirelessOutcome outcome = fDevice.LastWirelessOutcome();
                if (device::IsRadioLoss(outcome) && outcome != device::TWirelessOutcome::NotDelivered) {
                    fRestartUnanswered = true;
                } else {
                    Fail(HandheldCause(), kResetFailedText);
                }
            }
        } catch (...) {
            NoteUnexpectedFault();
        }
    }
    if (flagsSet) {
        try {
            fDevice.VSM_SetAutoInformFlags(savedFlags);
        } catch (...) {
            NoteUnexpectedFault();
        }
    }

    if (Outcome().Outcome == TOutcome::Done) {
        if (fRunProgress.Active()) {
            fView.ShowRunProgress(fRunProgress.Succeeded());
        }
        fView.ShowSuccessPage();
    } else {
        fView.ShowFailurePage(fErrorMessage);
    }
}

void TUpdateProcedure::Steps(bool& flagsSet, uint32_t& savedFlags, bool& locked) {
    // Containers of this run, owned by the window's store.
    fStep = TUpdateStep::Preparation;
    containers::TBinaryContainer& resource = fContainers.NewTandrelResource();
    resource.ReloadRes(kResourceImageResourceName, kEmbeddedResourceVersion);
    containers::TStringContainer& firmwareCPU649 = fContainers.NewTandrelFirmwareCPU649();
    firmwareCPU649.ReloadRes(kFirmwareResourceName, kEmbeddedFirmwareVersion);

    SetStatus(kInitialisingText);
    Pause(kPreparationPauseMs);

    std::array<uint8_t, kFirmwareControlBlockSize> firmwareBlock{};
    std::array<uint8_t, kResourceControlBlockSize> resourceBlock{};

    if (StopRequested()) {
        return;
    }
    uint32_t saved = 0;
    if (!fDevice.VSM_GetAutoInformFlags(saved) || !fDevice.VSM_SetAutoInformFlags(kRfDataConfirmation)) {
        Fail(StationCause(), kFlagsNotSetText);
        return;
    }
    savedFlags = saved;
    flagsSet = true;

    if (StopRequested()) {
        return;
    }
    fStep = TUpdateStep::FlashInfo;
    device::TFlashInfo flashInfo{};
    if (!fDevice.TDLBL_GetInfo(fNetworkAddress, flashInfo)) {
        Fail(HandheldCause(), kFlashInfoText);
        return;
    }
    const uint32_t totalSize = flashInfo.TotalSize;
    const uint32_t resourceOffset = flashInfo.ResourceOffset;
    if (const THandheldRefusal refusal = JudgeFlashInfo(flashInfo); refusal != THandheldRefusal::None) {
        Fail(TFailureCause::Refused, refusal == THandheldRefusal::ResourceOffsetInvalid
                                         ? InvalidResourceOffsetText(resourceOffset)
                                         : std::string(kFlashInfoText));
        return;
    }

    if (StopRequested()) {
        return;
    }
    fStep = TUpdateStep::ControlBlocks;
    if (fDevice.TDLBL_GetData(fNetworkAddress, resourceOffset, resourceBlock.data(),
                              kResourceControlBlockSize) != int(kResourceControlBlockSize)) {
        Fail(HandheldCause(), kResourceBlockUnreadText);
        return;
    }
    if (const TResourceControlBlockView found = DecodeResourceControlBlock(resourceBlock); found.MagicValid) {
        fRecord.Resources.VersionBefore = found.Version;
        fRecord.Resources.VersionAfter = found.Version;
    }

    if (StopRequested()) {
        return;
    }
    fStep = TUpdateStep::HandheldType;
    device::TTestVersion testVersion{};
    if (!fDevice.TDL_TestVersion(fNetworkAddress, testVersion)) {
        Fail(HandheldCause(), kNoMatchingFirmwareText);
        return;
    }
    if (JudgeCpuType(testVersion.CPUType) != THandheldRefusal::None) {
        Fail(TFailureCause::Refused, kNoMatchingFirmwareText);
        return;
    }
    containers::TStringContainer* firmware = &firmwareCPU649;
    if (fOptions.ReadMacAddress || (fJournal != nullptr && fOptions.Resume)) {
        // For the record, and for a resuming run's journal, which must name this very handheld (another
        // one may be logged on at the same address since an interrupted run): a handheld that does not
        // tell it is updated all the same, and trusts only a journal written without one. A journal
        // written without it is trusted by no run that knows the handheld's MAC address.
        std::optional<uint16_t> known;
        if (uint16_t mac = 0; fDevice.TDL_ReadMACAddr(fNetworkAddress, mac)) {
            known = mac;
            if (fOptions.ReadMacAddress) {
                fRecord.MacAddress = mac;
            }
        }
        if (fJournal != nullptr) {
            fJournal->SetMacAddress(known);
        }
    }

    if (StopRequested()) {
        return;
    }
    fStep = TUpdateStep::ControlBlocks;
    if (fDevice.TDLBL_GetData(fNetworkAddress, 0, firmwareBlock.data(), kFirmwareControlBlockSize) !=
        int(kFirmwareControlBlockSize)) {
        Fail(HandheldCause(), kFirmwareBlockUnreadText);
        return;
    }
    if (const TFirmwareControlBlockView found = DecodeFirmwareControlBlock(firmwareBlock); found.MagicValid) {
        fRecord.Firmware.VersionBefore = found.Version;
        fRecord.Firmware.VersionAfter = found.Version;
    }

    const uint32_t firmwareVersion = firmware->SoftwareVersion();
    const uint32_t resourceVersion = resource.SoftwareVersion();
    const TOutdatedParts outdated =
        DecideOutdated(firmwareBlock, resourceBlock, firmwareVersion, resourceVersion,
                       fOptions.UpdateSameFirmware, fOptions.UpdateSameResource);
    // A complete block (of any version) was written after its region: whatever a journal says of that
    // region dates from before, and the flash may have been changed since.
    const bool firmwareBlockComplete = DecodeFirmwareControlBlock(firmwareBlock).MagicValid;
    const bool resourceBlockComplete = DecodeResourceControlBlock(resourceBlock).MagicValid;
    if (!outdated.Firmware && !outdated.Resources) {
        // Shown like a failure (nothing was written), but it is none.
        fAlreadyCurrent = true;
        Fail(TFailureCause::None, kAlreadyCurrentText);
        return;
    }

    // The exchanges of the regions to come weigh the run's overall progress.
    fRunProgress.Begin(PlanFrame(fOptions.ReadMacAddress),
                       PlanRegions(outdated.Firmware, outdated.Resources, fOptions.PutDataVerify));

    if (StopRequested()) {
        return;
    }
    fStep = TUpdateStep::ProgrammingMode;
    const uint64_t lockSent = NowMs();
    if (!fDevice.TDLBL_LockUI(fNetworkAddress, kLockTimeProgramming)) {
        Fail(HandheldCause(), kProgrammingModeText);
        return;
    }
    locked = true;
    fLockedAtMs = lockSent;

    if (outdated.Firmware && !StopRequested()) {
        fStep = TUpdateStep::Firmware;
        // The builder's own text is replaced: for the user the embedded firmware is simply missing.
        std::string buildError;
        device::TFlashImage image =
            device::BuildFirmwareEx(0, kFirmwareImageOffset, kFirmwareRegionSize, "", firmware, buildError);
        if (!image) {
            Fail(TFailureCause::Internal, kFirmwareImageMissingText);
        } else {
            std::span<uint8_t> bytes = image.Bytes();
            fRegionBlockComplete = firmwareBlockComplete;
            fRegionRecord = &fRecord.Firmware;
            if (ProgramRegion(kFirmwareRegionName, bytes, 0, kFirmwareRegionSize, true)) {
                fStep = TUpdateStep::ControlBlocks;
                firmwareBlock = EncodeFirmwareControlBlock(firmwareVersion);
                std::memcpy(bytes.data(), firmwareBlock.data(), firmwareBlock.size());
                if (ProgramRegion(kFirmwareBlockRegionName, bytes, 0, kFirmwareControlBlockSize, false)) {
                    fRecord.Firmware = {fRecord.Firmware.VersionBefore, firmwareVersion,
                                        TRegionWrite::Written,
                                        update::DigestHex(update::Sha256(bytes.first(
                                            std::min<size_t>(bytes.size(), kFirmwareRegionSize))))};
                    if (fJournal != nullptr) {
                        fJournal->RegionComplete(0);
                    }
                }
            }
            fRegionRecord = nullptr;
        }
    }

    if (!fFailed && outdated.Resources && !StopRequested()) {
        fStep = TUpdateStep::Resources;
        const uint64_t size = resource.DataSize();
        const uint64_t rounded = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
        // A resource offset beyond the flash leaves no room at all (the plain unsigned difference
        // would wrap around and let the resources run past the end of the flash).
        const uint64_t room = resourceOffset <= totalSize ? uint64_t(totalSize - resourceOffset) : 0;
        if (room < rounded) {
            Fail(TFailureCause::Internal, kResourcesTooLargeText);
        } else if (rounded == 0) {
            Fail(TFailureCause::Internal, kResourcesMissingText);
        } else {
            std::vector<uint8_t> buffer(size_t(rounded), 0xFF);
            resource.GetData(buffer.data(), uint32_t(size));
            // The image's own control block is written only after the whole area has been verified.
            std::memset(buffer.data(), 0xFF, std::min<size_t>(kResourceControlBlockSize, buffer.size()));
            fRegionBlockComplete = resourceBlockComplete;
            fRegionRecord = &fRecord.Resources;
            if (ProgramRegion(kResourceRegionName, buffer, resourceOffset, uint32_t(size), true)) {
                fStep = TUpdateStep::ControlBlocks;
                resourceBlock = EncodeResourceControlBlock(resourceVersion);
                std::memcpy(buffer.data(), resourceBlock.data(), resourceBlock.size());
                if (ProgramRegion(kResourceBlockRegionName, buffer, resourceOffset, kResourceControlBlockSize,
                                  false)) {
                    fRecord.Resources = {fRecord.Resources.VersionBefore, resourceVersion,
                                         TRegionWrite::Written,
                                         update::DigestHex(update::Sha256(
                                             std::span<const uint8_t>(buffer).first(size_t(size))))};
                    if (fJournal != nullptr) {
                        fJournal->RegionComplete(resourceOffset);
                    }
                }
            }
            fRegionRecord = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------------------

bool TUpdateProcedure::ProgramRegion(const std::string& Text, std::span<const uint8_t> Buffer,
                                     uint32_t StartAddress, uint32_t Length, bool Erase) {
    const std::string& name = Text;
    fView.ShowProgressBar();
    if (fRunProgress.Active()) {
        fRunProgress.RegionBegins();
    }

    uint64_t sectorAddress = StartAddress;
    const uint64_t regionEnd = uint64_t(StartAddress) + Length;
    // Every sector window is verified in full from the buffer, so the buffer must cover whole windows;
    // a region that would run past the 32-bit address space cannot be programmed either.
    const uint64_t needed = (uint64_t(Length) + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (!fFailed && (Buffer.size() < needed || regionEnd > 0x100000000ull)) {
        Fail(TFailureCause::Internal, BufferTooSmallText(name));
    }

    // The region's journal: this image's digest, and (when resuming a region left incomplete) the
    // sectors an earlier run finished.
    if (!fFailed && Erase && fJournal != nullptr) {
        fJournal->BeginRegion(StartAddress, Length, Sha256(Buffer.first(size_t(needed))),
                              fOptions.Resume && !fRegionBlockComplete);
    }

    while (!fFailed && sectorAddress < regionEnd && !StopRequested()) {
        const uint32_t sector = uint32_t(sectorAddress);
        const uint32_t sectorNumber = sector / kSectorSize;
        uint64_t endAddress = sectorAddress + kSectorSize;
        uint64_t address = sectorAddress;

        // Resuming: a sector is left as it is only when this program wrote and verified exactly this
        // image's bytes there (the journal knows it) and its page check still passes. The check alone
        // proves nothing: its XOR and 8-bit sum pass two swapped bytes and many pairs of changed ones.
        // Anything else programs the sector as in a full run.
        if (Erase && fOptions.Resume && fJournal != nullptr && fJournal->Verified(sector)) {
            SetStatus(VerifyStatusText(name, sectorNumber));
            uint8_t errorPage = 0;
            if (fDevice.TDLBL_VerifySector(fNetworkAddress, sector,
                                           &Buffer[size_t(sectorAddress - StartAddress)], errorPage) &&
                errorPage == kAllPagesGood) {
                ++fSectorsSkipped;
                sectorAddress += kSectorSize;
                SetProgress(int32_t(Length), int32_t(std::min(sectorAddress, regionEnd) - StartAddress));
                continue;
            }
        }

        if (Erase) {
            SetStatus(EraseStatusText(name, sectorNumber));
            const uint32_t eraseAddress = uint32_t(address) / kSectorSize * kSectorSize;
            bool erased = false;
            // Why the last try did not erase: an exchange that failed, or a sector still not empty.
            TFailureCause eraseCause = TFailureCause::Verify;
            for (uint32_t attempt = 0; attempt < kEraseTries && !erased && !StopRequested(); ++attempt) {
                bool answered = false;
                if (!KeepLocked()) {
                    break;
                }
                NoteRegionBegun();
                if (fDevice.TDLBL_EraseSector(fNetworkAddress, eraseAddress)) {
                    bool empty = false;
                    answered = fDevice.TDLBL_SectorEmpty(fNetworkAddress, eraseAddress, empty);
                    erased = answered && empty;
                }
                if (!erased) {
                    eraseCause = answered ? TFailureCause::Verify : HandheldCause();
                    Pause(kFailPause);
                }
            }
            if (Ended()) {
                break;
            }
            if (!erased) {
                Fail(eraseCause, EraseFailedText(name, sectorNumber));
                break;
            }
        }

        int cycles = kCycles;
        int attempts = kWriteCalls;
        do {
            // A stop ends the cycles at once; it is not cleared like a failure a next cycle retries.
            if (StopRequested()) {
                break;
            }
            if (regionEnd < endAddress) {
                endAddress = regionEnd;
            }
            ClearFailure();
            attempts = kWriteCalls;
            SetStatus(WriteStatusText(name));

            while (address < endAddress && !fFailed) {
                while (address < endAddress && Buffer[size_t(address - StartAddress)] == 0xFF) {
                    ++address;
                }
                SetProgress(int32_t(Length), int32_t(address - StartAddress));
                attempts = kWriteCalls;
                if (address == endAddress) {
                    break;
                }
                const uint16_t dataSize = uint16_t(endAddress - address); // at most one sector
                int written = -1;
                do {
                    if (StopRequested() || !KeepLocked()) {
                        break;
                    }
                    NoteRegionBegun();
                    written = fDevice.TDLBL_PutData(fNetworkAddress, uint32_t(address),
                                                    &Buffer[size_t(address - StartAddress)], dataSize,
                                                    fOptions.PutDataVerify);
                    // A count outside 1..DataSize cannot be a piece of this request: a failed call.
                    if (written == 0 || written > int(dataSize)) {
                        written = -1;
                    }
                    --attempts;
                    Pause(written < 0 ? kFailPause : 0);
                } while (written < 0 && attempts > 0);
                if (Ended()) {
                    break;
                }

                if (written >= 0) {
                    address += uint64_t(written);
                } else {
                    Fail(HandheldCause(), WriteFailedText(name, uint32_t(address)));
                }
            }

            if (!fFailed && !StopRequested()) {
                SetStatus(VerifyStatusText(name, sectorNumber));
                uint8_t errorPage = kAllPagesGood;
                const bool answered = fDevice.TDLBL_VerifySector(
                    fNetworkAddress, sector, &Buffer[size_t(sectorAddress - StartAddress)], errorPage);
                if (answered && errorPage == kAllPagesGood) {
                    if (Erase && fJournal != nullptr) {
                        fJournal->SectorVerified(sector);
                    }
                    sectorAddress += kSectorSize;
                } else if (answered && errorPage < kSectorSize / kPageSize) {
                    address = sectorAddress + uint64_t(errorPage) * kPageSize;
                    endAddress = address + kPageSize;
                    Fail(TFailureCause::Verify, CompareFailedText(name, sectorNumber));
                } else if (answered) {
                    // A verdict that names no page of the sector: the sector did not compare, but there
                    // is no page to narrow the next write to (it would lie outside the sector).
                    Fail(TFailureCause::Verify, CompareFailedText(name, sectorNumber));
                } else {
                    Fail(HandheldCause(), VerifyFailedText(name, sectorNumber));
                }
            }
            --cycles;
        } while (cycles > 0 && fFailed && attempts > 0 && !Ended());
    }

    fView.HideProgressBar();
    if (!fFailed && fRunProgress.Active()) {
        fView.ShowRunProgress(fRunProgress.RegionDone());
    }
    return !fFailed;
}

} // namespace tandrel::update
