// Finding and choosing stations: every station on hidraw and on the virtual HID bus, each briefly
// opened for its identity, and the choice among them by device path or serial number (exactly one
// when none is named). Also the wizard's search on its own transport component.
//
// Threads: every function here may run on any thread, a worker as well as a face's main thread. The
// listing creates, uses and destroys its transport on the calling thread; SearchStation works on a
// component that the caller owns (its notifications stay with the thread that created it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "product/Station.h"
#include "station/StopRequest.h"
#include "usb/USB.h"

namespace tandrel::station {

using product::kStationProductID;
using product::kStationVendorID;

// Where stations are looked for.
struct TBusSelection {
    std::string BusDirectory; // virtual HID bus; empty: the per-user default
    bool UseHidraw = true;
    bool UseVirtualBus = true;
    // Caps every receive time-out of the station objects (tests of missing replies; 0 = none).
    uint32_t ReceiveTimeOutCap = 0;
};

usb::TUsbOptions MakeUsbOptions(const TBusSelection& bus);
// A transport component for stations (their vendor and product ID) on the chosen buses.
std::unique_ptr<usb::THidUsb> NewStationTransport(const TBusSelection& bus);

// One station as a listing shows it: the USB strings and what its device-info reply says.
struct TStationListing {
    std::string Path;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
    bool Opened = false; // the device could be opened (otherwise only Path and the strings the bus
                         // knows without opening it: on hidraw udev's, elsewhere none)
    // Why it could not be opened (None when it was): no access, held by another program, gone meanwhile.
    usb::HidOpenError OpenError = usb::HidOpenError::None;
    int OpenSystemCode = 0; // the platform's code behind it (errno, GetLastError()); 0 when none
    usb::HidBackendKind Backend = usb::HidBackendKind::Platform; // the platform's devices or the virtual bus
    bool Answered = false; // the device-info reply came (otherwise the fields below are 0)
    device::TDeviceMode Mode = device::dmUnknown;
    bool FirmwareValid = false;
    uint32_t BootloaderVersion = 0;
    uint32_t FirmwareVersion = 0;
};

// The serial number, or the path when the station has none (for messages).
std::string ListingName(const TStationListing& listing);

// Every station present, hidraw ones first, each opened briefly to read its identity. A device that
// cannot be opened is listed with its path, the strings the bus has for it, and the reason (OpenError).
std::vector<TStationListing> ListStations(const TBusSelection& bus);

// "program", "bootloader" or "unknown": the mode's name in JSON and on the command line.
const char* ModeName(device::TDeviceMode mode);
// The mode in a German text: "Firmware", "Bootloader" or "unbekannt" (a table's cell), and as the
// end of "Die Zentrale läuft ...": "mit ihrer Firmware", "in ihrem Bootloader", "in einem unbekannten
// Modus".
const char* ModeText(device::TDeviceMode mode);
const char* ModePhrase(device::TDeviceMode mode);

// Why a choice of stations failed.
enum class TSelectionFailure {
    None,
    NoStation,  // nothing is plugged in
    NotFound,   // a selector matches no station (it may simply not be plugged in)
    Several,    // several stations and no selector
    Ambiguous,  // a selector matches several stations
    NamedTwice, // two selectors name the same station
};

struct TSelection {
    TSelectionFailure Failure = TSelectionFailure::None;
    std::string Text; // why, listing what is present (German, UTF-8); empty on success
    std::vector<TStationListing> Stations;
    bool Ok() const { return Failure == TSelectionFailure::None; }
};

// The stations the selectors name (each a device path or a serial number; every selector must match
// exactly one station), or without selectors the only station present.
TSelection SelectStations(const TBusSelection& bus, const std::vector<std::string>& selectors);

// The wizard's station search on its own component: walks the matching interfaces, pauses before
// each, opens each and counts those that open (an already connected component answers every open
// with true, so a second station counts too; one that another program holds does not open and counts
// as not found). One station: the component is connected to it; otherwise it is closed, so that the
// search holds no station longer than its own query. The pause is the caller's (a real sleep, or a
// recording one in tests); a stop request ends the walk early and counts nothing further. Call it on any one
// thread at a time; the component's notifications still belong to the thread that created it.
enum class TSearchVerdict { NoStation, SeveralStations, OneStation, Stopped };
TSearchVerdict SearchStation(usb::TUSB& usb, const std::function<void(uint32_t)>& pause,
                             const TStopRequest& stop = {});

} // namespace tandrel::station
