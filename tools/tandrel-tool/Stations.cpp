/*
 * Enumerates stations over a transport, matches them against the selectors given, and keeps a
 * chosen one open across a restart. Listing opens the devices one after another on a single
 * transport, while an opened TStation has a transport of its own with a device object on top. That
 * device object works through a raw pointer to the transport, so it is destroyed before the
 * transport is closed or freed, and built anew after a successful reopening.
 */
#include "tools/tandrel-tool/Stations.h"

#include <chrono>

#include "tools/tandrel-tool/ExitCodes.h"
#include "tools/tandrel-tool/Interrupt.h"

namespace tandrel::tool {

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<usb::THidUsb> NewTransport(const TBusSelection& bus) {
    auto usb = std::make_unique<usb::THidUsb>(MakeUsbOptions(bus));
    usb->SetVendorID(kStationVendorID);
    usb->SetProductID(kStationProductID);
    return usb;
}

// Indexes run from 0 until GetDeviceList reports false. The complete list is copied before
// ListStations opens anything, so opening and closing devices does not disturb the enumeration.
std::vector<std::string> Paths(usb::THidUsb& usb) {
    std::vector<std::string> paths;
    int index = 0;
    std::string name;
    while (usb.GetDeviceList(index, name)) {
        paths.push_back(name);
        ++index;
    }
    return paths;
}

// Needs usb to be open already. The device object is a local, so it is gone before ListStations
// closes the transport it points to.
void ReadIdentity(usb::THidUsb& usb, const TBusSelection& bus, TStationListing& listing) {
    listing.Manufacturer = usb.ManufacturerStr();
    listing.Product = usb.ProductStr();
    listing.SerialNumber = usb.SerialNumberStr();
    device::TDevice station(&usb, nullptr);
    station.SetReceiveTimeOutCap(bus.ReceiveTimeOutCap);
    station.Update(true);
    listing.Mode = station.Mode();
    listing.FirmwareValid = station.FirmwareValid();
    listing.BootloaderVersion = station.BootloaderVersion();
    listing.FirmwareVersion = station.FirmwareVersion();
    // A mode still unknown after the update is taken to mean that no reply came.
    listing.Answered = station.Mode() != device::dmUnknown;
}

std::string Describe(const std::vector<TStationListing>& stations) {
    std::string text;
    for (const auto& s : stations) {
        text += "\n  " + s.Path;
        if (!s.SerialNumber.empty()) {
            text += " (Seriennummer " + s.SerialNumber + ")";
        }
    }
    return text;
}

// Waits up to ms for the transport's notifications or a Ctrl-C, then handles what is pending.
void Wait(usb::THidUsb& usb, int ms) {
    // How the wait ended is not passed on, so callers check the connection, the clock and
    // Interrupted() themselves after each call.
    if (!usb.WaitForNotifications(ms, InterruptSignal())) {
        usb.HandleNotifications();
    }
}

} // namespace

usb::TUsbOptions MakeUsbOptions(const TBusSelection& bus) {
    usb::TUsbOptions options;
    options.UseHidraw = bus.UseHidraw;
    options.UseVirtualBus = bus.UseVirtualBus;
    options.VirtualBusDirectory = bus.BusDirectory;
    return options;
}

const char* ModeName(device::TDeviceMode mode) {
    switch (mode) {
    case device::dmProgram:
        return "program";
    case device::dmBootLoader:
        return "bootloader";
    case device::dmUnknown:
        break;
    }
    return "unknown";
}

std::vector<TStationListing> ListStations(const TBusSelection& bus) {
    auto usb = NewTransport(bus);
    std::vector<TStationListing> stations;
    for (const std::string& path : Paths(*usb)) {
        TStationListing listing;
        listing.Path = path;
        if (usb->Open(path)) {
            ReadIdentity(*usb, bus, listing);
            usb->Close();
        }
        stations.push_back(std::move(listing));
    }
    return stations;
}

bool ResolveStations(const TBusSelection& bus, const std::vector<std::string>& selectors,
                     std::vector<TStationListing>& stations, std::string& Error, int& exitCode) {
    stations.clear();
    const std::vector<TStationListing> present = ListStations(bus);
    if (present.empty()) {
        Error = "Es wurde keine Station gefunden.";
        exitCode = kExitFailed;
        return false;
    }
    if (selectors.empty()) {
        if (present.size() > 1) {
            Error = "Es sind mehrere Stationen angeschlossen; bitte mit --station eine auswählen:" +
                    Describe(present);
            exitCode = kExitUsage;
            return false;
        }
        stations = present;
        return true;
    }
    // Results keep the order of the selectors. When a later selector fails, stations still holds
    // those matched before it, so callers go by the return value.
    for (const std::string& selector : selectors) {
        const TStationListing* match = nullptr;
        int matches = 0;
        for (const auto& s : present) {
            // A station matching by both path and serial number counts once. The emptiness check
            // keeps an empty selector from matching stations without a serial number. Two stations
            // sharing a serial number give matches == 2, and then only a path can tell them apart.
            if (s.Path == selector || (!s.SerialNumber.empty() && s.SerialNumber == selector)) {
                match = &s;
                ++matches;
            }
        }
        if (matches != 1) {
            Error = (matches == 0 ? "Keine Station passt zu '" : "Mehrere Stationen passen zu '") + selector +
                    "'. Angeschlossen sind:" + Describe(present);
            exitCode = matches == 0 ? kExitFailed : kExitUsage;
            return false;
        }
        // Compared by path, so naming one station first by its path and then by its serial number
        // is caught as well.
        for (const auto& chosen : stations) {
            if (chosen.Path == match->Path) {
                Error = "Die Station " + selector + " wurde mehrfach angegeben.";
                exitCode = kExitUsage;
                return false;
            }
        }
        stations.push_back(*match);
    }
    return true;
}

// fDevice stays null until Open has opened the transport, and the destructor relies on that when
// opening fails.
TStation::TStation(const TBusSelection& bus, TStationListing listing)
    : fBus(bus), fListing(std::move(listing)), fUSB(NewTransport(bus)) {}

TStation::~TStation() {
    // Commands that expect no answer (the auto-inform flags, the configuration records) are only
    // queued, and closing the transport drops what is still queued: one answered request first makes
    // sure that everything before it has reached the station.
    if (fDevice != nullptr && fUSB->Connected()) {
        fDevice->Update(true);
    }
    // The station object uses the transport: it goes first.
    fDevice.reset();
    fUSB.reset();
}

std::unique_ptr<TStation> TStation::Open(const TBusSelection& bus, const TStationListing& which,
                                         std::string& Error) {
    std::unique_ptr<TStation> station(new TStation(bus, which));
    if (!station->fUSB->Open(which.Path)) {
        Error = "Die Station " + which.Path + " konnte nicht geöffnet werden.";
        return nullptr;
    }
    station->fDevice = std::make_unique<device::TDevice>(station->fUSB.get(), nullptr);
    station->fDevice->SetReceiveTimeOutCap(bus.ReceiveTimeOutCap);
    station->fDevice->Update(false);
    return station;
}

std::string TStation::Name() const {
    return fListing.SerialNumber.empty() ? fListing.Path : fListing.SerialNumber;
}

bool TStation::Connected() {
    fUSB->HandleNotifications();
    return fUSB->Connected();
}

bool TStation::Reopen() {
    const bool open = fListing.SerialNumber.empty() ? fUSB->Open(fListing.Path)
                                                    : fUSB->OpenWithSerialNumber(fListing.SerialNumber);
    if (!open) {
        return false;
    }
    // After opening by serial number the node may be another one. Only the path is refreshed: the
    // mode and versions in fListing remain those from before the restart, and current ones come
    // from Device().
    fListing.Path = fUSB->DeviceName();
    fDevice = std::make_unique<device::TDevice>(fUSB.get(), nullptr);
    fDevice->SetReceiveTimeOutCap(fBus.ReceiveTimeOutCap);
    fDevice->Update(false);
    return true;
}

bool TStation::WaitForRestart(int timeoutMs, std::string& Error) {
    // With timeoutMs 10000, up to 3000 ms go to waiting for the station to leave and the rest to
    // its return; with 1000, both share the same 1000 ms deadline.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    // A restarting station drops off the bus first; one that does not is simply opened again.
    const auto leaveBy = std::min(deadline, start + std::chrono::milliseconds(3000));
    while (fUSB->Connected() && Clock::now() < leaveBy && !Interrupted()) {
        Wait(*fUSB, 50);
    }
    // References obtained from Device() end here. If the restart fails, fDevice stays null, so
    // Device() must not be called afterwards.
    fDevice.reset();
    fUSB->Close();
    while (!Interrupted()) {
        // Tried before the clock is looked at, so without a Ctrl-C at least one attempt is made
        // even when the deadline has already passed.
        if (Reopen()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // The pause asked for is at most 100 ms and no longer than the time left: with 250 ms left
        // it is 100, with 40 left it is 40.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        Wait(*fUSB, int(std::min<long long>(left, 100)));
    }
    Error = Interrupted() ? "Abgebrochen: die Station wurde nicht wieder geöffnet."
                          : "Die Station " + Name() + " ist nach dem Neustart nicht innerhalb von " +
                                std::to_string(timeoutMs / 1000) + " Sekunden zurückgekehrt.";
    return false;
}

} // namespace tandrel::tool
