// An open station: its transport with a station object over it, and finding it again after it
// restarted (a reset or started station leaves the bus and comes back, possibly under another hidraw
// node).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "station/StationFinder.h"
#include "station/StopRequest.h"
#include "usb/USB.h"

namespace tandrel::station {

// Create, use and destroy it on one thread (the transport's notifications are handled on the thread
// that created it); any thread will do, one station per thread.
class TStation {
public:
    // Opens the station at which.Path and reads its identity (and sector map in bootloader mode).
    // Null with Error set when it cannot be opened, and the transport's reason with the platform's
    // code in *failure if given.
    static std::unique_ptr<TStation> Open(const TBusSelection& bus, const TStationListing& which,
                                          std::string& Error, usb::HidOpenFailure* failure = nullptr);
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    device::TDevice& Device() { return *fDevice; }
    // False after a wait across a restart that did not find the station again (no Device() then).
    bool HasDevice() const { return fDevice != nullptr; }
    usb::THidUsb& USB() { return *fUSB; }
    const TStationListing& Listing() const { return fListing; }
    // The serial number, or the path when the station has none (for messages).
    std::string Name() const;
    // Handles pending transport notifications (a vanished station is closed) and tells whether the
    // station is still open (false without a device object).
    bool Connected();

    // The station's serial number record, read from a running station whose firmware knows the
    // configuration commands, once per station object (nothing otherwise). Call it before telling the
    // station to restart: a station may take the record as its USB serial number when it starts, so
    // after a 'serial --set' it comes back under another one.
    void LearnSerialRecord();
    // The record as this program has just written it.
    void SetSerialRecord(uint32_t serial) {
        fSerialRecord = serial;
        fSerialRecordAsked = true;
    }
    // Whether the USB serial number is the record's number: such a station takes a changed record as
    // its USB serial number at its next start.
    bool UsbSerialFollowsRecord(uint32_t record) const {
        return !fListing.SerialNumber.empty() && fListing.SerialNumber == std::to_string(record);
    }

    // The station was told to restart: waits until it has left the bus (at most a few seconds; a
    // station that stays is reopened anyway) and is back under its USB serial number, or under its
    // serial number record when it has taken that one (or by path when it has no serial number),
    // reopens it and reads its identity again. The way-back note follows a changed USB serial number.
    // False after timeoutMs in all or on a stop request, with Error set.
    bool WaitForRestart(int timeoutMs, const TStopRequest& stop, std::string& Error);
    // The USB serial number before the last restart when the station came back under another one;
    // empty otherwise.
    const std::string& PreviousSerialNumber() const { return fPreviousSerial; }

private:
    TStation(const TBusSelection& bus, TStationListing listing);
    bool Reopen();
    // The USB serial numbers the station may come back under, the one it had first.
    std::vector<std::string> SerialsAfterRestart() const;
    // Waits up to ms for the transport's notifications or the stop, then handles what is pending.
    void Wait(int ms, const TStopRequest& stop);

    TBusSelection fBus;
    TStationListing fListing;
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<device::TDevice> fDevice;
    std::optional<uint32_t> fSerialRecord;
    bool fSerialRecordAsked = false;
    std::string fPreviousSerial;
};

} // namespace tandrel::station
