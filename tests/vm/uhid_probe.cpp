// vm-uhid-probe: plugs one HID device in through /dev/uhid and serves it until SIGTERM or SIGINT,
// then unplugs it. It answers each output report with one input report, so that a program on the
// hidraw node sees exactly what reached the device:
//
//     input byte 0       number of bytes of the output report as the device got it (report-ID
//                        byte included: 65 for a whole report of the station's layout)
//     input bytes 1..63  output bytes 1..63 (the data after the report-ID byte)
//
// Usage: vm-uhid-probe [--vid HEX] [--pid HEX] [--name TEXT] [--uniq TEXT]
// Exit codes: 0 after a signal, 1 when the device cannot be made, 2 for a bad command line.
#include "sim/UhidDevice.h"
#include "tests/usb/vendor_report_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using tandrel::sim::TUhidDevice;
using tandrel::sim::TUhidDeviceConfig;

bool ParseHex16(std::string_view text, uint16_t& value) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v > 0xFFFF) {
        return false;
    }
    value = static_cast<uint16_t>(v);
    return true;
}

int Usage() {
    std::fputs("usage: vm-uhid-probe [--vid HEX] [--pid HEX] [--name TEXT] [--uniq TEXT]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    TUhidDeviceConfig setup;
    setup.Name = "Vostrum Zentrale";
    setup.Phys = "tandrel-vm-probe";
    setup.ReportDescriptor = tandrel::testbed::VendorReportDescriptor(); // the station's layout
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* value = argv[++i];
        uint16_t id = 0;
        if (option == "--vid") {
            if (!ParseHex16(value, id)) {
                return Usage();
            }
            setup.VendorID = id;
        } else if (option == "--pid") {
            if (!ParseHex16(value, id)) {
                return Usage();
            }
            setup.ProductID = id;
        } else if (option == "--name") {
            setup.Name = value;
        } else if (option == "--uniq") {
            setup.Uniq = value;
        } else {
            return Usage();
        }
    }

    // The signals arrive through a descriptor, so that the one poll below sees them at once.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::perror("vm-uhid-probe: sigprocmask");
        return 1;
    }
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("vm-uhid-probe: signalfd");
        return 1;
    }

    // The answer goes back from the device's own thread, as soon as the output report is there.
    std::atomic<unsigned long> outputs{0};
    std::atomic<TUhidDevice*> self{nullptr};
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vm-uhid-probe: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    auto device = TUhidDevice::Create(fd, [&](std::span<const uint8_t> data) {
        uint8_t reply[64] = {};
        reply[0] = static_cast<uint8_t>(data.size());
        for (size_t k = 1; k < data.size() && k < sizeof reply; ++k) {
            reply[k] = data[k];
        }
        ++outputs;
        if (!self.load()->SendInputReport(reply)) {
            std::fputs("vm-uhid-probe: UHID_INPUT2 refused\n", stderr);
        }
    });
    if (!device) {
        std::fputs("vm-uhid-probe: cannot use /dev/uhid\n", stderr);
        return 1;
    }
    self = device.get(); // before the device exists: no output report comes earlier
    int error = 0;
    if (!device->Plug(setup, &error)) {
        std::fprintf(stderr, "vm-uhid-probe: UHID_CREATE2 refused: %s\n", std::strerror(error));
        return 1;
    }
    std::printf("vm-uhid-probe: %04x:%04x plugged\n", setup.VendorID, setup.ProductID);
    std::fflush(stdout);

    // Until a signal comes.
    pollfd p{signalFd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    device->Unplug();
    std::printf("vm-uhid-probe: %04x:%04x unplugged after %lu output reports\n", setup.VendorID,
                setup.ProductID, outputs.load());
    return 0;
}
