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
#include "tests/vm/UhidDevice.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using tandrel::vmtest::TUhidDevice;
using tandrel::vmtest::TUhidSetup;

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
    TUhidSetup setup;
    setup.Phys = "tandrel-vm-probe";
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* value = argv[++i];
        if (option == "--vid") {
            if (!ParseHex16(value, setup.VendorID)) {
                return Usage();
            }
        } else if (option == "--pid") {
            if (!ParseHex16(value, setup.ProductID)) {
                return Usage();
            }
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

    std::string error;
    auto device = TUhidDevice::Open(error);
    if (!device || !device->Create(setup, error)) {
        std::fprintf(stderr, "vm-uhid-probe: %s\n", error.c_str());
        return 1;
    }

    unsigned long outputs = 0;
    for (;;) {
        pollfd fds[2] = {{device->Fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("vm-uhid-probe: poll");
            return 1;
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            std::fputs("vm-uhid-probe: /dev/uhid failed\n", stderr);
            return 1;
        }
        while (auto event = device->ReadEvent()) {
            if (event->type == UHID_START) {
                std::printf("vm-uhid-probe: %04x:%04x started\n", setup.VendorID, setup.ProductID);
                std::fflush(stdout);
            } else if (event->type == UHID_OUTPUT) {
                const auto data = tandrel::vmtest::OutputData(*event);
                uint8_t reply[64] = {};
                reply[0] = static_cast<uint8_t>(data.size());
                for (size_t k = 1; k < data.size() && k < sizeof reply; ++k) {
                    reply[k] = data[k];
                }
                ++outputs;
                if (!device->SendInput(reply)) {
                    std::fputs("vm-uhid-probe: UHID_INPUT2 refused\n", stderr);
                }
            } else {
                device->RefuseReportRequest(*event);
            }
        }
    }
    device->Destroy();
    std::printf("vm-uhid-probe: %04x:%04x unplugged after %lu output reports\n", setup.VendorID,
                setup.ProductID, outputs);
    return 0;
}
