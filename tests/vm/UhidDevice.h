// A HID device served from user space through the kernel's uhid driver (/dev/uhid). The kernel
// builds a real HID device from it: hid-generic binds it and hidraw gives it a /dev/hidrawN node,
// udev sees it come and go, exactly as for a plugged-in USB device, only without a USB parent.
//
// Used by the test programs that run inside the VM test bed (tests/vm), where /dev/uhid exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <linux/uhid.h>

#include "tests/usb/vendor_report_descriptor.h"

namespace tandrel::vmtest {

struct TUhidSetup {
    uint16_t Bus = 3; // BUS_USB: HID_ID "0003:VVVVVVVV:PPPPPPPP", as a USB station shows it
    uint16_t VendorID = 0x16D0;
    uint16_t ProductID = 0x04D3;
    std::string Name = "Vostrum Zentrale"; // HID_NAME; at most 127 bytes
    std::string Phys;                      // HID_PHYS; at most 63 bytes
    std::string Uniq;                      // HID_UNIQ (serial number); at most 63 bytes
    std::vector<uint8_t> ReportDescriptor = testbed::VendorReportDescriptor(); // the station's layout
};

class TUhidDevice {
public:
    // Opens /dev/uhid. Null (with the reason in error) when it cannot be opened.
    static std::unique_ptr<TUhidDevice> Open(std::string& error);
    ~TUhidDevice(); // destroys the device if it exists, then closes /dev/uhid
    TUhidDevice(const TUhidDevice&) = delete;
    TUhidDevice& operator=(const TUhidDevice&) = delete;

    // Readable when an event from the kernel waits (ReadEvent).
    int Fd() const { return fFd; }

    // Plugs the device in (UHID_CREATE2). The kernel adds it asynchronously: the hidraw node
    // appears after UHID_START. False when the setup does not fit or the kernel refuses it.
    bool Create(const TUhidSetup& setup, std::string& error);
    // Unplugs it (UHID_DESTROY); the kernel removes the HID device and its node before the call
    // returns. Harmless when none exists.
    void Destroy();
    bool Exists() const { return fExists; }

    // One event of the kernel, without waiting; empty when none waits or the read failed.
    std::optional<uhid_event> ReadEvent();
    // Sends one input report exactly as given (UHID_INPUT2): for unnumbered reports no ID byte.
    bool SendInput(std::span<const uint8_t> report);
    // Answers a UHID_GET_REPORT or UHID_SET_REPORT request with an I/O error, so that the host's
    // request ends at once instead of after the kernel's time-out. Other events: nothing.
    void RefuseReportRequest(const uhid_event& request);

private:
    explicit TUhidDevice(int fd) : fFd(fd) {}
    bool Write(const uhid_event& event);
    int fFd;
    bool fExists = false;
};

// The data of an output event: the bytes the host wrote to the node, report-ID byte first.
std::span<const uint8_t> OutputData(const uhid_event& event);

} // namespace tandrel::vmtest
