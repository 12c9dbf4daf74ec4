// A test bed that puts emulated hidraw devices behind /dev/hidrawN with umockdev, so that the
// real hidraw backend (libudev enumeration and monitor, open, ioctl, read, write, poll) runs
// against a device model written in the test.
//
// Each device is the chain USB device -> USB interface -> HID device -> hidraw node, as the
// kernel builds it. The node is a packet pipe, so one read is one input report and poll works;
// the bed's write handler gives every output report to the device model, and the model's input
// reports go into the pipe.
//
// The program must run under umockdev's preload library: call RunUnderUmockdevPreload first in
// main (or link tandrel_umockdev_bed_main, a GoogleTest main that does so). Destroy every
// connection to an emulated node before the bed itself.
//
//     tandrel::testbed::UmockdevBed bed;
//     auto* node = bed.Add({}, [](std::span<const uint8_t> out) { return Replies(out); });
//     // node->DevNode() == "/dev/hidraw0"; THidUsb (UseHidraw) finds and opens it.
//
// Each read and write of an emulated node passes umockdev's worker thread: reckon with about a
// millisecond per report. tests/usb/umockdev_sim.h puts the simulated station behind a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tests/usb/vendor_report_descriptor.h"

namespace tandrel::testbed {

// Re-executes the program under libumockdev-preload unless it already runs there, keeping the
// arguments and the environment (a sanitizer runtime stays first in the preload list). Returns
// true when running under the preload library; false (with a message on stderr) when the
// re-execution failed.
bool RunUnderUmockdevPreload(int argc, char** argv);

using Report = std::vector<uint8_t>;

// The device's behaviour: one output report, as the host wrote it (report-ID byte first, 0 for
// a device with unnumbered reports), to the input reports it answers, each report-ID byte first.
// Runs on the bed's worker thread; must not block for long.
using DeviceModel = std::function<std::vector<Report>(std::span<const uint8_t> outputReport)>;

struct HidrawDeviceSetup {
    uint16_t VendorID = 0x16D0;
    uint16_t ProductID = 0x04D3;
    std::string Manufacturer = "Vostrum";
    std::string Product = "Vostrum Zentrale";
    std::string SerialNumber = "VS000001";
    // false: no USB parent, the HID device sits on a virtual bus and carries the strings only as
    // HID_NAME (product) and HID_UNIQ (serial number), as a Bluetooth or uhid device does.
    bool UsbParent = true;
    // The bus of HID_ID; 0: 3 (USB) with a USB parent, 5 (Bluetooth) without. A uhid device has bus
    // 3 and no USB parent.
    uint16_t Bus = 0;
    std::vector<uint8_t> ReportDescriptor = VendorReportDescriptor();
};

class UmockdevBed;

// One emulated device. Owned by its bed; all members are safe to call from any thread.
class EmulatedHidraw {
public:
    ~EmulatedHidraw();
    EmulatedHidraw(const EmulatedHidraw&) = delete;
    EmulatedHidraw& operator=(const EmulatedHidraw&) = delete;

    // "/dev/hidrawN" of the present node (the last one after an unplug).
    std::string DevNode() const;
    bool Plugged() const;
    void SetModel(DeviceModel model);

    // Queues an input report (report-ID byte first) as if the device had sent it. False when
    // unplugged, empty, too long, or the node's queue of 64 reports is full (the kernel drops
    // such a report too; counted in DroppedInputReports).
    bool InjectInputReport(std::span<const uint8_t> report);

    // Unplug: from now on reads of open handles fail with EIO (and poll reports them readable),
    // writes with ENODEV; udev sends "remove" for the chain, then it leaves sysfs and /dev.
    void Unplug();
    // Plugs the device in again under a new node number (udev "add"). False if the bed failed.
    bool Plug();

    // Every output report the host wrote while plugged, oldest first.
    std::vector<Report> OutputReports() const;
    size_t DroppedInputReports() const;

    struct State; // shared with the bed's handlers, which may outlive this object briefly

private:
    friend class UmockdevBed;
    EmulatedHidraw(UmockdevBed& bed, const HidrawDeviceSetup& setup, DeviceModel model);
    bool PlugLocked();
    bool PlugUsbLocked(std::string& node); // the VM bed's USB devices
    UmockdevBed& fBed;
    std::shared_ptr<State> fState;
    mutable std::mutex fPlugMutex; // serialises Plug and Unplug
};

// Where the nodes of a bed come from. This bed emulates the whole chain in user space; the same
// interface is also served by the kernel's own drivers (tests/vm/uhid_bed.cpp, inside the VM test
// bed), whose devices have no USB parent and whose nodes behave as the kernel's do in every detail:
// a report descriptor the kernel cannot parse gets no node, and every hidraw request is answered.
struct BedTraits {
    bool UsbParent = true;      // a device can sit below a USB device that carries its strings
    bool KernelDrivers = false; // the nodes are the kernel's (hid, uhid, hid-generic, hidraw)
};

class UmockdevBed {
public:
    UmockdevBed();
    ~UmockdevBed();
    UmockdevBed(const UmockdevBed&) = delete;
    UmockdevBed& operator=(const UmockdevBed&) = delete;

    static BedTraits Traits();

    // False when umockdev could not make a test bed (not running under the preload library).
    bool Ok() const;

    // Adds and plugs a device; the first gets /dev/hidraw0, the next /dev/hidraw1, ... (node
    // numbers are not reused within one bed). Null on failure.
    EmulatedHidraw* Add(const HidrawDeviceSetup& setup, DeviceModel model = {});

private:
    friend class EmulatedHidraw;
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

} // namespace tandrel::testbed
