// The test bed of tests/usb/umockdev_bed.h served by the kernel instead of umockdev: each device is
// a uhid device, the kernel's hid core and hid-generic make the HID device and hidraw its node, and
// systemd-udevd announces it. The hidraw tests of tests/usb link this in place of umockdev_bed.cpp
// to run unchanged against the real driver inside the VM test bed (tests/vm).
//
// A uhid device answers its output reports in user space, after the host's write has returned: the
// bed's worker thread reads them from /dev/uhid, gives them to the device model and sends the
// model's input reports back. OutputReports() first takes what is already waiting, so that a report
// the host has written is seen at once. Plug, Unplug and the bed's end wait until udev has finished
// with the node, so that a monitor made afterwards sees none of the events of earlier steps.
#include "tests/usb/umockdev_bed.h"

#include "tests/vm/UhidDevice.h"
#include "usb/HidReportDescriptor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tandrel::testbed {

namespace {

using Clock = std::chrono::steady_clock;

// How long the kernel may take to start a device (UHID_START) and udev to announce a node.
constexpr auto kStartLimit = std::chrono::milliseconds(1500);
constexpr auto kUdevLimit = std::chrono::seconds(5);

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An eventfd: a signal one thread sets and another polls.
class EventFd {
public:
    EventFd() : fFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int Fd() const { return fFd; }
    void Set() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fFd, &one, sizeof one);
    }
    void Clear() {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(fFd, &value, sizeof value);
    }

private:
    int fFd;
};

} // namespace

// udev's announcements of hidraw nodes, after udevd has run its rules on them.
class UdevWatch {
public:
    UdevWatch() {
        fUdev = udev_new();
        if (!fUdev) {
            return;
        }
        fMonitor = udev_monitor_new_from_netlink(fUdev, "udev");
        if (fMonitor && (udev_monitor_filter_add_match_subsystem_devtype(fMonitor, "hidraw", nullptr) < 0 ||
                         udev_monitor_enable_receiving(fMonitor) < 0)) {
            udev_monitor_unref(fMonitor);
            fMonitor = nullptr;
        }
    }
    ~UdevWatch() {
        if (fMonitor) {
            udev_monitor_unref(fMonitor);
        }
        if (fUdev) {
            udev_unref(fUdev);
        }
    }
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;

    bool Ok() const { return fMonitor != nullptr; }
    int Fd() const { return udev_monitor_get_fd(fMonitor); }

    // Every waiting announcement: action and node, with the HID parent's HID_PHYS for an "add".
    struct Change {
        std::string Action, DevNode, Phys;
    };
    std::vector<Change> Take() {
        std::vector<Change> changes;
        while (udev_device* device = udev_monitor_receive_device(fMonitor)) {
            Change change;
            const char* action = udev_device_get_action(device);
            const char* devnode = udev_device_get_devnode(device);
            change.Action = action ? action : "";
            change.DevNode = devnode ? devnode : "";
            if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr)) {
                const char* phys = udev_device_get_property_value(hid, "HID_PHYS");
                change.Phys = phys ? phys : "";
            }
            changes.push_back(std::move(change));
            udev_device_unref(device);
        }
        return changes;
    }

    std::mutex Lock; // one wait at a time, each from before its cause to its announcement

private:
    udev* fUdev = nullptr;
    udev_monitor* fMonitor = nullptr;
};

struct EmulatedHidraw::State {
    mutable std::mutex Mutex; // the fields below
    HidrawDeviceSetup Setup;
    DeviceModel Model;
    bool Numbered = false;
    std::string DevNode;
    bool Plugged = false;
    std::vector<Report> Output;
    size_t Dropped = 0;
    std::unique_ptr<vmtest::TUhidDevice> Uhid; // the /dev/uhid connection, for the device's life

    // Serialises the handling of the kernel's events (and so the model's calls); never taken
    // while Mutex is held.
    std::mutex EventLock;
    EventFd Started; // set on UHID_START
    EventFd Stop;    // ends the worker
    std::thread Worker;

    // Handles every event that waits on /dev/uhid. Called with EventLock held.
    void HandleEvents() {
        while (auto event = Uhid->ReadEvent()) {
            if (event->type == UHID_START) {
                Started.Set();
            } else if (event->type == UHID_OUTPUT) {
                const auto data = vmtest::OutputData(*event);
                const Report report(data.begin(), data.end());
                DeviceModel model;
                {
                    std::lock_guard lock(Mutex);
                    Output.push_back(report);
                    model = Model;
                }
                if (model) {
                    for (const Report& reply : model(report)) {
                        std::lock_guard lock(Mutex);
                        SendLocked(reply);
                    }
                }
            } else {
                Uhid->RefuseReportRequest(*event);
            }
        }
    }

    // One input report, report-ID byte first; uhid takes unnumbered reports without it.
    bool SendLocked(std::span<const uint8_t> report) {
        if (!Plugged || report.empty()) {
            return false;
        }
        const auto payload = Numbered ? report : report.subspan(1);
        if (payload.empty() || !Uhid->SendInput(payload)) {
            ++Dropped;
            return false;
        }
        return true;
    }

    void Run() {
        for (;;) {
            pollfd fds[2] = {{Uhid->Fd(), POLLIN, 0}, {Stop.Fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents & POLLIN) {
                return;
            }
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                return;
            }
            std::lock_guard lock(EventLock);
            HandleEvents();
        }
    }
};

struct UmockdevBed::Impl {
    UdevWatch Watch;
    std::mutex Mutex;
    unsigned NextTag = 0;
    std::vector<std::unique_ptr<EmulatedHidraw>> Devices;
};

EmulatedHidraw::EmulatedHidraw(UmockdevBed& bed, const HidrawDeviceSetup& setup, DeviceModel model)
    : fBed(bed), fState(std::make_shared<State>()) {
    fState->Setup = setup;
    fState->Model = std::move(model);
    const auto layout = usb::ParseHidReportDescriptor(setup.ReportDescriptor);
    fState->Numbered = layout && layout->Numbered;
    std::string error;
    fState->Uhid = vmtest::TUhidDevice::Open(error);
    if (!fState->Uhid) {
        std::fprintf(stderr, "uhid test bed: %s\n", error.c_str());
        return;
    }
    fState->Worker = std::thread([state = fState.get()] { state->Run(); });
}

EmulatedHidraw::~EmulatedHidraw() {
    Unplug();
    if (fState->Worker.joinable()) {
        fState->Stop.Set();
        fState->Worker.join();
    }
}

std::string EmulatedHidraw::DevNode() const {
    std::lock_guard lock(fState->Mutex);
    return fState->DevNode;
}

bool EmulatedHidraw::Plugged() const {
    std::lock_guard lock(fState->Mutex);
    return fState->Plugged;
}

void EmulatedHidraw::SetModel(DeviceModel model) {
    std::lock_guard lock(fState->Mutex);
    fState->Model = std::move(model);
}

bool EmulatedHidraw::InjectInputReport(std::span<const uint8_t> report) {
    std::lock_guard lock(fState->Mutex);
    return fState->SendLocked(report);
}

std::vector<Report> EmulatedHidraw::OutputReports() const {
    if (fState->Uhid) {
        std::lock_guard events(fState->EventLock);
        fState->HandleEvents();
    }
    std::lock_guard lock(fState->Mutex);
    return fState->Output;
}

size_t EmulatedHidraw::DroppedInputReports() const {
    std::lock_guard lock(fState->Mutex);
    return fState->Dropped;
}

void EmulatedHidraw::Unplug() {
    std::lock_guard plugLock(fPlugMutex);
    UdevWatch& watch = fBed.fImpl->Watch;
    std::lock_guard watchLock(watch.Lock);
    std::string node;
    {
        std::lock_guard lock(fState->Mutex);
        if (!fState->Plugged) {
            return;
        }
        fState->Plugged = false;
        node = fState->DevNode;
        // The kernel takes the HID device and its node away before this returns.
        fState->Uhid->Destroy();
    }
    const auto deadline = Clock::now() + kUdevLimit;
    for (;;) {
        for (const auto& change : watch.Take()) {
            if (change.Action == "remove" && change.DevNode == node) {
                return;
            }
        }
        pollfd p{watch.Fd(), POLLIN, 0};
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0) {
            std::fprintf(stderr, "uhid test bed: udev did not announce the removal of %s\n", node.c_str());
            return;
        }
    }
}

bool EmulatedHidraw::Plug() {
    std::lock_guard plugLock(fPlugMutex);
    return PlugLocked();
}

bool EmulatedHidraw::PlugLocked() {
    if (!fState->Uhid) {
        return false;
    }
    UmockdevBed::Impl& bed = *fBed.fImpl;
    std::lock_guard watchLock(bed.Watch.Lock);
    vmtest::TUhidSetup setup;
    {
        std::lock_guard lock(fState->Mutex);
        if (fState->Plugged) {
            return true;
        }
        const HidrawDeviceSetup& s = fState->Setup;
        setup.Bus = s.UsbParent ? 3 : 5; // BUS_USB, else as the emulation: BUS_BLUETOOTH
        setup.VendorID = s.VendorID;
        setup.ProductID = s.ProductID;
        setup.Name = s.Product;
        setup.Uniq = s.SerialNumber;
        setup.ReportDescriptor = s.ReportDescriptor;
    }
    {
        std::lock_guard lock(bed.Mutex);
        // The tag finds this device's node among udev's announcements.
        setup.Phys = "tandrel-bed/" + std::to_string(::getpid()) + "/" + std::to_string(bed.NextTag++);
    }
    fState->Started.Clear();
    std::string error;
    {
        std::lock_guard lock(fState->Mutex);
        if (!fState->Uhid->Create(setup, error)) {
            std::fprintf(stderr, "uhid test bed: %s\n", error.c_str());
            return false;
        }
        // Live before udev announces it: an opener reacting to the announcement finds it working.
        fState->Plugged = true;
    }
    // The kernel starts the device (UHID_START) only once a driver has taken it: a descriptor
    // the kernel cannot parse leaves it without one, and without a node.
    const auto created = Clock::now();
    bool started = false;
    std::string node;
    while (node.empty()) {
        const auto deadline = started ? created + kUdevLimit : created + kStartLimit;
        pollfd fds[2] = {{bed.Watch.Fd(), POLLIN, 0}, {fState->Started.Fd(), POLLIN, 0}};
        if (::poll(fds, 2, MillisLeft(deadline)) <= 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            started = true;
        }
        for (const auto& change : bed.Watch.Take()) {
            if (change.Action == "add" && change.Phys == setup.Phys) {
                node = change.DevNode;
            }
        }
    }
    std::lock_guard lock(fState->Mutex);
    if (node.empty()) {
        std::fprintf(stderr, "uhid test bed: %04x:%04x got no hidraw node (%s)\n", setup.VendorID,
                     setup.ProductID, started ? "udev did not announce it" : "no driver took it");
        fState->Plugged = false;
        fState->Uhid->Destroy();
        return false;
    }
    fState->DevNode = node;
    return true;
}

UmockdevBed::UmockdevBed() : fImpl(std::make_unique<Impl>()) {}

UmockdevBed::~UmockdevBed() {
    fImpl->Devices.clear();
}

BedTraits UmockdevBed::Traits() {
    BedTraits traits;
    traits.UsbParent = false;
    traits.KernelDrivers = true;
    return traits;
}

bool UmockdevBed::Ok() const {
    if (!fImpl->Watch.Ok()) {
        std::fputs("uhid test bed: no udev monitor\n", stderr);
        return false;
    }
    return ::access("/dev/uhid", R_OK | W_OK) == 0;
}

EmulatedHidraw* UmockdevBed::Add(const HidrawDeviceSetup& setup, DeviceModel model) {
    auto device = std::unique_ptr<EmulatedHidraw>(new EmulatedHidraw(*this, setup, std::move(model)));
    if (!device->Plug()) {
        return nullptr;
    }
    std::lock_guard lock(fImpl->Mutex);
    fImpl->Devices.push_back(std::move(device));
    return fImpl->Devices.back().get();
}

// Nothing to preload: the kernel serves the nodes.
bool RunUnderUmockdevPreload(int, char**) {
    return true;
}

} // namespace tandrel::testbed
