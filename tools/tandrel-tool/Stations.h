// Finding, choosing and opening stations for tandrel-tool: every station on hidraw and on the virtual
// HID bus, chosen by --station (a device path or a serial number), opened as a transport with a
// station object over it, and found again after it restarted (a reset or started station leaves the
// bus and comes back, possibly under another hidraw node).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "usb/USB.h"

namespace tandrel::tool {

inline constexpr uint16_t kStationVendorID = 0x16D0;
inline constexpr uint16_t kStationProductID = 0x04D3;

// Where stations are looked for.
struct TBusSelection {
    std::string BusDirectory; // virtual HID bus; empty: the per-user default
    bool UseHidraw = true;
    bool UseVirtualBus = true;
    // Caps every receive time-out of the station objects (tests of missing replies; 0 = none).
    uint32_t ReceiveTimeOutCap = 0;
};

usb::TUsbOptions MakeUsbOptions(const TBusSelection& bus);

// One station as `devices` lists it: the USB strings and what its device-info reply says.
struct TStationListing {
    std::string Path;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
    bool Answered = false; // the device-info reply came (otherwise the fields below are 0)
    device::TDeviceMode Mode = device::dmUnknown;
    bool FirmwareValid = false;
    uint32_t BootloaderVersion = 0;
    uint32_t FirmwareVersion = 0;
};

// Every station present, hidraw ones first, each opened briefly to read its identity. A device that
// cannot be opened is listed with its path only.
std::vector<TStationListing> ListStations(const TBusSelection& bus);

// "program", "bootloader" or "unknown".
const char* ModeName(device::TDeviceMode mode);

// The stations the selectors name (each a device path or a serial number; every selector must
// match exactly one station), or without selectors the only station present. On failure Error
// says why (listing what is present) and exitCode is kExitFailed (no station, or none that a selector
// names: it may simply not be plugged in) or kExitUsage (several stations without a selector, a
// selector that matches several, or one station named twice).
bool ResolveStations(const TBusSelection& bus, const std::vector<std::string>& selectors,
                     std::vector<TStationListing>& stations, std::string& Error, int& exitCode);

// An open station. Create, use and destroy it on one thread (the transport's notifications are
// handled on the thread that created it).
class TStation {
public:
    // Opens the station at which.Path and reads its identity (and sector map in bootloader mode).
    static std::unique_ptr<TStation> Open(const TBusSelection& bus, const TStationListing& which,
                                          std::string& Error);
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    device::TDevice& Device() { return *fDevice; }
    usb::THidUsb& USB() { return *fUSB; }
    const TStationListing& Listing() const { return fListing; }
    // The serial number, or the path when the station has none (for messages).
    std::string Name() const;
    // Handles pending transport notifications (a vanished station is closed) and tells whether the
    // station is still open.
    bool Connected();

    // The station was told to restart: waits until it has left the bus (at most a few seconds; a
    // station that stays is reopened anyway) and is back under the same serial number (or path when
    // it has none), reopens it and reads its identity again. False after timeoutMs in all or on a
    // Ctrl-C, with Error set.
    bool WaitForRestart(int timeoutMs, std::string& Error);

private:
    TStation(const TBusSelection& bus, TStationListing listing);
    bool Reopen();

    TBusSelection fBus;
    TStationListing fListing;
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<device::TDevice> fDevice;
};

} // namespace tandrel::tool
