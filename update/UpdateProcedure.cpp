#include "update/UpdateProcedure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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
#include "update/HandheldCommands.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {

namespace {

constexpr uint32_t kEraseTries = 10;
constexpr int kWriteCalls = 16;
constexpr int kCycles = 16;
constexpr uint32_t kFailPause = 500;
constexpr uint8_t kAllPagesGood = 255;

constexpr uint8_t kLockTimeProgramming = 50;
constexpr uint8_t kLockTimeRelease = 1;

// printf-like formatting into a std::string (the texts are UTF-8; only %s/%d/%X are used).
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0) {
        return {};
    }
    if (size_t(n) < sizeof buffer) {
        return std::string(buffer, size_t(n));
    }
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(size_t(n));
    return out;
}

// The text for a fault the procedure does not expect (exceptions out of the containers, the builder
// or the allocator). Only inside a catch handler: it rethrows the exception being handled.
std::string UnexpectedFaultText() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return TUpdateProcedure::kReservedFaultText;
    } catch (const containers::EResNotFound&) {
        return "Interner Fehler (Eingebettete Daten wurden nicht gefunden)";
    } catch (...) {
        return "Interner Fehler (Unerwarteter Fehler während der Aktualisierung)";
    }
}

} // namespace

const char* const TUpdateProcedure::kReservedFaultText = "Interner Fehler (Nicht genügend Arbeitsspeicher)";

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
    // Once a stop is requested no pause is kept: the next step or write call ends the run.
    if (fStop != nullptr && fStop->load()) {
        return;
    }
    fSleep(milliseconds);
}

bool TUpdateProcedure::StopRequested() {
    if (fStopped) {
        return true;
    }
    if (fStop == nullptr || !fStop->load()) {
        return false;
    }
    fStopped = true;
    // Replaces a failure a further cycle would have retried: the run ends because it was stopped.
    fErrorMessage = kStoppedText;
    return true;
}

void TUpdateProcedure::SetStatus(const std::string& text) {
    fUpdateMessage = text;
    fView.ShowStatus(fUpdateMessage);
}

void TUpdateProcedure::SetProgress(int32_t Max, int32_t Position) {
    fMaxProgress = Max;
    fPosition = Position;
    fView.UpdateProgressBar(ProgressBarPosition(fMaxProgress, fPosition));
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
    if (!fErrorMessage.empty()) {
        return; // the first failure text of the run is kept
    }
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
    if (locked) {
        try {
            fDevice.TDLBL_LockUI(fNetworkAddress, kLockTimeRelease);
            if (!fDevice.TDLBL_ResetCPU(fNetworkAddress, false) && fErrorMessage.empty()) {
                fErrorMessage = "Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein paar "
                                "Sekunden die Batterien!";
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

    if (fErrorMessage.empty()) {
        fView.ShowSuccessPage();
    } else {
        fView.ShowFailurePage(fErrorMessage);
    }
}

void TUpdateProcedure::Steps(bool& flagsSet, uint32_t& savedFlags, bool& locked) {
    // Containers of this run, owned by the window's store.
    containers::TBinaryContainer& resource = fContainers.NewTandrelResource();
    resource.ReloadRes(kResourceImageResourceName, kEmbeddedResourceVersion);
    containers::TStringContainer& firmwareCPU649 = fContainers.NewTandrelFirmwareCPU649();
    firmwareCPU649.ReloadRes(kFirmwareResourceName, kEmbeddedFirmwareVersion);

    SetStatus("Initialisierung des Programmiervorgangs (Bitte warten...)");
    Pause(500);

    std::array<uint8_t, kFirmwareControlBlockSize> firmwareBlock{};
    std::array<uint8_t, kResourceControlBlockSize> resourceBlock{};

    if (StopRequested()) {
        return;
    }
    uint32_t saved = 0;
    if (!fDevice.VSM_GetAutoInformFlags(saved) || !fDevice.VSM_SetAutoInformFlags(kRfDataConfirmation)) {
        fErrorMessage = "RF-Data Confirmation konnte nicht gesetzt werden!";
        return;
    }
    savedFlags = saved;
    flagsSet = true;

    if (StopRequested()) {
        return;
    }
    device::TFlashInfo flashInfo{};
    if (!fDevice.TDLBL_GetInfo(fNetworkAddress, flashInfo) || flashInfo.Valid != 1) {
        fErrorMessage = "Die FlashInfo konnte nicht ausgelesen werden oder ist ungültig";
        return;
    }
    const uint32_t totalSize = flashInfo.TotalSize;
    const uint32_t resourceOffset = flashInfo.ResourceOffset;
    // The resource area is erased and written in whole sectors from its offset on: an offset off the
    // sector grid or inside the firmware region would erase firmware sectors after the firmware's
    // control block was written, leaving a handheld that claims a valid firmware it no longer has.
    if (resourceOffset % kSectorSize != 0 || resourceOffset < kFirmwareRegionSize) {
        fErrorMessage =
            Format("Die FlashInfo enthält einen ungültigen Resourcen-Offset (0x%08X)!", resourceOffset);
        return;
    }

    if (StopRequested()) {
        return;
    }
    if (fDevice.TDLBL_GetData(fNetworkAddress, resourceOffset, resourceBlock.data(),
                              kResourceControlBlockSize) != int(kResourceControlBlockSize)) {
        fErrorMessage = "Der Resourcen-Kontrollbuffer konnte nicht gelesen werden!";
        return;
    }

    if (StopRequested()) {
        return;
    }
    device::TTestVersion testVersion{};
    containers::TStringContainer* firmware = nullptr;
    if (fDevice.TDL_TestVersion(fNetworkAddress, testVersion) && testVersion.CPUType == kFirmwareCpuType) {
        firmware = &firmwareCPU649;
    }
    if (firmware == nullptr) {
        fErrorMessage = "Es wurde keine passende Firmware für diese Tandrel gefunden!";
        return;
    }

    if (StopRequested()) {
        return;
    }
    if (fDevice.TDLBL_GetData(fNetworkAddress, 0, firmwareBlock.data(), kFirmwareControlBlockSize) !=
        int(kFirmwareControlBlockSize)) {
        fErrorMessage = "Der Firmware-Kontrollbuffer konnte nicht gelesen werden!";
        return;
    }

    const uint32_t firmwareVersion = firmware->SoftwareVersion();
    const uint32_t resourceVersion = resource.SoftwareVersion();
    const TOutdatedParts outdated =
        DecideOutdated(firmwareBlock, resourceBlock, firmwareVersion, resourceVersion,
                       fOptions.UpdateSameFirmware, fOptions.UpdateSameResource);
    if (!outdated.Firmware && !outdated.Resources) {
        fErrorMessage = "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";
        return;
    }

    if (StopRequested()) {
        return;
    }
    if (!fDevice.TDLBL_LockUI(fNetworkAddress, kLockTimeProgramming)) {
        fErrorMessage = "Der Programmiermodus konnte nicht gestartet werden!";
        return;
    }
    locked = true;

    if (outdated.Firmware && !StopRequested()) {
        device::TFlashImage image = device::BuildFirmwareEx(0, kFirmwareImageOffset, kFirmwareRegionSize, "",
                                                            firmware, fErrorMessage);
        if (!image) {
            fErrorMessage = "Interner Fehler (Firmware wurde nicht gefunden)";
        } else {
            std::span<uint8_t> bytes = image.Bytes();
            if (ProgramRegion("Firmware", bytes, 0, kFirmwareRegionSize, true)) {
                firmwareBlock = EncodeFirmwareControlBlock(firmwareVersion);
                std::memcpy(bytes.data(), firmwareBlock.data(), firmwareBlock.size());
                ProgramRegion("Firmware-Kontrollbuffer", bytes, 0, kFirmwareControlBlockSize, false);
            }
        }
    }

    if (fErrorMessage.empty() && outdated.Resources && !StopRequested()) {
        const uint64_t size = resource.DataSize();
        const uint64_t rounded = (size + kSectorSize - 1) / kSectorSize * kSectorSize;
        // A resource offset beyond the flash leaves no room at all (the plain unsigned difference
        // would wrap around and let the resources run past the end of the flash).
        const uint64_t room = resourceOffset <= totalSize ? uint64_t(totalSize - resourceOffset) : 0;
        if (room < rounded) {
            fErrorMessage = "Interner Fehler (Resourcen sind zu gross)";
        } else if (rounded == 0) {
            fErrorMessage = "Interner Fehler (Resourcen wurde nicht gefunden)";
        } else {
            std::vector<uint8_t> buffer(size_t(rounded), 0xFF);
            resource.GetData(buffer.data(), uint32_t(size));
            // The image's own control block is written only after the whole area has been verified.
            std::memset(buffer.data(), 0xFF, std::min<size_t>(kResourceControlBlockSize, buffer.size()));
            if (ProgramRegion("Resourcen", buffer, resourceOffset, uint32_t(size), true)) {
                resourceBlock = EncodeResourceControlBlock(resourceVersion);
                std::memcpy(buffer.data(), resourceBlock.data(), resourceBlock.size());
                ProgramRegion("Resourcen-Kontrollbuffer", buffer, resourceOffset, kResourceControlBlockSize,
                              false);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------

bool TUpdateProcedure::ProgramRegion(const std::string& Text, std::span<const uint8_t> Buffer,
                                     uint32_t StartAddress, uint32_t Length, bool Erase) {
    const char* name = Text.c_str();
    fView.ShowProgressBar();

    uint64_t sectorAddress = StartAddress;
    const uint64_t regionEnd = uint64_t(StartAddress) + Length;
    // Every sector window is verified in full from the buffer, so the buffer must cover whole windows;
    // a region that would run past the 32-bit address space cannot be programmed either.
    const uint64_t needed = (uint64_t(Length) + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (fErrorMessage.empty() && (Buffer.size() < needed || regionEnd > 0x100000000ull)) {
        fErrorMessage = Format("%s: Interner Fehler (Puffer zu klein)", name);
    }

    while (fErrorMessage.empty() && sectorAddress < regionEnd && !StopRequested()) {
        const uint32_t sector = uint32_t(sectorAddress);
        const uint32_t sectorNumber = sector / kSectorSize;
        uint64_t endAddress = sectorAddress + kSectorSize;
        uint64_t address = sectorAddress;

        // Resuming: a sector whose pages all match the buffer already is left as it is. Only an
        // answered verify that finds every page good counts; anything else programs the sector as
        // usual. The first sector of a region holds its control block, which the buffer has erased,
        // so a valid old block never matches: it is erased before any other sector is changed.
        if (Erase && fOptions.Resume) {
            SetStatus(Format("%s: Überprüfen des Sektors %u...", name, sectorNumber));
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
            SetStatus(Format("%s: Löschen des Sektors %u...", name, sectorNumber));
            const uint32_t eraseAddress = uint32_t(address) / kSectorSize * kSectorSize;
            bool erased = false;
            for (uint32_t attempt = 0; attempt < kEraseTries && !erased && !StopRequested(); ++attempt) {
                if (fDevice.TDLBL_EraseSector(fNetworkAddress, eraseAddress)) {
                    bool empty = false;
                    erased = fDevice.TDLBL_SectorEmpty(fNetworkAddress, eraseAddress, empty) && empty;
                }
                if (!erased) {
                    Pause(kFailPause);
                }
            }
            if (fStopped) {
                break;
            }
            if (!erased) {
                fErrorMessage = Format("%s: Der Sektor %u konnte nicht gelöscht werden!", name, sectorNumber);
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
            fErrorMessage.clear();
            attempts = kWriteCalls;
            SetStatus(Format("%s: Schreiben...", name));

            while (address < endAddress && fErrorMessage.empty()) {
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
                    if (StopRequested()) {
                        break;
                    }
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
                if (fStopped) {
                    break;
                }

                if (written >= 0) {
                    address += uint64_t(written);
                } else {
                    fErrorMessage =
                        Format("%s: Fehler beim Schreiben auf die Adresse 0x%X", name, unsigned(address));
                }
            }

            if (fErrorMessage.empty() && !StopRequested()) {
                SetStatus(Format("%s: Überprüfen des Sektors %u...", name, sectorNumber));
                uint8_t errorPage = kAllPagesGood;
                const bool answered = fDevice.TDLBL_VerifySector(
                    fNetworkAddress, sector, &Buffer[size_t(sectorAddress - StartAddress)], errorPage);
                if (answered && errorPage == kAllPagesGood) {
                    sectorAddress += kSectorSize;
                } else if (answered && errorPage < kSectorSize / kPageSize) {
                    address = sectorAddress + uint64_t(errorPage) * kPageSize;
                    endAddress = address + kPageSize;
                    fErrorMessage = Format("%s: Fehler beim Vergleichen des Sektors %u!", name, sectorNumber);
                } else if (answered) {
                    // A verdict that names no page of the sector: the sector did not compare, but there
                    // is no page to narrow the next write to (it would lie outside the sector).
                    fErrorMessage = Format("%s: Fehler beim Vergleichen des Sektors %u!", name, sectorNumber);
                } else {
                    fErrorMessage =
                        Format("%s: Der Sektor %u konnte nicht verglichen werden!", name, sectorNumber);
                }
            }
            --cycles;
        } while (cycles > 0 && !fErrorMessage.empty() && attempts > 0 && !fStopped);
    }

    fView.HideProgressBar();
    return fErrorMessage.empty();
}

} // namespace tandrel::update
