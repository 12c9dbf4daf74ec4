// vm-uhid-probe: plugs one HID device in through /dev/uhid (or, with --gadget, as a USB device through
// a USB HID gadget) and serves it until SIGTERM or SIGINT, then unplugs it. It answers each output report
// with one input report, so that a program on the hidraw node sees exactly what reached the device:
//
//     input byte 0       number of bytes of the output report as the device got it (report-ID
//                        byte included: 65 for a whole report of the station's layout)
//     input bytes 1..63  output bytes 1..63 (the data after the report-ID byte)
//
// A gadget gets an unnumbered report without its report-ID byte (usbhid does not send it): the probe
// puts the byte back, so that both kinds count alike.
//
// Usage: vm-uhid-probe [--vid HEX] [--pid HEX] [--name TEXT] [--uniq TEXT]
//                      [--gadget [--manufacturer TEXT]]   (--name: the USB product string)
// Exit codes: 0 after a signal, 1 when the device cannot be made, 2 for a bad command line.
#include "sim/UhidDevice.h"
#include "sim/UsbGadget.h"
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
#include <vector>

namespace {

using tandrel::sim::TUhidDevice;
using tandrel::sim::TUhidDeviceConfig;
using tandrel::sim::TUsbGadget;
using tandrel::sim::TUsbGadgetConfig;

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
    std::fputs("usage: vm-uhid-probe [--vid HEX] [--pid HEX] [--name TEXT] [--uniq TEXT] [--gadget "
               "[--manufacturer TEXT]]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    TUhidDeviceConfig setup;
    setup.Name = "Vostrum Zentrale";
    setup.Phys = "tandrel-vm-probe";
    setup.ReportDescriptor = tandrel::testbed::VendorReportDescriptor(); // the station's layout
    bool gadget = false;
    std::string manufacturer = "Vostrum";
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--gadget") {
            gadget = true;
            continue;
        }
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
        } else if (option == "--manufacturer") {
            manufacturer = value;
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
    std::atomic<TUsbGadget*> selfGadget{nullptr};
    auto answer = [&](std::span<const uint8_t> data, bool withId) {
        uint8_t reply[64] = {};
        reply[0] = static_cast<uint8_t>(data.size() + (withId ? 0 : 1));
        const size_t shift = withId ? 0 : 1;
        for (size_t k = 1; k < sizeof reply && k - shift < data.size(); ++k) {
            reply[k] = data[k - shift];
        }
        ++outputs;
        return std::vector<uint8_t>(reply, reply + sizeof reply);
    };
    std::unique_ptr<TUhidDevice> device;
    std::unique_ptr<TUsbGadget> usbGadget;
    if (gadget) {
        TUsbGadgetConfig config;
        config.VendorID = setup.VendorID;
        config.ProductID = setup.ProductID;
        config.Manufacturer = manufacturer;
        config.Product = setup.Name;
        config.SerialNumber = setup.Uniq;
        config.ReportDescriptor = setup.ReportDescriptor;
        config.ReportLength = 64;
        tandrel::sim::TGadgetError error = tandrel::sim::TGadgetError::None;
        std::string message;
        usbGadget = TUsbGadget::Create(
            config,
            [&](std::span<const uint8_t> data) {
                const std::vector<uint8_t> reply = answer(data, false);
                TUsbGadget* g = selfGadget.load();
                if (g == nullptr || !g->SendInputReport(reply, 1000)) {
                    std::fputs("vm-uhid-probe: the host did not take the answer\n", stderr);
                }
            },
            error, message);
        if (!usbGadget) {
            std::fprintf(stderr, "vm-uhid-probe: %s\n", message.c_str());
            return 1;
        }
        selfGadget = usbGadget.get();
        std::printf("vm-uhid-probe: %04x:%04x plugged as USB gadget on %s\n", setup.VendorID, setup.ProductID,
                    usbGadget->Udc().c_str());
    } else {
        const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "vm-uhid-probe: cannot open /dev/uhid: %s\n", std::strerror(errno));
            return 1;
        }
        device = TUhidDevice::Create(fd, [&](std::span<const uint8_t> data) {
            if (!self.load()->SendInputReport(answer(data, true))) {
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
    }
    std::fflush(stdout);

    // Until a signal comes.
    pollfd p{signalFd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    if (device) {
        device->Unplug();
    }
    if (usbGadget) {
        selfGadget = nullptr;
        usbGadget->Unbind();
    }
    std::printf("vm-uhid-probe: %04x:%04x unplugged after %lu output reports\n", setup.VendorID,
                setup.ProductID, outputs.load());
    return 0;
}
