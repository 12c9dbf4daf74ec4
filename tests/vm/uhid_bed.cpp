// The test bed of tests/usb/umockdev_bed.h served by the kernel instead of umockdev: each device is
// a uhid device, the kernel's hid core and hid-generic make the HID device and hidraw its node, and
// systemd-udevd announces it. The hidraw tests of tests/usb link this in place of umockdev_bed.cpp
// to run unchanged against the real driver inside the VM test bed (tests/vm).
//
// A uhid device answers its output reports in user space, after the host's write has returned: the
// device's thread (sim::TUhidDevice, the simulator's uhid side) gives them to the device model and
// sends the model's input reports back.
//
// With TANDREL_BED=usb in the environment a device with a USB parent is a USB device instead: a USB
// HID gadget (sim::TUsbGadget) on one of dummy_hcd's device controllers, so that usbhid drives it and
// its strings come from the USB device; as many such devices at once as there are free controllers,
// the rest through uhid. The bed keeps a reader of its own on each such node: the host then polls the
// device from the start, as the kernel takes uhid reports at once, and an injected report returns
// only once it has reached the node (the bed's own copy arrived with everybody else's). Plug, Unplug and the
// bed's end wait until udev has finished with the node, so that a monitor made afterwards sees none of the
// events of earlier steps.
#include "tests/usb/umockdev_bed.h"

#include "sim/UhidDevice.h"
#include "sim/UsbGadget.h"
#include "usb/HidReportDescriptor.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tandrel::testbed {

namespace {

using Clock = std::chrono::steady_clock;

// How long the kernel and udev may take to present a node, and to announce its removal. A device
// that no driver takes (a report descriptor the kernel cannot parse) gets no node: Plug waits that
// long for nothing.
constexpr auto kNodeLimit = std::chrono::seconds(3);
constexpr auto kUdevLimit = std::chrono::seconds(5);

bool UsbBed() {
    const char* bed = std::getenv("TANDREL_BED");
    return bed != nullptr && std::string_view(bed) == "usb";
}

// How long an input report may take to reach the node through the gadget.
constexpr int kUsbReportLimitMs = 1000;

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
    bool WantUsb = false; // a USB gadget, made by the first Plug
    int HostFd = -1;      // the bed's own reader of a USB device's node
    // The device's side: a USB gadget, or the /dev/uhid connection for the device's life; last, so
    // that their threads end first.
    std::unique_ptr<sim::TUsbGadget> Gadget;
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

    // One input report, report-ID byte first; uhid and the wire take unnumbered reports without it.
    bool SendLocked(std::span<const uint8_t> report) {
        if (!Plugged || report.empty()) {
            return false;
        }
        const auto payload = Numbered ? report : report.subspan(1);
        const bool sent =
            !payload.empty() && (Gadget ? SendUsbLocked(payload) : Uhid->SendInputReport(payload));
        if (!sent) {
            ++Dropped;
        }
        return sent;
    }

    bool OpenUhid();
    sim::TUsbGadgetConfig GadgetConfig() const;
    ~State() {
        if (HostFd >= 0) {
            ::close(HostFd);
        }
    }

    // Through the gadget, back once the report is in the node's queues.
    bool SendUsbLocked(std::span<const uint8_t> payload) {
        if (HostFd < 0) {
            return Gadget->SendInputReport(payload, kUsbReportLimitMs); // before the node is found
        }
        uint8_t scratch[4096];
        while (::read(HostFd, scratch, sizeof scratch) > 0) {
        }
        if (!Gadget->SendInputReport(payload, kUsbReportLimitMs)) {
            return false;
        }
        pollfd p{HostFd, POLLIN, 0};
        return ::poll(&p, 1, kUsbReportLimitMs) == 1 && (p.revents & POLLIN) &&
               ::read(HostFd, scratch, sizeof scratch) > 0;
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
    if (UsbBed() && setup.UsbParent) {
        fState->WantUsb = true; // the gadget is made by the first Plug
        return;
    }
    fState->OpenUhid();
}

bool EmulatedHidraw::State::OpenUhid() {
    State* state = this;
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "uhid test bed: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return false;
    }
    Uhid =
        sim::TUhidDevice::Create(fd, [state](std::span<const uint8_t> data) { state->HandleOutput(data); });
    return Uhid != nullptr;
}

sim::TUsbGadgetConfig EmulatedHidraw::State::GadgetConfig() const {
    const HidrawDeviceSetup& s = Setup;
    sim::TUsbGadgetConfig config;
    config.VendorID = s.VendorID;
    config.ProductID = s.ProductID;
    config.Manufacturer = s.Manufacturer;
    config.Product = s.Product;
    config.SerialNumber = s.SerialNumber;
    config.ReportDescriptor = s.ReportDescriptor;
    // On the wire an unnumbered report has no report-ID byte.
    const auto layout = usb::ParseHidReportDescriptor(s.ReportDescriptor);
    const int longest = layout ? std::max(layout->InputReportByteLength, layout->OutputReportByteLength) : 0;
    config.ReportLength = static_cast<uint16_t>(std::clamp(longest - (Numbered ? 0 : 1), 1, 1024));
    return config;
}

// The gadget plugged in (made by the first call, bound again by later ones) and its node found; under
// the bed's watch lock. False when no controller takes it.
bool EmulatedHidraw::PlugUsbLocked(std::string& node) {
    UmockdevBed::Impl& bed = *fBed.fImpl;
    State* state = fState.get();
    std::string message;
    if (!fState->Gadget) {
        sim::TGadgetError error = sim::TGadgetError::None;
        fState->Gadget = sim::TUsbGadget::Create(
            fState->GadgetConfig(),
            [state](std::span<const uint8_t> data) {
                // The model wants the report as the host wrote it: an unnumbered one with its ID 0.
                if (state->Numbered) {
                    state->HandleOutput(data);
                    return;
                }
                Report withId(data.size() + 1, 0);
                std::copy(data.begin(), data.end(), withId.begin() + 1);
                state->HandleOutput(withId);
            },
            error, message);
        if (!fState->Gadget) {
            std::fprintf(stderr, "uhid test bed: no USB gadget (%s)\n", message.c_str());
            return false;
        }
    } else if (!fState->Gadget->Bind(&message)) {
        std::fprintf(stderr, "uhid test bed: %s\n", message.c_str());
        return false;
    }
    {
        std::lock_guard lock(fState->Mutex);
        fState->Plugged = true;
    }
    // dummy_udc.N is wired to the host controller dummy_hcd.N: the device is port 1 of its root hub.
    const std::string udc = fState->Gadget->Udc();
    const std::string phys = "usb-dummy_hcd." + udc.substr(udc.find('.') + 1) + "-1/input0";
    const auto deadline = Clock::now() + kNodeLimit;
    while (node.empty()) {
        pollfd p{bed.Watch.Fd(), POLLIN, 0};
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0) {
            break;
        }
        for (const auto& change : bed.Watch.Take()) {
            if (change.Action == "add" && change.Phys == phys) {
                node = change.DevNode;
            }
        }
    }
    const int fd = node.empty() ? -1 : ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::lock_guard lock(fState->Mutex);
    if (fd < 0) {
        std::fprintf(stderr, "uhid test bed: the USB device on %s got no usable hidraw node\n", udc.c_str());
        fState->Plugged = false;
        fState->Gadget->Unbind();
        return false;
    }
    fState->HostFd = fd;
    fState->DevNode = node;
    return true;
}

EmulatedHidraw::~EmulatedHidraw() {
    Unplug();
    fState->Gadget.reset(); // the configfs tree goes
    fState->Uhid.reset();   // its thread ends before the state goes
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
        if (fState->Gadget) {
            if (fState->HostFd >= 0) {
                ::close(fState->HostFd);
                fState->HostFd = -1;
            }
            // For the host a USB unplug: the disconnect takes the node away soon after.
            fState->Gadget->Unbind();
        } else {
            // The kernel takes the HID device and its node away before this returns.
            fState->Uhid->Unplug();
        }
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
    UmockdevBed::Impl& bed = *fBed.fImpl;
    if (fState->WantUsb) {
        {
            std::lock_guard lock(fState->Mutex);
            if (fState->Plugged) {
                return true;
            }
        }
        std::string node;
        {
            std::lock_guard watchLock(bed.Watch.Lock);
            if (PlugUsbLocked(node)) {
                return true;
            }
        }
        if (fState->Gadget) {
            return false; // a gadget that came once but not again
        }
        // No free controller: this one goes through uhid, without a USB parent.
        fState->WantUsb = false;
        if (!fState->OpenUhid()) {
            return false;
        }
    }
    if (!fState->Uhid) {
        return false;
    }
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
    // USB parents only through the gadgets (TANDREL_BED=usb), which need dummy_hcd's controllers.
    traits.UsbParent = UsbBed();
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
