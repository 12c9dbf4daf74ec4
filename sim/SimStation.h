// A simulated Vostrum command station: fed output reports as the host writes them to the HID device,
// it produces the input reports the real station would send, each with the delay after which it
// sends it.
//
// Like the real station it answers only the commands of its current mode: device info (01) and reset
// (02) always; in program mode with a firmware version of at least kSimMinServingFirmware the radio
// envelope, the configuration records, auto-inform flags, network children, system state, RailCom,
// RMBus and X-Bus frames; below that version only X-Bus frames besides 01 and 02; in bootloader mode the
// sector map and the flash commands F8..FD over its own memory (flash sectors behave like NOR flash,
// the EEPROM sector is overwritten in place). A reset with the clear marker clears the firmware-valid
// flag; after a reset the station runs its application when the firmware is valid and its bootloader
// otherwise, with its auto-inform flags cleared.
//
// The real station drops off USB when it restarts (reset, or start from the bootloader) and comes back
// in its new mode. With SetReenumerate(true) the station does the same: once its answer to the reset or
// start is out it takes nothing more (Restarting()) until whoever carries it on the bus has unplugged
// it, waited and plugged it in again and calls CompleteRestart(). Its memory, serial number, settings
// and handhelds stay as they are. Without it (the default) the mode changes in place.
//
// The firmware version the device info reports starts as configured. A downloaded application may
// carry its version in a header at the start of the lowest flash sector: the 4 bytes "VSMF" and the
// version as a 32-bit little-endian number behind them. When the download is finished (FD) and the
// header is there, the station reports that version from then on; without it the version stays.
//
// Not thread-safe: one caller at a time (TSimPump serialises the bus side and test inspection).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/VSM_ConfigTypes.h"
#include "product/Station.h"
#include "sim/SimFaults.h"
#include "sim/SimHandheld.h"
#include "sim/SimLegacyHandheld.h"
#include "sim/SimTypes.h"

namespace tandrel::sim {

// The version header a downloaded application may carry at the start of the lowest flash sector.
inline constexpr uint8_t kSimFirmwareHeaderMagic[4] = {'V', 'S', 'M', 'F'};
inline constexpr uint32_t kSimFirmwareHeaderSize = 8; // magic, version (32-bit little-endian)

// The oldest station firmware that serves the radio network and the configuration commands.
inline constexpr uint32_t kSimMinServingFirmware = 135;

// One entry of the station's memory map.
struct TSimStationSector {
    uint8_t Index = 1;        // 1.. for flash, 255 for the EEPROM sector
    uint32_t Number = 1;      // SectorNumber
    uint32_t Adress = 0;      // SectorAdress
    uint32_t Size = 0;        // SectorSize
    uint8_t Capabilities = 0; // kSectorFlagEraseable | kSectorFlagWriteable | kSectorFlagReadable
};

// Seven flash sectors of 8 KiB from 0x2000 (indexes 1..7, the bootloader below is not listed) and an
// EEPROM sector of 1 KiB right behind them (index 255, writeable and readable, not eraseable).
std::vector<TSimStationSector> DefaultSectorMap();

// Delays the station imposes. Zero() for fast tests.
struct TSimLatency {
    uint64_t UsbReportMicros = 1000;  // per input report: the full-speed frame
    uint64_t RadioPhaseMicros = 3000; // per radio phase: to the handheld, and back with its answer
    static TSimLatency Zero() { return {0, 0}; }
};

struct TSimStationConfig {
    device::TDeviceMode Mode = device::dmProgram;
    bool FirmwareValid = true;
    uint32_t BootloaderVersion = 12;
    uint32_t FirmwareVersion = 140;
    std::u16string Manufacturer{product::kStationManufacturer.begin(), product::kStationManufacturer.end()};
    std::u16string Description{product::kStationProduct.begin(), product::kStationProduct.end()};
    uint32_t SerialNumber = product::kSimulatedStationSerial;
    uint32_t AutoInformFlags = 0;
    device::TEEPromSecurity Security{};
    device::TEEPromSettings Settings{};
    device::TEEPromDCCSettings DCCSettings{};
    device::TWirelessModuleVersion ModuleVersion{};
    device::TSystemStateData SystemState{};
    device::TRailComData RailCom{};
    std::vector<TSimStationSector> Sectors = DefaultSectorMap();
    std::vector<TSimHandheldConfig> Handhelds;
    bool LegacyHandheld = true;
    TSimLegacyConfig Legacy;
    TSimLatency Latency;
    TSimFaults Faults;

    TSimStationConfig(); // fills the records with plausible values
};

class TSimStation {
public:
    explicit TSimStation(TSimStationConfig config);
    const TSimStationConfig& Config() const { return fConfig; }

    // The clock read for erase and lock times; the machine's steady clock unless set.
    void SetClock(TSimClock clock) { fClock = std::move(clock); }
    uint64_t Now() const { return fClock(); }

    // One output report as the host wrote it (report-ID byte first). The input reports it causes, in
    // order, each with its delay after the arrival of the output report (non-decreasing). Malformed
    // reports and commands of another mode cause nothing. After the station has vanished it takes
    // nothing any more.
    std::vector<TTimedReport> Exchange(std::span<const uint8_t> outputReport);
    // The same without the delays.
    std::vector<Report> HandleOutputReport(std::span<const uint8_t> outputReport);

    // One line per exchange (e.g. for --verbose); none when unset.
    void SetTrace(std::function<void(const std::string&)> trace) { fTrace = std::move(trace); }

    // The station has left the bus (fault VanishAfterExchanges).
    bool Vanished() const { return fVanished; }

    // Re-enumeration on reset and start (see above); off by default.
    void SetReenumerate(bool on) { fReenumerate = on; }
    bool Reenumerate() const { return fReenumerate; }
    // A reset or start has been taken and the station is off the bus until CompleteRestart().
    bool Restarting() const { return fRestarting; }
    // The station is back on the bus (in the mode the reset or start chose) and takes reports again.
    void CompleteRestart() { fRestarting = false; }
    // Restarts that left the bus (each one a removal and an arrival for the host).
    uint32_t Reenumerations() const { return fReenumerations; }

    // ---- Handhelds ----------------------------------------------------------------------------------
    TSimHandheld* Handheld(uint16_t address);
    const std::vector<std::unique_ptr<TSimHandheld>>& Handhelds() const { return fHandhelds; }
    TSimLegacyHandheld* Legacy() { return fLegacy.get(); }
    void PowerOff(uint16_t address);
    void PowerOn(uint16_t address);
    // Faults added at run time (the configured ones apply from the start).
    TSimFaults& Faults() { return fConfig.Faults; }

    // ---- Inspection ---------------------------------------------------------------------------------
    device::TDeviceMode Mode() const { return fMode; }
    bool FirmwareValid() const { return fFirmwareValid; }
    uint32_t FirmwareVersion() const { return fFirmwareVersion; }
    uint32_t AutoInformFlags() const { return fAutoInformFlags; }
    uint32_t SerialNumber() const { return fSerialNumber; }
    const device::TEEPromSecurity& Security() const { return fSecurity; }
    const device::TEEPromSettings& Settings() const { return fSettings; }
    const device::TEEPromDCCSettings& DCCSettings() const { return fDCCSettings; }
    uint32_t ResetCount() const { return fResets; }
    uint64_t UsbExchanges() const { return fUsbExchanges; }     // output reports taken
    uint64_t RadioExchanges() const { return fRadioExchanges; } // radio requests taken
    // Radio phases taken by the phase loss (TSimFaults::PhaseLoss).
    const TSimLostPhases& LostPhases() const { return fLostPhases; }
    // Output reports with this station header (whether the mode served them or not).
    uint64_t ExchangeCount(uint8_t header) const { return fStationCounts[header]; }
    // Radio requests with this handheld command header (to any address).
    uint64_t RadioExchangeCount(uint8_t header) const { return fRadioCounts[header]; }
    uint64_t RMBusRequests() const { return fRMBusRequests; }
    // Sum over all exchanges of the time by which the station delayed its last report.
    uint64_t LatencyImposedMicros() const { return fLatencyImposed; }
    // The station's own memory (bootloader mode); false when the range is not inside one sector.
    bool ReadStationMemory(uint32_t adress, std::span<uint8_t> out) const;
    // Loads bytes into the station's memory as if programmed (tests); false outside the map.
    bool LoadStationMemory(uint32_t adress, std::span<const uint8_t> bytes);

private:
    struct TSectorMemory {
        TSimStationSector Info;
        std::vector<uint8_t> Bytes;
        bool IsEEProm() const { return Info.Index == device::kEEPromSectorIndex; }
    };
    struct TOut; // collects the reports of one exchange

    void Dispatch(uint8_t header, std::span<const uint8_t> payload, TOut& out);
    void Radio(std::span<const uint8_t> payload, TOut& out);
    void XBus(std::span<const uint8_t> payload, TOut& out);
    void Bootloader(uint8_t header, std::span<const uint8_t> payload, TOut& out);
    void DeviceInfo(TOut& out) const;
    void Reset(std::span<const uint8_t> payload, TOut& out);
    void Restart(device::TDeviceMode mode, TOut& out);
    TSectorMemory* FindSector(uint32_t adress);
    const TSectorMemory* FindSector(uint32_t adress) const;
    device::TSectorInfo SectorInfo(uint8_t index) const;

    TSimStationConfig fConfig;
    TSimClock fClock;
    std::function<void(const std::string&)> fTrace;
    TSimFaultEngine fFaultEngine;
    TSimFaultEngine fLossEngine; // the phase loss alone
    std::vector<std::unique_ptr<TSimHandheld>> fHandhelds;
    std::unique_ptr<TSimLegacyHandheld> fLegacy;
    std::vector<TSectorMemory> fMemory;

    device::TDeviceMode fMode;
    bool fFirmwareValid;
    uint32_t fFirmwareVersion;
    uint32_t fAutoInformFlags;
    uint32_t fSerialNumber;
    device::TEEPromSecurity fSecurity;
    device::TEEPromSettings fSettings;
    device::TEEPromDCCSettings fDCCSettings;
    device::TSystemStateData fSystemState;
    bool fVanished = false;
    bool fReenumerate = false;
    bool fRestarting = false;
    uint32_t fReenumerations = 0;

    uint32_t fResets = 0;
    uint64_t fUsbExchanges = 0;
    uint64_t fRadioExchanges = 0;
    uint64_t fRMBusRequests = 0;
    uint64_t fLatencyImposed = 0;
    std::array<uint64_t, 256> fStationCounts{};
    std::array<uint64_t, 256> fRadioCounts{};
    // Counters of the fault triggers, in the order of TSimFaults.
    uint64_t fDropAckCount = 0, fDropConfirmCount = 0, fDropReplyCount = 0, fNakAckCount = 0,
             fNakConfirmCount = 0, fForeignReplyCount = 0, fStuckEraseCount = 0;
    TSimLostPhases fLostPhases;
};

} // namespace tandrel::sim
