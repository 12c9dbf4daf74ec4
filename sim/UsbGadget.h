// A USB HID device made by this machine's own USB device controller: a gadget built in configfs from
// the kernel's composite framework (libcomposite) with one HID function (usb_f_hid), bound to a UDC
// (on a test machine dummy_hcd, whose host side is this machine's own USB bus). The host side then
// sees a real USB device driven by usbhid: a USB parent with its strings, interrupt endpoints, USB
// time-outs. The function's side of the reports is the character device /dev/hidgN: a read takes one
// output report of the host, a write hands one input report to the host.
//
// Unbind() detaches the gadget from its UDC (for the host the device is unplugged), Bind() attaches
// it again (plugged in anew, enumerated under the same strings). The destructor unbinds and removes
// the configfs tree.
//
// Output reports reach the owner on the gadget's reader thread. SetTakingReports(false) stops that
// thread from reading: the function's few receive buffers fill and the host's writes then wait in
// the kernel until its USB time-out, as with a station whose firmware has stopped serving USB.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "product/Station.h"
#include "usb/Signal.h"

namespace tandrel::sim {

struct TUsbGadgetConfig {
    // The directory under usb_gadget; empty: made from the process id and a counter.
    std::string Name;
    uint16_t VendorID = product::kStationVendorID;
    uint16_t ProductID = product::kStationProductID;
    uint16_t DeviceVersion = 0x0100; // bcdDevice
    std::string Manufacturer;        // string descriptors (language 0x0409), UTF-8
    std::string Product;
    std::string SerialNumber;
    std::vector<uint8_t> ReportDescriptor; // 1..4096 bytes
    // Bytes of the largest report, counting a report-ID byte if the reports are numbered: the
    // interrupt endpoints' packet size and the largest write the function takes.
    uint16_t ReportLength = 64;
    // The UDC to bind to; empty: the first in /sys/class/udc that takes the gadget.
    std::string Udc;
    // The fault: after this many output reports the reader takes no more (SetTakingReports(false)).
    std::optional<uint64_t> StopTakingAfter;
    // Where configfs and the UDC class are (tests point them elsewhere).
    std::string ConfigfsRoot = "/sys/kernel/config";
    std::string UdcClassDirectory = "/sys/class/udc";
    std::string DevDirectory = "/dev";
};

// Why a gadget could not be made or bound.
enum class TGadgetError {
    None,
    NoConfigfs,    // configfs is not mounted, or its usb_gadget directory is missing (no libcomposite)
    NoHidFunction, // the kernel cannot make a HID function (usb_f_hid missing)
    NoUdc,         // no USB device controller, or none free
    NoPermission,  // configfs or the function's device refused this user (root is needed)
    BadConfig,     // empty or over-long report descriptor, report length 0
    Failed,        // anything else; the message says what
};

class TUsbGadget {
public:
    // An output report as the host wrote it (for unnumbered reports without a report-ID byte). On the
    // reader thread.
    using TOutputHandler = std::function<void(std::span<const uint8_t> report)>;

    // Builds the configfs tree, binds it and opens the function's device. Null on failure, with the
    // reason and a one-line message naming the path and the cause.
    static std::unique_ptr<TUsbGadget> Create(const TUsbGadgetConfig& config, TOutputHandler onOutput,
                                              TGadgetError& error, std::string& message);
    // Unbinds, removes the configfs tree.
    ~TUsbGadget();
    TUsbGadget(const TUsbGadget&) = delete;
    TUsbGadget& operator=(const TUsbGadget&) = delete;

    // Attaches the gadget to its UDC and opens /dev/hidgN again; true when bound (also when it was).
    bool Bind(std::string* message = nullptr);
    // Detaches it (ends the reader thread first); harmless when unbound.
    void Unbind();
    bool Bound() const { return fBound.load(); }

    // Hands one input report to the host (as the report goes on the wire: with its report-ID byte
    // for numbered reports). Waits up to timeoutMs while the function still holds the previous one
    // (the host polls the endpoint only while one of its programs has the device open); false when
    // that time passes, when unbound, or the write fails. Unbind ends the wait at once.
    bool SendInputReport(std::span<const uint8_t> report, int timeoutMs);
    // Waits up to timeoutMs until the host has taken the last input report (before an unbind that
    // must not swallow it); true when it has, or when nothing is waiting.
    bool WaitSent(int timeoutMs);

    // The fault: with false the reader thread takes no more output reports until true again.
    void SetTakingReports(bool taking);

    const std::string& Udc() const { return fUdc; }
    const std::string& DevNode() const { return fDevNode; }
    const std::string& Directory() const { return fDirectory; }
    uint64_t OutputReports() const { return fOutputReports.load(); }

private:
    TUsbGadget() = default;
    bool Build(const TUsbGadgetConfig& config, TGadgetError& error, std::string& message);
    bool BindTo(const std::string& udc, int& error);
    bool OpenFunction(std::string& message);
    void RemoveTree();
    void Run(int fd);

    TOutputHandler fOnOutput;
    std::string fDirectory; // the gadget's configfs directory
    std::string fUdcClass;
    std::string fDevDirectory;
    std::string fUdc;
    std::string fDevNode;
    std::vector<std::string> fMade; // directories and links made, in order (removed in reverse)
    uint16_t fReportLength = 64;
    std::optional<uint64_t> fStopTakingAfter;

    std::mutex fBindLock;  // Bind, Unbind and the descriptor with them
    std::mutex fWriteLock; // one input report at a time
    int fFd = -1;
    std::atomic<bool> fBound{false};
    std::atomic<bool> fTaking{true};
    std::atomic<uint64_t> fOutputReports{0};
    usb::TSignal fUnbinding{usb::TSignal::Latched}; // ends the reader and a waiting SendInputReport
    usb::TSignal fTakingChanged;                    // SetTakingReports
    std::thread fReader;
};

} // namespace tandrel::sim
