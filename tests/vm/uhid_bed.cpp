// The test bed of tests/usb/umockdev_bed.h served by the kernel instead of umockdev: each device is
// a uhid device, the kernel's hid core and hid-generic make the HID device and hidraw its node, and
// systemd-udevd announces it. The hidraw tests of tests/usb link this in place of umockdev_bed.cpp
// to run unchanged against the real driver inside the VM test bed (tests/vm).
//
// A uhid device answers its output reports in user space, after the host's write has returned: the
// device's thread (sim::TUhidDevice, the simulator's uhid side) gives them to the device model and
// sends the model's input reports back. Plug, Unplug and the bed's end wait until udev has finished
// with the node, so that a monitor made afterwards sees none of the events of earlier steps.
#include "tests/usb/umockdev_bed.h"

#include "sim/UhidDevice.h"
#include "usb/HidReportDescriptor.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace tandrel::testbed {

namespace {

using Clock = std::chrono::steady_clock;

// How long the kernel and udev may take to present a node, and to announce its removal. A device
// that no driver takes (a report descriptor the kernel cannot parse) gets no node: Plug waits that
// long for nothing.
constexpr auto kNodeLimit = std::chrono::seconds(3);
constexpr auto kUdevLimit = std::chrono::seconds(5);

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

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
    // The /dev/uhid connection for the device's life; last, so that its thread ends first.
    std::unique_ptr<sim::TUhidDevice> Uhid;

    // On the device's thread: one output report to the model, its replies back to the kernel.
    void HandleOutput(std::span<const uint8_t> data) {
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
    }

    // One input report, report-ID byte first; uhid takes unnumbered reports without it.
    bool SendLocked(std::span<const uint8_t> report) {
        if (!Plugged || report.empty()) {
            return false;
        }
        const auto payload = Numbered ? report : report.subspan(1);
        if (payload.empty() || !Uhid->SendInputReport(payload)) {
            ++Dropped;
            return false;
        }
        return true;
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
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "uhid test bed: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return;
    }
    State* state = fState.get();
    fState->Uhid =
        sim::TUhidDevice::Create(fd, [state](std::span<const uint8_t> data) { state->HandleOutput(data); });
}

EmulatedHidraw::~EmulatedHidraw() {
    Unplug();
    fState->Uhid.reset(); // its thread ends before the state goes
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
        fState->Uhid->Unplug();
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
    sim::TUhidDeviceConfig config;
    {
        std::lock_guard lock(fState->Mutex);
        if (fState->Plugged) {
            return true;
        }
        const HidrawDeviceSetup& s = fState->Setup;
        // As the emulation: bus USB with a USB parent, Bluetooth without, unless the setup says.
        config.Bus = s.Bus != 0 ? s.Bus : s.UsbParent ? 3 : 5;
        config.VendorID = s.VendorID;
        config.ProductID = s.ProductID;
        config.Name = s.Product;
        config.Uniq = s.SerialNumber;
        config.ReportDescriptor = s.ReportDescriptor;
    }
    {
        std::lock_guard lock(bed.Mutex);
        // The tag finds this device's node among udev's announcements.
        config.Phys = "tandrel-bed/" + std::to_string(::getpid()) + "/" + std::to_string(bed.NextTag++);
    }
    {
        std::lock_guard lock(fState->Mutex);
        int error = 0;
        if (!fState->Uhid->Plug(config, &error)) {
            std::fprintf(stderr, "uhid test bed: UHID_CREATE2 refused: %s\n", std::strerror(error));
            return false;
        }
        // Live before udev announces it: an opener reacting to the announcement finds it working.
        fState->Plugged = true;
    }
    const auto deadline = Clock::now() + kNodeLimit;
    std::string node;
    while (node.empty()) {
        pollfd p{bed.Watch.Fd(), POLLIN, 0};
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0) {
            break;
        }
        for (const auto& change : bed.Watch.Take()) {
            if (change.Action == "add" && change.Phys == config.Phys) {
                node = change.DevNode;
            }
        }
    }
    std::lock_guard lock(fState->Mutex);
    if (node.empty()) {
        std::fprintf(stderr, "uhid test bed: %04x:%04x got no hidraw node within %lld s\n", config.VendorID,
                     config.ProductID, static_cast<long long>(kNodeLimit.count()));
        fState->Plugged = false;
        fState->Uhid->Unplug();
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
