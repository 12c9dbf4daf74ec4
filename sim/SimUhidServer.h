// Presents a simulated station to the kernel through uhid, so that it appears as a real HID device
// with a /dev/hidrawN node: bus USB, vendor 0x16D0, product 0x04D3, the station's manufacturer and
// description as its name, its serial number as the unique id, and one vendor-defined input and
// output report of 64 bytes without a report ID. Output reports from the kernel go to a TSimPump, the
// station's input reports back to the kernel.
//
// hidraw hands a uhid device an unnumbered report as written, with the report-ID byte 0 in front; a
// leading 0 is dropped here, so 64 data bytes with or without it are taken alike.
//
// A station that vanishes (TSimFaults::VanishAfterExchanges) destroys the kernel's device for good.
//
// With Reenumerate the station's reset and start destroy the kernel's device once the answer is out
// (its node goes away: poll reports HUP, reads fail with EIO), and after RestartDelay create it again
// with the same name and serial number, in the station's new mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimPump.h"
#include "sim/SimStation.h"
#include "sim/UhidDevice.h"

namespace tandrel::sim {

// The station's report descriptor: one vendor-defined input and one output report of 64 bytes, no
// report IDs (65 and 65 bytes counting the report-ID byte, as the transport expects).
std::vector<uint8_t> StationReportDescriptor();
// What UHID_CREATE2 announces for the station as it is now.
TUhidDeviceConfig StationUhidConfig(const TSimStation& station, const std::string& phys);

class TSimUhidServer {
public:
    using TLog = std::function<void(const std::string& line)>;

    struct TOptions {
        std::string Phys = "tandrel-sim";
        // Runs on the device's thread when the kernel side of the descriptor is gone, and on the pump's
        // thread when the station vanished (--vanish-after) and its kernel device was destroyed.
        std::function<void()> OnVanish;
        TLog Log;
        bool Reenumerate = false;
        std::chrono::milliseconds RestartDelay{1000};
        // Runs on the pump's thread when a restart has destroyed the device (false) and when it has been
        // created again (true), with the station's mode.
        std::function<void(bool present, device::TDeviceMode mode)> OnRestart;
    };

    // Takes over the descriptor (an open /dev/uhid, or a test's end of a socket pair) and creates the
    // kernel's device at once. Null when that fails; *error then holds an errno value. The station must
    // outlive the server; the server switches its re-enumeration on or off as the options say.
    static std::unique_ptr<TSimUhidServer> Create(TSimStation& station, int fd, TOptions options,
                                                  int* error = nullptr);
    // Stops the pump (ending a restart delay at once), then destroys the kernel's device and closes the
    // descriptor.
    ~TSimUhidServer();
    TSimUhidServer(const TSimUhidServer&) = delete;
    TSimUhidServer& operator=(const TSimUhidServer&) = delete;

    TSimPump& Pump() { return *fPump; }
    // The kernel's device exists now (false while a restart keeps it away).
    bool Present() const { return fDevice && fDevice->Plugged(); }
    TUhidDevice& Device() { return *fDevice; }

private:
    TSimUhidServer() = default;
    void Submit(std::span<const uint8_t> report);
    void Restart(); // the pump's restart handler

    TOptions fOptions;
    std::unique_ptr<TSimPump> fPump;
    std::unique_ptr<TUhidDevice> fDevice;
};

} // namespace tandrel::sim
