// A simulated Tandrel handheld as the station's radio network reaches it: its bootloader (flash
// information, sector erase, emptiness check, put and get data, page-checksum verify, UI lock, reset),
// the address and version commands and the test commands.
//
// The flash behaves like the serial NOR flash of the device: 4096-byte erase sectors, 256-byte pages
// in which a program operation wraps around, bits that only a sector erase sets again. A sector erase
// runs in the background for EraseTimeMicros; while it runs the chip is busy: SectorEmpty answers "not
// empty" and program operations are ignored. An erase request for a sector that is already blank
// finishes at once (the bootloader checks before it erases); one for a sector whose erase is still
// running does not start it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "device/VSM_ConfigTypes.h"
#include "device/VSM_Wire.h"
#include "sim/NorFlash.h"

namespace tandrel::sim {

struct TSimHandheldConfig {
    uint16_t NetworkAddress = 10;
    uint32_t TotalSize = 128 * 1024;
    uint32_t ResourceOffset = 0x10000;
    uint8_t FlashInfoValid = 1;
    uint32_t CPUType = 649;
    uint32_t ResourceRequiredVersion = 256;
    uint16_t MACAddr = 0x4D10;
    uint64_t EraseTimeMicros = 0;
    uint32_t EEPromSize = device::wire::kHandheldEEPromSize;
    std::vector<uint8_t> InitialFlash; // from address 0; empty: all erased
    device::TTestState TestState{};
    // How long the handheld works on a command before it answers, by command header (microseconds):
    // its reply comes that long after the data confirmation, which the radio sends as the request
    // arrives. A real bootloader answers an erase only once the sector is blank, a verify once it has
    // summed the sector. Commands not listed answer at once.
    std::map<uint8_t, uint64_t> WorkMicros;
    // Every radio phase to and from this handheld takes this long (microseconds) instead of the
    // station's latency model: a handheld far away or behind walls.
    std::optional<uint64_t> RadioPhaseMicros;

    uint64_t WorkFor(uint8_t header) const {
        const auto it = WorkMicros.find(header);
        return it == WorkMicros.end() ? 0 : it->second;
    }
};

// Everything a command may need from outside the handheld.
struct TSimCommandContext {
    uint64_t NowMicros = 0;
    bool StuckErase = false; // this erase request never completes
};

class TSimHandheld {
public:
    explicit TSimHandheld(const TSimHandheldConfig& config);

    uint16_t NetworkAddress() const { return fConfig.NetworkAddress; }
    const TSimHandheldConfig& Config() const { return fConfig; }

    // Runs one command that reached the handheld. The reply data (without the envelope's address and
    // header), or nothing when the handheld does not answer. Bad payloads get no answer and change
    // nothing.
    std::optional<std::vector<uint8_t>> Execute(uint8_t header, std::span<const uint8_t> payload,
                                                const TSimCommandContext& context);

    // Power: a handheld without power ignores everything; when it comes back its flash, MAC address and
    // EEPROM are as they were, its user interface is unlocked and running erases are lost.
    void PowerOff();
    void PowerOn();
    bool Powered() const { return fPowered; }
    uint32_t PowerCycles() const { return fPowerCycles; }

    // The page holding flashAdress reads back corrupt (one bit flipped) for the next `verifies`
    // sector verifies that cover it.
    void CorruptPageForVerifies(uint32_t flashAdress, uint32_t verifies);

    // ---- Inspection -------------------------------------------------------------------------------
    std::span<const uint8_t> Flash() const { return fFlash.Bytes(); }
    std::array<uint8_t, 16> FirmwareControlBlock() const;
    std::array<uint8_t, 8> ResourceControlBlock() const; // 0xFF beyond the end of the flash
    // True when the flash from `offset` on holds exactly `image`.
    bool FlashEquals(uint32_t offset, std::span<const uint8_t> image) const;
    // Completes the erases that are due at nowMicros (commands do this themselves).
    void Settle(uint64_t nowMicros);
    bool EraseRunning() const { return !fPendingErases.empty(); }

    bool Locked(uint64_t nowMicros) const { return nowMicros < fLockedUntil; }
    uint8_t LockTime() const { return fLockTime; }              // last value of TDLBL_LockUI
    uint64_t UnlockedWrites() const { return fUnlockedWrites; } // put-data while the UI was not locked
    // Of those, the ones that came after a lock had run out (a lock was set and not ended by a restart).
    uint64_t WritesAfterLockRanOut() const { return fWritesAfterLock; }
    uint64_t VerifiedWrites() const { return fVerifiedWrites; } // put-data that asked for the read-back
    uint32_t ResetCount() const { return fResets; }
    uint32_t EEPromResetCount() const { return fEEPromResets; }
    uint8_t LastResetPayload() const { return fLastResetPayload; }
    uint64_t CommandCount(uint8_t header) const { return fCommandCounts[header]; }
    uint64_t TotalCommands() const { return fTotalCommands; }
    uint64_t OverwriteCount() const { return fFlash.OverwriteCount(); }
    uint16_t MACAddr() const { return fMAC; }
    std::span<const uint8_t> EEProm() const { return fEEProm; }
    bool TestModeOn() const { return fTestMode; }
    uint8_t DisplayMask() const { return fDisplayMask; }
    uint8_t Brightness() const { return fBrightness; }
    uint8_t Contrast() const { return fContrast; }
    const std::map<uint8_t, bool>& Symbols() const { return fSymbols; }
    const std::map<uint8_t, uint8_t>& SymbolGroups() const { return fGroups; }

private:
    struct TPendingErase {
        uint32_t Sector;
        uint64_t DoneAt; // UINT64_MAX: never
    };
    std::optional<std::vector<uint8_t>> EraseSector(std::span<const uint8_t> p, const TSimCommandContext& c);
    std::optional<std::vector<uint8_t>> VerifySector(std::span<const uint8_t> p);
    std::optional<std::vector<uint8_t>> SectorEmpty(std::span<const uint8_t> p);
    std::optional<std::vector<uint8_t>> PutData(std::span<const uint8_t> p, const TSimCommandContext& c);
    std::optional<std::vector<uint8_t>> GetData(std::span<const uint8_t> p);
    std::optional<std::vector<uint8_t>> TestVersion() const;
    std::optional<std::vector<uint8_t>> ReadEEProm(std::span<const uint8_t> p) const;
    std::optional<std::vector<uint8_t>> WriteEEProm(std::span<const uint8_t> p);
    bool SectorBusy(uint32_t sector) const;
    void Reset(uint8_t marker);

    TSimHandheldConfig fConfig;
    TSimNorFlash fFlash;
    std::vector<TPendingErase> fPendingErases;
    std::map<uint32_t, uint32_t> fCorruptPages; // page index -> verifies left
    std::vector<uint8_t> fEEProm;
    bool fPowered = true;
    uint32_t fPowerCycles = 0;
    uint64_t fLockedUntil = 0;
    uint8_t fLockTime = 0;
    uint64_t fUnlockedWrites = 0;
    uint64_t fWritesAfterLock = 0;
    uint64_t fVerifiedWrites = 0;
    uint32_t fResets = 0;
    uint32_t fEEPromResets = 0;
    uint8_t fLastResetPayload = 0;
    std::array<uint64_t, 256> fCommandCounts{};
    uint64_t fTotalCommands = 0;
    uint16_t fMAC;
    bool fTestMode = false;
    uint8_t fDisplayMask = 0;
    uint8_t fBrightness = 0;
    uint8_t fContrast = 0;
    std::map<uint8_t, bool> fSymbols;
    std::map<uint8_t, uint8_t> fGroups;
};

} // namespace tandrel::sim
