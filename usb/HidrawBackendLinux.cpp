// Linux hidraw backend of the platform HID layer: libudev lists the /dev/hidrawN nodes and
// watches them come and go; the node itself carries the reports.
#include "usb/HidrawBackend.h"

#include "usb/BoundedWriter.h"
#include "usb/HidBackend.h"
#include "usb/HidReportDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tandrel::usb {

namespace {

constexpr std::string_view kHidrawPrefix = "/dev/hidraw";

struct UdevDeleter {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fFd(fd) {}
    ~FileDescriptor() {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fFd; }

private:
    int fFd;
};

std::string Text(const char* value) {
    return value ? std::string(value) : std::string();
}

// The N of "/dev/hidrawN" for a stable, numeric order (hidraw2 before hidraw10).
unsigned long NodeNumber(const std::string& path) {
    if (path.size() <= kHidrawPrefix.size() || path.compare(0, kHidrawPrefix.size(), kHidrawPrefix) != 0) {
        return ~0ul;
    }
    unsigned long number = 0;
    const char* first = path.data() + kHidrawPrefix.size();
    const char* last = path.data() + path.size();
    auto [end, ec] = std::from_chars(first, last, number);
    return ec == std::errc() && end == last ? number : ~0ul;
}

// Builds the listing of one hidraw device; empty when it has no node or no usable HID_ID.
std::optional<HidDeviceInfo> DescribeHidraw(udev_device* hidraw) {
    const char* devnode = udev_device_get_devnode(hidraw);
    if (!devnode) {
        return std::nullopt;
    }
    // The parents belong to the child and are released with it.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!hid) {
        return std::nullopt;
    }
    const char* hidId = udev_device_get_property_value(hid, "HID_ID");
    const auto identity = hidId ? ParseHidId(hidId) : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    HidDeviceInfo info;
    info.Path = devnode;
    info.VendorID = identity->VendorID;
    info.ProductID = identity->ProductID;
    if (udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")) {
        info.Manufacturer = Text(udev_device_get_sysattr_value(usbDevice, "manufacturer"));
        info.Product = Text(udev_device_get_sysattr_value(usbDevice, "product"));
        info.SerialNumber = Text(udev_device_get_sysattr_value(usbDevice, "serial"));
    }
    if (info.Product.empty()) {
        info.Product = Text(udev_device_get_property_value(hid, "HID_NAME"));
    }
    if (info.SerialNumber.empty()) {
        info.SerialNumber = Text(udev_device_get_property_value(hid, "HID_UNIQ"));
    }
    return info;
}

std::vector<HidDeviceInfo> EnumerateHidraw() {
    std::vector<HidDeviceInfo> devices;
    UdevPtr context(udev_new());
    if (!context) {
        return devices;
    }
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return devices;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        UdevDevicePtr device(syspath ? udev_device_new_from_syspath(context.get(), syspath) : nullptr);
        if (!device) {
            continue; // vanished between the scan and now
        }
        if (auto info = DescribeHidraw(device.get())) {
            devices.push_back(std::move(*info));
        }
    }
    std::stable_sort(devices.begin(), devices.end(), [](const HidDeviceInfo& a, const HidDeviceInfo& b) {
        return NodeNumber(a.Path) < NodeNumber(b.Path);
    });
    return devices;
}

// hidraw answers a read of a node whose device has gone with EIO, a write with ENODEV; a write
// may also fail with EIO for one lost transfer while the device stays, so that is only an error.
bool ReadGone(int error) {
    return error == EIO || error == ENODEV || error == ESHUTDOWN || error == ENXIO;
}
bool WriteGone(int error) {
    return error == ENODEV || error == ESHUTDOWN || error == ENXIO;
}

class HidrawConnection final : public IHidConnection {
public:
    HidrawConnection(int fd, const HidDeviceInfo& info)
        : fFd(std::make_shared<FileDescriptor>(fd)), fInfo(info), fWriter(fd, fFd) {
        ReadLayout();
    }
    // The node's lock goes with the connection, not with the descriptor: a write the connection gave
    // up may keep the descriptor in the kernel for seconds yet (a USB station that takes no reports),
    // and the next connection, of this program or another, must not wait for it.
    ~HidrawConnection() override { ::flock(fFd->Get(), LOCK_UN); }
    HidrawConnection(const HidrawConnection&) = delete;
    HidrawConnection& operator=(const HidrawConnection&) = delete;

    int PollFd() const override { return fFd->Get(); }
    uint16_t InputReportByteLength() const override { return fInputLength; }
    uint16_t OutputReportByteLength() const override { return fOutputLength; }
    std::string ManufacturerString() const override { return fInfo.Manufacturer; }
    std::string ProductString() const override { return fInfo.Product; }
    std::string SerialNumberString() const override { return fInfo.SerialNumber; }

    HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) override {
        length = 0;
        // hidraw hands out a numbered report with its ID first and an unnumbered one without;
        // the transport always expects the ID byte, so 0 goes in front of unnumbered reports.
        const size_t offset = fNumbered ? 0 : 1;
        uint8_t scratch[1];
        std::span<uint8_t> target =
            buffer.size() > offset ? buffer.subspan(offset) : std::span<uint8_t>(scratch);
        ssize_t n;
        do {
            n = ::read(fFd->Get(), target.data(), target.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return HidIoResult::WouldBlock;
            }
            return ReadGone(errno) ? HidIoResult::Gone : HidIoResult::Error;
        }
        if (n == 0) {
            return HidIoResult::Gone; // end of file: the node no longer delivers reports
        }
        if (target.data() == scratch) {
            // No room beyond the ID byte (or none at all): the report is cut to what fits.
            if (!buffer.empty()) {
                buffer[0] = 0;
                length = 1;
            }
            return HidIoResult::Ok;
        }
        if (offset == 1) {
            buffer[0] = 0;
        }
        length = static_cast<size_t>(n) + offset;
        return HidIoResult::Ok;
    }

    HidIoResult WriteReport(std::span<const uint8_t> report) override {
        if (report.empty()) {
            return HidIoResult::Error;
        }
        ssize_t n;
        do {
            n = ::write(fFd->Get(), report.data(), report.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return HidIoResult::WouldBlock;
            }
            return WriteGone(errno) ? HidIoResult::Gone : HidIoResult::Error;
        }
        return static_cast<size_t>(n) == report.size() ? HidIoResult::Ok : HidIoResult::Error;
    }

    // The transport's output thread writes here. A USB device's node holds write() until the device
    // has taken the report or the USB time-out of 5 s has passed, whatever O_NONBLOCK says; the
    // helper makes the call, so that the report counts as lost after timeoutMs and a stop ends the
    // wait at once, while the call in the kernel finishes on its own.
    HidIoResult SendReport(std::span<const uint8_t> report, int timeoutMs, TSignal& stop) override {
        if (report.empty()) {
            return HidIoResult::Error;
        }
        if (!fWriter.Valid()) {
            return IHidConnection::SendReport(report, timeoutMs, stop);
        }
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const TBoundedWriter::TResult r =
                fWriter.Write(report, left > 0 ? static_cast<int>(left) : 0, stop);
            switch (r.Outcome) {
            case TBoundedWriter::TOutcome::TimedOut:
                return HidIoResult::WouldBlock;
            case TBoundedWriter::TOutcome::Stopped:
                return HidIoResult::Stopped;
            case TBoundedWriter::TOutcome::Failed:
                return HidIoResult::Error;
            case TBoundedWriter::TOutcome::Written:
                break;
            }
            if (r.Bytes >= 0) {
                return static_cast<size_t>(r.Bytes) == report.size() ? HidIoResult::Ok : HidIoResult::Error;
            }
            if (r.Error != EAGAIN && r.Error != EWOULDBLOCK) {
                return WriteGone(r.Error) ? HidIoResult::Gone : HidIoResult::Error;
            }
            // A node that does honour O_NONBLOCK (uhid's) is full: wait until it takes reports again.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (rest <= 0) {
                return HidIoResult::WouldBlock;
            }
            const int w =
                WaitHandleOrSignal(fFd->Get(), TReadiness::Writable, {&stop}, static_cast<int>(rest));
            if (w > 0) {
                return HidIoResult::Stopped;
            }
            if (w < 0) {
                return HidIoResult::WouldBlock;
            }
        }
    }

private:
    // Report lengths from the device's report descriptor. When it cannot be read or parsed the
    // lengths stay 0 (not an error of the open) and reports are taken as unnumbered.
    void ReadLayout() {
        int size = 0;
        if (::ioctl(fFd->Get(), HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) {
            return;
        }
        // hidraw hands out at most HID_MAX_DESCRIPTOR_SIZE - 1 bytes and refuses a larger request;
        // a longer descriptor is read cut (and then most likely refused by the parser).
        size = std::min(size, HID_MAX_DESCRIPTOR_SIZE - 1);
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<uint32_t>(size);
        if (::ioctl(fFd->Get(), HIDIOCGRDESC, &descriptor) < 0) {
            return;
        }
        const size_t used = std::min<size_t>(descriptor.size, static_cast<size_t>(size));
        const auto layout = ParseHidReportDescriptor(std::span<const uint8_t>(descriptor.value, used));
        if (!layout) {
            return;
        }
        fNumbered = layout->Numbered;
        fInputLength = layout->InputReportByteLength;
        fOutputLength = layout->OutputReportByteLength;
    }

    // Shared with the writer's helper: a write stuck in the kernel keeps the descriptor open (and its
    // number taken) after the connection has gone, until the call returns.
    std::shared_ptr<FileDescriptor> fFd;
    HidDeviceInfo fInfo;
    TBoundedWriter fWriter;
    bool fNumbered = false;
    uint16_t fInputLength = 0;
    uint16_t fOutputLength = 0;
};

class HidrawMonitor final : public IHidMonitor {
public:
    HidrawMonitor(UdevPtr context, UdevMonitorPtr monitor)
        : fContext(std::move(context)), fMonitor(std::move(monitor)) {}

    int PollFd() const override { return udev_monitor_get_fd(fMonitor.get()); }

    std::vector<HidChange> Drain() override {
        std::vector<HidChange> changes;
        // The monitor socket is non-blocking: receive returns null once nothing is waiting.
        while (UdevDevicePtr device{udev_monitor_receive_device(fMonitor.get())}) {
            const char* action = udev_device_get_action(device.get());
            const char* devnode = udev_device_get_devnode(device.get());
            if (!action || !devnode) {
                continue;
            }
            if (std::strcmp(action, "add") == 0) {
                changes.push_back({HidChange::Kind::Arrival, devnode});
            } else if (std::strcmp(action, "remove") == 0) {
                changes.push_back({HidChange::Kind::Removal, devnode});
            }
        }
        return changes;
    }

private:
    UdevPtr fContext;
    UdevMonitorPtr fMonitor;
};

class HidrawBackend final : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return EnumerateHidraw(); }

    bool OwnsPath(const std::string& path) const override { return NodeNumber(path) != ~0ul; }

    std::unique_ptr<IHidConnection> Open(const std::string& path, HidOpenFailure& failure) override {
        failure = {HidOpenError::NotFound, 0};
        if (!OwnsPath(path)) {
            return nullptr;
        }
        // Strings and identity come from udev; a node udev does not list is not opened.
        const auto devices = EnumerateHidraw();
        const auto it = std::find_if(devices.begin(), devices.end(),
                                     [&](const HidDeviceInfo& info) { return info.Path == path; });
        if (it == devices.end()) {
            return nullptr;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            failure = {HidOpenErrorFromErrno(errno), errno};
            return nullptr;
        }
        // hidraw lets any number of programs open a node and hands every input report to each of
        // them, so a second program would send its requests between another one's exchanges and
        // take its answers. Every program of this project holds an exclusive lock on the node for
        // the whole connection: taken before anything is asked of the device, given up when the
        // connection closes, and by the system with the descriptor when the program is killed.
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        if (locked < 0) {
            const int error = errno;
            ::close(fd);
            // Without the lock the node is not used: another program may be working on it.
            failure = {error == EWOULDBLOCK ? HidOpenError::Busy : HidOpenError::Failed, error};
            return nullptr;
        }
        failure = {};
        return std::make_unique<HidrawConnection>(fd, *it);
    }

    std::unique_ptr<IHidMonitor> CreateMonitor() override {
        UdevPtr context(udev_new());
        if (!context) {
            return nullptr;
        }
        UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor.get()) < 0) {
            return nullptr;
        }
        // libudev makes the socket non-blocking; make sure, since Drain must never block.
        const int fd = udev_monitor_get_fd(monitor.get());
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            return nullptr;
        }
        return std::make_unique<HidrawMonitor>(std::move(context), std::move(monitor));
    }
};

bool ParseHex(std::string_view text, uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<HidIdentity> ParseHidId(std::string_view text) {
    // Exactly "BBBB:VVVVVVVV:PPPPPPPP".
    if (text.size() != 4 + 1 + 8 + 1 + 8 || text[4] != ':' || text[13] != ':') {
        return std::nullopt;
    }
    uint32_t bus = 0, vendor = 0, product = 0;
    if (!ParseHex(text.substr(0, 4), bus) || !ParseHex(text.substr(5, 8), vendor) ||
        !ParseHex(text.substr(14, 8), product) || vendor > 0xFFFF || product > 0xFFFF) {
        return std::nullopt;
    }
    for (char c : text) {
        // from_chars accepts no sign, but reject anything that is not a hex digit or a colon
        if (!(c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return HidIdentity{static_cast<uint16_t>(bus), static_cast<uint16_t>(vendor),
                       static_cast<uint16_t>(product)};
}

std::unique_ptr<IHidBackend> CreateHidrawBackend() {
    return std::make_unique<HidrawBackend>();
}

std::unique_ptr<IHidBackend> CreatePlatformHidBackend() {
    return CreateHidrawBackend();
}

bool PlatformHidPathsCarryIds() {
    return false; // "/dev/hidrawN": the listed vendor and product are compared instead
}

} // namespace tandrel::usb
