// A HID device presented to the kernel through /dev/uhid: the user-space side of the uhid event
// protocol on one open descriptor. Plug() creates the kernel's HID device (UHID_CREATE2), Unplug()
// destroys it again (UHID_DESTROY); the same descriptor may create a device again afterwards. While a
// device exists, SendInputReport() hands input reports to the kernel (UHID_INPUT2) and the device's own
// thread passes the kernel's output reports (UHID_OUTPUT, and SET_REPORT of an output report) to the
// owner. Requests the device has no answer for (GET_REPORT, SET_REPORT of a feature report) are
// refused with EIO at once, so that nobody in the kernel waits for them.
//
// The descriptor is anything that carries whole uhid events per read and write: /dev/uhid itself, or
// in tests one end of a SOCK_SEQPACKET socket pair whose other end plays the kernel. Events shorter than
// struct uhid_event are taken as if filled with zeros, as the kernel does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "product/Station.h"
#include "usb/Signal.h"

struct uhid_event;

namespace tandrel::sim {

struct TUhidDeviceConfig {
    std::string Name;    // HID_NAME; at most 127 bytes (cut)
    std::string Phys;    // at most 63 bytes
    std::string Uniq;    // HID_UNIQ, the serial number; at most 63 bytes
    uint16_t Bus = 0x03; // BUS_USB
    uint32_t VendorID = product::kStationVendorID;
    uint32_t ProductID = product::kStationProductID;
    uint32_t Version = 0x0100;
    uint32_t Country = 0;
    std::vector<uint8_t> ReportDescriptor; // 1..4096 bytes
};

class TUhidDevice {
public:
    // An output report as the kernel passed it (for an unnumbered report: with the report-ID byte 0 when
    // the writer put one in front, as hidraw does). On the device's thread.
    using TOutputHandler = std::function<void(std::span<const uint8_t> report)>;
    // The kernel's UHID_OPEN (true: a reader opened the device's node) and UHID_CLOSE (false, the last
    // one closed it). On the device's thread.
    using TOpenHandler = std::function<void(bool open)>;
    // The descriptor reports end-of-file or an error: the kernel side is gone. Once, on the device's
    // thread, which then ends.
    using TGoneHandler = std::function<void()>;

    // Takes over the descriptor (closed by the destructor, also on failure) and starts the device's
    // thread. Null when the descriptor is invalid or cannot be made non-blocking.
    static std::unique_ptr<TUhidDevice> Create(int fd, TOutputHandler onOutput, TOpenHandler onOpen = {},
                                               TGoneHandler onGone = {});
    // Ends the thread, destroys the kernel's device if it exists, closes the descriptor. Not from the
    // handlers.
    ~TUhidDevice();
    TUhidDevice(const TUhidDevice&) = delete;
    TUhidDevice& operator=(const TUhidDevice&) = delete;

    // UHID_CREATE2. False (errno-style code in Error) when a device exists already, the descriptor is
    // empty or too long, or the kernel refuses the event.
    bool Plug(const TUhidDeviceConfig& config, int* error = nullptr);
    // UHID_DESTROY. False when no device exists or the kernel refuses it.
    bool Unplug();
    bool Plugged() const { return fPlugged.load(); }
    // UHID_INPUT2 with the report's bytes as given (without a report-ID byte for an unnumbered report).
    // False without a device, for an empty or over-long report, or when the write fails.
    bool SendInputReport(std::span<const uint8_t> report);

    // Counts for inspection: output reports passed on, kernel requests refused, events ignored as
    // malformed or unknown.
    uint64_t OutputReports() const { return fOutputReports.load(); }
    uint64_t RefusedRequests() const { return fRefusedRequests.load(); }
    uint64_t IgnoredEvents() const { return fIgnoredEvents.load(); }

private:
    TUhidDevice(int fd, TOutputHandler onOutput, TOpenHandler onOpen, TGoneHandler onGone);
    void Run();
    void HandleEvent(const uhid_event& event, size_t received);
    // Writes one event whole; waits at most a second for room (and not once stopping).
    bool WriteEvent(const void* event, size_t size, int* error = nullptr);

    int fFd;
    TOutputHandler fOnOutput;
    TOpenHandler fOnOpen;
    TGoneHandler fOnGone;
    std::mutex fWriteLock; // one event at a time, and fPlugged with it
    std::atomic<bool> fPlugged{false};
    std::atomic<uint64_t> fOutputReports{0};
    std::atomic<uint64_t> fRefusedRequests{0};
    std::atomic<uint64_t> fIgnoredEvents{0};
    usb::TSignal fStop{usb::TSignal::Latched};
    std::thread fThread; // last: started after everything it uses
};

} // namespace tandrel::sim
