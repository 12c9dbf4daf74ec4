// The platform HID layer under the transport: one small interface, one implementation per backend.
//
// Two backends are compiled into every program: the platform's HID devices (Linux hidraw with
// libudev, or Windows HID.dll with SetupAPI) and the virtual HID bus (Unix-domain SOCK_SEQPACKET
// sockets in a per-user directory on Linux, message-mode named pipes on Windows). The transport
// (THidUsb) sees only this header; it never includes udev, socket or Win32 code itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "usb/Signal.h"

namespace tandrel::usb {

// One present HID interface as a backend lists it.
struct HidDeviceInfo {
    // Device path: "/dev/hidrawN", a Windows device interface path, or the socket's or pipe's full
    // name on the virtual bus.
    std::string Path;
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
    Stopped,    // a waiting call ended because its stop signal was set
};

// An open device. All reports go through one connection: the virtual bus serves a single
// connection per device, so the transport's control, input and output handles share it.
// ReadReport and WriteReport may be called from two different threads at once.
class IHidConnection {
public:
    virtual ~IHidConnection() = default;

    // Readable when an input report is waiting or the device is gone. Owned by the connection. On
    // Windows a handle that is signalled in that case (and stays so until the report is read).
    virtual TWaitHandle PollFd() const = 0;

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

    // The forms the transport's endpoint threads use. Each returns at once with Stopped when stop is
    // set, whatever the device does; nothing that the call handed to the platform outlives it.
    //
    // Waits without limit for one input report (as ReadReport delivers it), the device's removal or
    // stop. Error for one failed report, or when the wait itself failed (the caller pauses briefly).
    // The default waits on PollFd() and reads with ReadReport.
    virtual HidIoResult AwaitReport(std::span<uint8_t> buffer, size_t& length, TSignal& stop);
    // Writes one output report, giving the device up to timeoutMs to take it: WouldBlock when that
    // time passed (the report is not sent). The default retries WriteReport while PollFd() waits to
    // become writable.
    virtual HidIoResult SendReport(std::span<const uint8_t> report, int timeoutMs, TSignal& stop);
};

// Why a device could not be opened: the platform's error, reduced to what a caller can tell the user.
enum class HidOpenError {
    None,         // opened
    NotFound,     // no such device (unplugged meanwhile, a path no backend lists or owns)
    AccessDenied, // this user may not open it (the node's permissions, no seat access)
    Busy,         // another program holds it and it takes nobody else (exclusive, or one connection only)
    Refused,      // it opened but did not behave as a device of its kind (no or a malformed hello)
    Failed,       // any other failure of the platform
};

// The reason an open() or connect() failed with this errno value.
HidOpenError HidOpenErrorFromErrno(int error);

// Which kind of backend a device belongs to: the platform's HID devices (hidraw, HID.dll) or the
// virtual HID bus. What helps a user who may not open a station depends on it.
enum class HidBackendKind : uint8_t { Platform, VirtualBus };

// A failed open as a caller can tell it: the reason, the platform's own code behind it (errno on
// POSIX systems, GetLastError() on Windows; 0 when no call of the platform failed, as for a device on
// the virtual bus that serves another host or did not greet), and the kind of backend that tried to
// open it (Platform when no backend owns the path).
struct HidOpenFailure {
    HidOpenError Reason = HidOpenError::None;
    int SystemCode = 0;
    HidBackendKind Backend = HidBackendKind::Platform;
};

// A change of the set of present devices, as a monitor reports it.
struct HidChange {
    enum class Kind { Arrival, Removal };
    Kind What = Kind::Arrival;
    std::string Path;
};

// Hot-plug monitor of one backend. PollFd() becomes readable (on Windows: signalled) when Drain() has
// something, and stays so until Drain() has taken it.
class IHidMonitor {
public:
    virtual ~IHidMonitor() = default;
    virtual TWaitHandle PollFd() const = 0;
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
    // Opens the device; null on failure, with the reason and the platform's code in failure (None and
    // 0 on success). A connection is exclusive among the programs of this project, on every backend:
    // while one is open (in this process or another), a second open of the device fails with Busy
    // (hidraw: EWOULDBLOCK of the node's lock; Windows: ERROR_ALREADY_EXISTS of the device's claim;
    // the virtual bus: its device takes one connection). The claim ends with the connection, also
    // when its program is killed.
    virtual std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenFailure& failure) = 0;
    // The same with the reason only, and without it.
    std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenError& error) {
        HidOpenFailure failure;
        auto connection = Open(path, failure);
        error = failure.Reason;
        return connection;
    }
    std::unique_ptr<IHidConnection> Open(const std::string& path) {
        HidOpenFailure failure;
        return Open(path, failure);
    }
    // A hot-plug monitor; null when the backend cannot watch (e.g. no udev).
    virtual std::unique_ptr<IHidMonitor> CreateMonitor() = 0;
};

// The backends. Each factory always returns an object; one that cannot work lists no device.
#ifdef _WIN32
// Windows HID devices: SetupAPI lists the HID interfaces, HID.dll (bound at run time) gives the
// strings and report lengths, overlapped I/O carries the reports.
std::unique_ptr<IHidBackend> CreateWindowsHidBackend();
#else
std::unique_ptr<IHidBackend> CreateHidrawBackend();
#endif
// The platform's own HID devices: hidraw on Linux, HID.dll on Windows.
std::unique_ptr<IHidBackend> CreatePlatformHidBackend();
// Whether that backend's paths carry "#vid_xxxx&pid_yyyy#" (Windows interface paths do, hidraw
// node names do not: there the listed vendor and product are compared).
bool PlatformHidPathsCarryIds();
// busDirectory empty: the per-user default (DefaultVirtualBusDirectory()).
std::unique_ptr<IHidBackend> CreateVirtualBusBackend(const std::string& busDirectory = {});

// The per-user default bus of the virtual HID bus, computed from the user's identity (no environment):
// the directory /run/user/<uid>/tandrel-vhid, else /tmp/tandrel-vhid-<uid>, on Linux; the pipe name
// prefix \\.\pipe\tandrel-vhid-<user SID> on Windows.
std::string DefaultVirtualBusDirectory();

} // namespace tandrel::usb
