// The transport's round trip over the named-pipe bus beside a bare named-pipe ping-pong of the same
// report size, on the same machine: what the transport (endpoint threads, queues, framing) and the
// bus's device side add to the pipe itself. Prints both means and their ratio; informative only
// (under wine the figures are wine's, not Windows').
//   bench_pipes_win32 [ROUND_TRIPS]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "usb/USB.h"
#include "usb/VirtualHidBus.h"
#include "usb/VirtualHidDevice.h"
#include "usb/WinSupport.h"

namespace {

using namespace tandrel::usb;
using Clock = std::chrono::steady_clock;

constexpr DWORD kReport = 65;

// Mean microseconds per round trip of a 65-byte message between two threads over one message-mode
// pipe (synchronous I/O on both ends); negative on failure.
double BarePipe(int rounds) {
    const std::wstring name = L"\\\\.\\pipe\\tandrel-bench-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(::GetTickCount());
    win::THandle server(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 65536, 65536, 0,
                                           nullptr));
    if (!server.Valid()) {
        return -1;
    }
    std::thread echo([&] {
        ::ConnectNamedPipe(server.Get(), nullptr);
        std::vector<uint8_t> b(kReport);
        for (int i = 0; i < rounds; ++i) {
            DWORD n = 0;
            if (!::ReadFile(server.Get(), b.data(), kReport, &n, nullptr) ||
                !::WriteFile(server.Get(), b.data(), n, &n, nullptr)) {
                break;
            }
        }
    });
    win::THandle client(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    double result = -1;
    if (client.Valid()) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        ::SetNamedPipeHandleState(client.Get(), &mode, nullptr, nullptr);
        std::vector<uint8_t> b(kReport, 0x5A);
        const auto start = Clock::now();
        int done = 0;
        for (; done < rounds; ++done) {
            DWORD n = 0;
            if (!::WriteFile(client.Get(), b.data(), kReport, &n, nullptr) ||
                !::ReadFile(client.Get(), b.data(), kReport, &n, nullptr) || n != kReport) {
                break;
            }
        }
        if (done == rounds) {
            result = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
        }
    }
    client.Reset(); // ends the echo thread's read if it still waits
    echo.join();
    return result;
}

// Mean microseconds per THidUsb::WriteAndRead against a device on the bus that answers each output
// report with one input report at once; negative on failure.
double Transport(int rounds) {
    const std::string bus = vhid::CreatePrivateBus();
    TVirtualHidDeviceConfig config;
    config.Directory = bus;
    auto device = TVirtualHidDevice::Create(
        config, [](TVirtualHidDevice& d, std::span<const uint8_t> report) { d.SendInputReport(report); });
    double result = -1;
    if (device) {
        TUsbOptions options;
        options.UseHidraw = false;
        options.VirtualBusDirectory = bus;
        THidUsb usb(options);
        if (usb.Open(device->Path())) {
            uint8_t out[64] = {3, 1, 2};
            uint8_t in[64];
            const auto start = Clock::now();
            int done = 0;
            for (; done < rounds; ++done) {
                uint16_t n = 0;
                if (!usb.WriteAndRead(1, out, sizeof out, 1, in, sizeof in, n, 2000)) {
                    break;
                }
            }
            if (done == rounds) {
                result = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
            }
            usb.Close();
        }
    }
    device.reset();
    vhid::RemovePrivateBus(bus);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    // One warm-up round each: the first connection of a process pays for more than the pipe.
    BarePipe(50);
    Transport(50);
    const double bare = BarePipe(rounds);
    const double transport = Transport(rounds);
    if (bare <= 0 || transport <= 0) {
        std::fprintf(stderr, "bench_pipes_win32: a round trip failed (bare %.1f us, transport %.1f us)\n",
                     bare, transport);
        return 1;
    }
    std::printf("round trip of a 65-byte report, %d times:\n", rounds);
    std::printf("  bare named pipe (two threads, synchronous):      %8.1f us\n", bare);
    std::printf("  THidUsb::WriteAndRead over the named-pipe bus:   %8.1f us\n", transport);
    std::printf("  ratio transport / bare pipe:                     %8.2f\n", transport / bare);
    return 0;
}
