#include "station/Station.h"

#include <algorithm>
#include <chrono>

#include "station/OpenFailureText.h"
#include "station/UntouchedNote.h"
#include "update/StationCheck.h"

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

void TStation::LearnSerialRecord() {
    if (fSerialRecordAsked || fDevice == nullptr || fDevice->Mode() != device::dmProgram ||
        fDevice->FirmwareVersion() < update::kMinimumStationFirmware) {
        return;
    }
    fSerialRecordAsked = true;
    uint32_t serial = 0;
    if (fDevice->VSM_ReadSerialNumber(serial)) {
        fSerialRecord = serial;
    }
}

std::vector<std::string> TStation::SerialsAfterRestart() const {
    std::vector<std::string> serials;
    if (!fListing.SerialNumber.empty()) {
        serials.push_back(fListing.SerialNumber);
    }
    // A station with no USB serial number is found by its path; one with its own keeps it.
    if (fSerialRecord && !serials.empty() && std::to_string(*fSerialRecord) != serials.front()) {
        serials.push_back(std::to_string(*fSerialRecord));
    }
    return serials;
}

bool TStation::Reopen() {
    const std::vector<std::string> serials = SerialsAfterRestart();
    bool open = false;
    if (serials.empty()) {
        open = fUSB->Open(fListing.Path);
    }
    for (const std::string& serial : serials) {
        if (fUSB->OpenWithSerialNumber(serial)) {
            open = true;
            break;
        }
    }
    if (!open) {
        return false;
    }
    const std::string serial = fUSB->SerialNumberStr();
    if (!fListing.SerialNumber.empty() && serial != fListing.SerialNumber) {
        // What the station's serial number names in the user's state follows it.
        MoveUntouchedNote(fListing.SerialNumber, serial);
        fPreviousSerial = fListing.SerialNumber;
        fListing.SerialNumber = serial;
    }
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
    fDevice.reset();
    fUSB->Close();
    while (!stop.Requested()) {
        if (Reopen()) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        Wait(int(std::min<long long>(left, 100)), stop);
    }
    if (stop.Requested()) {
        Error = "Abgebrochen: die Zentrale wurde nicht wieder geöffnet.";
        return false;
    }
    Error = "Die Zentrale " + Name() + " ist nach dem Neustart nicht innerhalb von " +
            std::to_string(timeoutMs / 1000) + " Sekunden zurückgekehrt.";
    const std::vector<std::string> serials = SerialsAfterRestart();
    if (serials.size() > 1) {
        Error += " Gesucht wurde sie unter ihrer USB-Seriennummer " + serials[0] + " und unter " +
                 serials[1] + ", ihrer Seriennummer.";
    }
    return false;
}

} // namespace tandrel::station
