#include "tests/usb/umockdev_bed.h"

#include "usb/HidReportDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define TANDREL_BED_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TANDREL_BED_TSAN 1
#endif
#endif

#ifdef TANDREL_BED_TSAN
// GLib and umockdev are not instrumented and synchronise through futexes ThreadSanitizer does
// not see, so their hand-over between the test thread and the bed's worker thread looks like a
// race. Reports whose stack runs through them are left out; the bed's and the program's own
// code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libumockdev.so\n"
           "race:libumockdev-preload.so\n";
}
#endif

namespace tandrel::testbed {

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr const char* kReexecMarker = "TANDREL_UMOCKDEV_REEXEC";
constexpr size_t kNodeQueueReports = 64;  // the kernel's hidraw list buffer holds as many
constexpr size_t kMaxReportBytes = 16384; // HID_MAX_BUFFER_SIZE of current kernels
constexpr size_t kPipePacketLimit = 4096; // larger packet writes would be split (PIPE_BUF)
constexpr unsigned kHidrawMajor = 241;

// The sanitizer runtime loaded as a shared library, if any: it must stay first in the preload
// list or the runtime refuses to start.
int FindSanitizerRuntime(dl_phdr_info* info, size_t, void* data) {
    const char* name = info->dlpi_name;
    if (name && (std::strstr(name, "/libasan.so") || std::strstr(name, "/libtsan.so"))) {
        *static_cast<std::string*>(data) = name;
        return 1;
    }
    return 0;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

// A property line must stay on one line of the record.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string Format(const char* format, unsigned value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

bool RunUnderUmockdevPreload(int argc, char** argv) {
    (void)argc;
    const char* preload = std::getenv("LD_PRELOAD");
    const bool preloaded = preload && std::strstr(preload, "libumockdev-preload");
    if (preloaded) {
        return true;
    }
    if (std::getenv(kReexecMarker)) {
        // Re-executed once already and still without the library: do not loop.
        std::fprintf(stderr, "umockdev test bed: %s is not in LD_PRELOAD after re-execution\n",
                     kPreloadLibrary);
        return false;
    }
    std::string list;
    std::string runtime;
    dl_iterate_phdr(FindSanitizerRuntime, &runtime);
    if (!runtime.empty()) {
        list = runtime + ":";
    }
    list += kPreloadLibrary;
    if (preload && *preload) {
        list += ":";
        list += preload;
    }
    ::setenv("LD_PRELOAD", list.c_str(), 1);
    ::setenv(kReexecMarker, "1", 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "umockdev test bed: cannot re-execute under %s: %s\n", kPreloadLibrary,
                 std::strerror(errno));
    return false;
}

// ---------------------------------------------------------------------------------------------

struct UmockdevBed::Impl {
    UMockdevTestbed* Testbed = nullptr;
    std::string Root;
    std::mutex Mutex;
    unsigned NextNode = 0;
    unsigned NextPort = 1;
    std::vector<std::unique_ptr<EmulatedHidraw>> Devices;
};

struct EmulatedHidraw::State {
    std::mutex Mutex;
    HidrawDeviceSetup Setup;
    bool Numbered = false;
    DeviceModel Model;
    bool Plugged = false;
    unsigned Generation = 0; // one per plug; handles of an earlier plug see the device gone
    int ReadFd = -1;         // packet pipe of the present node
    int WriteFd = -1;
    std::vector<int> Fds; // every pipe end of every plug, closed with the device
    std::string DevNode;
    std::vector<std::string> SysPaths; // the chain of the present plug, child first
    std::vector<std::pair<std::string, UMockdevIoctlBase*>> Handlers;
    std::vector<Report> Output;
    size_t Dropped = 0;

    // Puts one report (report-ID byte first) into the node, as the kernel hands it out: without
    // the ID byte for a device with unnumbered reports. Caller holds Mutex.
    bool QueueLocked(std::span<const uint8_t> report) {
        if (!Plugged || report.empty() || report.size() > kMaxReportBytes) {
            return false;
        }
        const std::span<const uint8_t> payload = Numbered ? report : report.subspan(1);
        if (payload.empty() || payload.size() > kPipePacketLimit) {
            return false;
        }
        const ssize_t n = ::write(WriteFd, payload.data(), payload.size());
        if (n != static_cast<ssize_t>(payload.size())) {
            ++Dropped;
            return false;
        }
        return true;
    }
};

namespace {

// What one ioctl handler knows: the device and the plug it serves.
struct HandlerContext {
    std::shared_ptr<EmulatedHidraw::State> State;
    unsigned Generation;
};

bool Live(const HandlerContext& context) {
    return context.State->Plugged && context.State->Generation == context.Generation;
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& context = *static_cast<HandlerContext*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::vector<uint8_t> descriptor;
    hidraw_devinfo info{};
    {
        std::lock_guard lock(context.State->Mutex);
        if (!Live(context)) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        descriptor = context.State->Setup.ReportDescriptor;
        info.bustype = context.State->Setup.UsbParent ? 3 /* BUS_USB */ : 5 /* BUS_BLUETOOTH */;
        info.vendor = static_cast<int16_t>(context.State->Setup.VendorID);
        info.product = static_cast<int16_t>(context.State->Setup.ProductID);
    }
    GError* error = nullptr;
    auto resolve = [&](size_t size) -> UMockdevIoctlData* {
        UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(arg, 0, size, &error);
        if (!resolved) {
            g_clear_error(&error);
        }
        return resolved;
    };
    if (request == HIDIOCGRAWINFO) {
        if (UMockdevIoctlData* out = resolve(sizeof info)) {
            std::memcpy(out->data, &info, sizeof info);
            umockdev_ioctl_client_complete(client, 0, 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        }
        return TRUE;
    }
    if (request == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        if (UMockdevIoctlData* out = resolve(sizeof size)) {
            std::memcpy(out->data, &size, sizeof size);
            umockdev_ioctl_client_complete(client, 0, 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        }
        return TRUE;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* out = resolve(sizeof(hidraw_report_descriptor));
        if (!out) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        uint32_t wanted = 0;
        std::memcpy(&wanted, out->data, sizeof wanted);
        // As the kernel: a size beyond the limit is refused, a smaller one gets that much.
        if (wanted > HID_MAX_DESCRIPTOR_SIZE - 1) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        const size_t n = std::min<size_t>(wanted, descriptor.size());
        std::memcpy(out->data + offsetof(hidraw_report_descriptor, value), descriptor.data(), n);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
}

gboolean HandleRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& context = *static_cast<HandlerContext*>(data);
    std::lock_guard lock(context.State->Mutex);
    if (Live(context)) {
        return FALSE; // the client reads the packet pipe itself: one packet, one report
    }
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
}

gboolean HandleWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto& context = *static_cast<HandlerContext*>(data);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const size_t size = arg->data_len > 0 ? static_cast<size_t>(arg->data_len) : 0;
    const Report report(arg->data, arg->data + size);
    DeviceModel model;
    {
        std::lock_guard lock(context.State->Mutex);
        if (!Live(context)) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        // hidraw refuses reports of fewer than two bytes (ID and data) and above its buffer.
        if (size < 2 || size > kMaxReportBytes) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        context.State->Output.push_back(report);
        model = context.State->Model;
    }
    std::vector<Report> replies;
    if (model) {
        replies = model(report);
    }
    {
        std::lock_guard lock(context.State->Mutex);
        if (Live(context)) {
            for (const Report& reply : replies) {
                context.State->QueueLocked(reply);
            }
        }
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(size), 0);
    return TRUE;
}

void FreeContext(gpointer data, GClosure*) {
    delete static_cast<HandlerContext*>(data);
}

} // namespace

EmulatedHidraw::EmulatedHidraw(UmockdevBed& bed, const HidrawDeviceSetup& setup, DeviceModel model)
    : fBed(bed), fState(std::make_shared<State>()) {
    fState->Setup = setup;
    fState->Model = std::move(model);
    const auto layout = usb::ParseHidReportDescriptor(setup.ReportDescriptor);
    fState->Numbered = layout && layout->Numbered;
}

EmulatedHidraw::~EmulatedHidraw() {
    std::lock_guard plugLock(fPlugMutex);
    UMockdevTestbed* testbed = fBed.fImpl->Testbed;
    std::vector<std::pair<std::string, UMockdevIoctlBase*>> handlers;
    {
        std::lock_guard lock(fState->Mutex);
        fState->Plugged = false;
        handlers.swap(fState->Handlers);
    }
    for (auto& [devnode, handler] : handlers) {
        umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
        g_object_unref(handler);
    }
    std::lock_guard lock(fState->Mutex);
    for (int fd : fState->Fds) {
        ::close(fd);
    }
    fState->Fds.clear();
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
    return fState->QueueLocked(report);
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
    std::vector<std::string> sysPaths;
    {
        std::lock_guard lock(fState->Mutex);
        if (!fState->Plugged) {
            return;
        }
        fState->Plugged = false;
        // A gone hidraw node polls readable; a byte in the pipe stands for that, and the read
        // handler answers EIO from now on.
        const uint8_t wake = 0;
        [[maybe_unused]] const ssize_t n = ::write(fState->WriteFd, &wake, 1);
        sysPaths = fState->SysPaths;
    }
    UMockdevTestbed* testbed = fBed.fImpl->Testbed;
    // The kernel announces the removal child first, then the device leaves sysfs and /dev.
    for (const std::string& path : sysPaths) {
        umockdev_testbed_uevent(testbed, path.c_str(), "remove");
    }
    for (const std::string& path : sysPaths) {
        umockdev_testbed_remove_device(testbed, path.c_str());
    }
}

bool EmulatedHidraw::Plug() {
    std::lock_guard plugLock(fPlugMutex);
    return PlugLocked();
}

bool EmulatedHidraw::PlugLocked() {
    UmockdevBed::Impl& bed = *fBed.fImpl;
    {
        std::lock_guard lock(fState->Mutex);
        if (fState->Plugged) {
            return true;
        }
    }
    unsigned node = 0, port = 0, sequence = 0;
    {
        std::lock_guard lock(bed.Mutex);
        node = bed.NextNode++;
        port = bed.NextPort++;
        sequence = port;
    }
    int fds[2];
    if (::pipe2(fds, O_DIRECT | O_CLOEXEC) < 0) {
        return false;
    }
    // The writer never blocks: a full node drops the report, as the kernel's list buffer does.
    ::fcntl(fds[1], F_SETFL, O_DIRECT | O_NONBLOCK);
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kNodeQueueReports * 4096));

    const HidrawDeviceSetup setup = [&] {
        std::lock_guard lock(fState->Mutex);
        return fState->Setup;
    }();
    const std::string nodeName = "hidraw" + std::to_string(node);
    const std::string devNode = "/dev/" + nodeName;
    const unsigned bus = setup.Bus != 0 ? setup.Bus : setup.UsbParent ? 3 : 5;
    const std::string hidId =
        Format("%04X:", bus) + Format("%08X:", setup.VendorID) + Format("%08X", setup.ProductID);
    const std::string hidName =
        OneLine(setup.UsbParent && !setup.Manufacturer.empty()
                    ? setup.Manufacturer + (setup.Product.empty() ? "" : " " + setup.Product)
                    : setup.Product);
    std::string usbPath, ifPath, hidPath;
    if (setup.UsbParent) {
        usbPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
        ifPath = usbPath + "/1-" + std::to_string(port) + ":1.0";
        hidPath = ifPath + "/" + Format("%04X:", bus) + Format("%04X:", setup.VendorID) +
                  Format("%04X", setup.ProductID) + Format(".%04X", sequence);
    } else {
        hidPath = "/devices/virtual/misc/uhid/" + Format("%04X:", bus) + Format("%04X:", setup.VendorID) +
                  Format("%04X", setup.ProductID) + Format(".%04X", sequence);
    }
    const std::string hidrawPath = hidPath + "/hidraw/" + nodeName;

    std::string record;
    record += "P: " + hidrawPath + "\n";
    record += "E: DEVNAME=" + nodeName + "\n";
    record += "E: MAJOR=" + std::to_string(kHidrawMajor) + "\nE: MINOR=" + std::to_string(node) + "\n";
    record += "E: SUBSYSTEM=hidraw\n";
    record += "A: dev=" + std::to_string(kHidrawMajor) + ":" + std::to_string(node) + "\n\n";
    record += "P: " + hidPath + "\n";
    record += "E: DRIVER=hid-generic\n";
    record += "E: HID_ID=" + hidId + "\n";
    record += "E: HID_NAME=" + hidName + "\n";
    record += "E: HID_UNIQ=" + OneLine(setup.SerialNumber) + "\n";
    record += "E: MODALIAS=hid:" + Format("b%04X", bus) + "g0001" + Format("v%08X", setup.VendorID) +
              Format("p%08X", setup.ProductID) + "\n";
    record += "E: SUBSYSTEM=hid\n\n";
    if (setup.UsbParent) {
        record += "P: " + ifPath + "\n";
        record += "E: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: INTERFACE=3/0/0\nE: SUBSYSTEM=usb\n";
        record += "A: bInterfaceClass=03\nA: bInterfaceNumber=00\n\n";
        record += "P: " + usbPath + "\n";
        record += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
        record +=
            Format("A: idVendor=%04x\n", setup.VendorID) + Format("A: idProduct=%04x\n", setup.ProductID);
        // Strings as hexadecimal attributes: UTF-8 and any character survive the record format.
        if (!setup.Manufacturer.empty()) {
            record += "H: manufacturer=" + Hex(setup.Manufacturer) + "\n";
        }
        if (!setup.Product.empty()) {
            record += "H: product=" + Hex(setup.Product) + "\n";
        }
        if (!setup.SerialNumber.empty()) {
            record += "H: serial=" + Hex(setup.SerialNumber) + "\n";
        }
    }

    unsigned generation = 0;
    {
        std::lock_guard lock(fState->Mutex);
        generation = ++fState->Generation;
        fState->Fds.push_back(fds[0]);
        fState->Fds.push_back(fds[1]);
        fState->ReadFd = fds[0];
        fState->WriteFd = fds[1];
        fState->DevNode = devNode;
        fState->SysPaths = {"/sys" + hidrawPath, "/sys" + hidPath};
        if (setup.UsbParent) {
            fState->SysPaths.push_back("/sys" + ifPath);
            fState->SysPaths.push_back("/sys" + usbPath);
        }
        // Live before udev announces it, so that an opener reacting at once finds it working.
        fState->Plugged = true;
    }

    // The node first (a link to the pipe's read end, so that every open gets the packet pipe)
    // and its handler, then the devices: adding them sends udev "add".
    // umockdev drops its dev folder together with the last node it removed.
    ::mkdir((bed.Root + "/dev").c_str(), 0755);
    const std::string nodeFile = bed.Root + "/dev/" + nodeName;
    const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fds[0]);
    ::unlink(nodeFile.c_str());
    bool ok = ::symlink(target.c_str(), nodeFile.c_str()) == 0;
    if (!ok) {
        std::fprintf(stderr, "umockdev test bed: cannot make %s: %s\n", nodeFile.c_str(),
                     std::strerror(errno));
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    auto* context = new HandlerContext{fState, generation};
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(HandleIoctl), context, FreeContext,
                          GConnectFlags(0));
    g_signal_connect_data(handler, "handle-read", G_CALLBACK(HandleRead),
                          new HandlerContext{fState, generation}, FreeContext, GConnectFlags(0));
    g_signal_connect_data(handler, "handle-write", G_CALLBACK(HandleWrite),
                          new HandlerContext{fState, generation}, FreeContext, GConnectFlags(0));
    GError* error = nullptr;
    if (ok && !umockdev_testbed_attach_ioctl(bed.Testbed, devNode.c_str(), handler, &error)) {
        std::fprintf(stderr, "umockdev test bed: attaching %s failed: %s\n", devNode.c_str(),
                     error ? error->message : "?");
        g_clear_error(&error);
        ok = false;
    }
    {
        std::lock_guard lock(fState->Mutex);
        fState->Handlers.emplace_back(devNode, handler);
    }
    if (ok && !umockdev_testbed_add_from_string(bed.Testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "umockdev test bed: adding %s failed: %s\n", devNode.c_str(),
                     error ? error->message : "?");
        g_clear_error(&error);
        ok = false;
    }
    if (!ok) {
        std::lock_guard lock(fState->Mutex);
        fState->Plugged = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------

UmockdevBed::UmockdevBed() : fImpl(std::make_unique<Impl>()) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        std::fprintf(stderr, "umockdev test bed: not running under %s (call RunUnderUmockdevPreload)\n",
                     kPreloadLibrary);
        return;
    }
    fImpl->Testbed = umockdev_testbed_new();
    if (fImpl->Testbed) {
        gchar* root = umockdev_testbed_get_root_dir(fImpl->Testbed);
        fImpl->Root = root ? root : "";
        g_free(root);
        // The nodes are made here, not by umockdev, so its dev folder may not exist yet.
        if (!fImpl->Root.empty()) {
            ::mkdir((fImpl->Root + "/dev").c_str(), 0755);
        }
    }
}

UmockdevBed::~UmockdevBed() {
    fImpl->Devices.clear();
    if (fImpl->Testbed) {
        g_object_unref(fImpl->Testbed);
    }
}

BedTraits UmockdevBed::Traits() {
    return {};
}

bool UmockdevBed::Ok() const {
    return fImpl->Testbed != nullptr && !fImpl->Root.empty();
}

EmulatedHidraw* UmockdevBed::Add(const HidrawDeviceSetup& setup, DeviceModel model) {
    if (!Ok()) {
        return nullptr;
    }
    std::unique_ptr<EmulatedHidraw> device(new EmulatedHidraw(*this, setup, std::move(model)));
    if (!device->Plug()) {
        return nullptr;
    }
    std::lock_guard lock(fImpl->Mutex);
    fImpl->Devices.push_back(std::move(device));
    return fImpl->Devices.back().get();
}

} // namespace tandrel::testbed
