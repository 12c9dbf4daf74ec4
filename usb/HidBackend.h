// The platform HID layer under the transport: one small interface, one implementation per backend.
//
// Two backends are compiled into every program: Linux hidraw (libudev) and the virtual HID bus
// (Unix-domain SOCK_SEQPACKET sockets in a per-user directory). The transport (THidUsb) sees only
// this header; it never includes libudev or socket code itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tandrel::usb {

// One present HID interface as a backend lists it.
struct HidDeviceInfo {
    std::string Path; // device path: "/dev/hidrawN" or the socket's full path on the virtual bus
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    std::string Manufacturer; // UTF-8, may be empty
    std::string Product;
    std::string SerialNumber;
};

enum class HidIoResult {
    Ok,         // one whole report moved
    WouldBlock, // nothing to read / cannot write now; poll PollFd() and retry
    Gone,       // the device vanished (unplugged, end-of-file on the socket)
    Error,      // any other failure of this report
};

// An open device. All reports go through one connection: the virtual bus serves a single
// connection per device, so the transport's control, input and output handles share it.
// ReadReport and WriteReport may be called from two different threads at once.
class IHidConnection {
public:
    virtual ~IHidConnection() = default;

    // Readable when an input report is waiting or the device is gone. Owned by the connection.
    virtual int PollFd() const = 0;

    // Largest input and output report of the device, counting the report-ID byte; 0 if unknown.
    virtual uint16_t InputReportByteLength() const = 0;
    virtual uint16_t OutputReportByteLength() const = 0;

    // Device strings (UTF-8); empty when the device has none or they cannot be read.
    virtual std::string ManufacturerString() const = 0;
    virtual std::string ProductString() const = 0;
    virtual std::string SerialNumberString() const = 0;

    // Reads one input report without blocking. The report-ID byte comes first (0 for devices with
    // unnumbered reports), whatever the backend's own framing. length receives the report's size,
    // never more than buffer.size(); a longer report is cut to the buffer.
    virtual HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) = 0;

    // Writes one output report exactly as given (report-ID byte first). May block briefly.
    virtual HidIoResult WriteReport(std::span<const uint8_t> report) = 0;
};

// A change of the set of present devices, as a monitor reports it.
struct HidChange {
    enum class Kind { Arrival, Removal };
    Kind What = Kind::Arrival;
    std::string Path;
};

// Hot-plug monitor of one backend. PollFd() becomes readable when Drain() has something.
class IHidMonitor {
public:
    virtual ~IHidMonitor() = default;
    virtual int PollFd() const = 0;
    // Takes every change seen since the last call, oldest first. Never blocks.
    virtual std::vector<HidChange> Drain() = 0;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // Present interfaces, in the backend's stable order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // True when the path is one this backend opens.
    virtual bool OwnsPath(const std::string& path) const = 0;
    // Opens the device; null on failure (no such device, no access, refused, bad hello, ...).
    virtual std::unique_ptr<IHidConnection> Open(const std::string& path) = 0;
    // A hot-plug monitor; null when the backend cannot watch (e.g. no udev).
    virtual std::unique_ptr<IHidMonitor> CreateMonitor() = 0;
};

// The backends. Each factory always returns an object; one that cannot work lists no device.
std::unique_ptr<IHidBackend> CreateHidrawBackend();
// busDirectory empty: the per-user default (/run/user/<uid>/tandrel-vhid, else /tmp/tandrel-vhid-<uid>).
std::unique_ptr<IHidBackend> CreateVirtualBusBackend(const std::string& busDirectory = {});

// The per-user default directory of the virtual HID bus (computed from getuid(), no environment).
std::string DefaultVirtualBusDirectory();

} // namespace tandrel::usb
