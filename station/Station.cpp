/*
 * Holds a transport and, on top of it, a device object that works through a pointer to that
 * transport, so the device object is made after the transport has opened and destroyed before it
 * is freed. Open builds the pair; WaitForRestart takes it down and has Reopen build it again.
 * Connected and Wait give the transport its chance to handle notifications in between.
 */
#include "station/Station.h"

#include <algorithm>
#include <chrono>

#include "station/OpenFailureText.h"

namespace tandrel::station {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Creates the transport without opening it; Device() must not be used until Open has made the
// device object.
TStation::TStation(const TBusSelection& bus, TStationListing listing)
    : fBus(bus), fListing(std::move(listing)), fUSB(NewStationTransport(bus)) {}

// Can block for one request while the station is open. After a failed Open or restart there is no
// device object, and the request is left out.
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
                                         std::string& Error, usb::HidOpenFailure* failure) {
    // The constructor is private, so make_unique cannot reach it. If the open fails, the
    // destructor runs with a null fDevice.
    std::unique_ptr<TStation> station(new TStation(bus, which));
    usb::HidOpenFailure why;
    const bool opened = station->fUSB->Open(which.Path, why);
    if (failure != nullptr) {
        *failure = why;
    }
    if (!opened) {
        Error = OpenFailureText(which.Path, why);
        return nullptr;
    }
    station->fDevice = std::make_unique<device::TDevice>(station->fUSB.get(), nullptr);
    // Set before the first Update so that the cap already applies to it.
    station->fDevice->SetReceiveTimeOutCap(bus.ReceiveTimeOutCap);
    station->fDevice->Update(false);
    return station;
}

std::string TStation::Name() const {
    return ListingName(fListing);
}

bool TStation::Connected() {
    // Comes first because a vanished station is closed here; otherwise the result would describe
    // the state before.
    fUSB->HandleNotifications();
    return fDevice != nullptr && fUSB->Connected();
}

void TStation::Wait(int ms, const TStopRequest& stop) {
    const bool work = stop.Signal != nullptr ? fUSB->WaitForNotifications(ms, *stop.Signal)
                                             : fUSB->WaitForNotifications(ms);
    if (!work) {
        fUSB->HandleNotifications();
    }
}

bool TStation::Reopen() {
    // A serial number finds the station under a new node; without one the old path is all there is
    // to go by.
    const bool open = fListing.SerialNumber.empty() ? fUSB->Open(fListing.Path)
                                                    : fUSB->OpenWithSerialNumber(fListing.SerialNumber);
    if (!open) {
        return false;
    }
    // A station that was /dev/hidraw3 may now be /dev/hidraw5; Listing() has to show the current
    // node.
    fListing.Path = fUSB->DeviceName();
    fDevice = std::make_unique<device::TDevice>(fUSB.get(), nullptr);
    fDevice->SetReceiveTimeOutCap(fBus.ReceiveTimeOutCap);
    fDevice->Update(false);
    return true;
}

bool TStation::WaitForRestart(int timeoutMs, const TStopRequest& stop, std::string& Error) {
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    // A restarting station drops off the bus first; one that does not is simply opened again.
    const auto leaveBy = std::min(deadline, start + std::chrono::milliseconds(3000));
    while (fUSB->Connected() && Clock::now() < leaveBy && !stop.Requested()) {
        Wait(50, stop);
    }
    // The device object goes before its transport closes. HasDevice() is false from here until
    // Reopen succeeds.
    fDevice.reset();
    fUSB->Close();
    // The deadline is checked after the attempt, so without a stop request at least one reopen is
    // tried, even with a timeout of 0.
    while (!stop.Requested()) {
        if (Reopen()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Retries about every 100 ms, and with 30 ms left waits only those 30.
        Wait(int(std::min<long long>(left, 100)), stop);
    }
    Error = stop.Requested() ? "Abgebrochen: die Zentrale wurde nicht wieder geöffnet."
                             : "Die Zentrale " + Name() + " ist nach dem Neustart nicht innerhalb von " +
                                   std::to_string(timeoutMs / 1000) + " Sekunden zurückgekehrt.";
    return false;
}

} // namespace tandrel::station
