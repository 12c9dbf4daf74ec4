// Helpers of the transport tests: a private bus directory (mode 0700) in a temporary folder, device
// configurations and a component that sees only that bus.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/PrivateBus.h"
#include "usb/USB.h"
#include "usb/VirtualHidBus.h"
#include "usb/VirtualHidDevice.h"

// Sanitizer builds run several times slower, and CI runs them on two busy cores: the timing bounds
// that hold for the normal build get this much room there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kTimingSlack = 5;
#elif defined(_WIN32)
// Under wine a round trip over a named pipe takes about ten times as long as over a Linux socket.
inline constexpr int kTimingSlack = 4;
#else
inline constexpr int kTimingSlack = 1;
#endif

namespace tandrel::usb::testing {

// A private bus (tests/support) with the bus directory "bus" inside (created by the first device, or
// by MakeBus()). On Windows a pipe-name prefix of this process's own, which is both.
class TTempBus {
public:
#ifdef _WIN32
    TTempBus() : fDir(fRoot.Path()) {}
#else
    TTempBus() : fDir(fRoot.Path() + "/bus") {}
#endif
    TTempBus(const TTempBus&) = delete;
    TTempBus& operator=(const TTempBus&) = delete;

    const std::string& Root() const {
        return fRoot.Path();
    }
    const std::string& Dir() const {
        return fDir;
    }
    void MakeBus() const {
#ifndef _WIN32
        std::filesystem::create_directory(fDir);
        std::filesystem::permissions(fDir, std::filesystem::perms::owner_all);
#endif
    }

    TVirtualHidDeviceConfig Config(const std::string& name = "vostrum", const std::string& serial = "0001",
                                   uint16_t vid = 0x16D0, uint16_t pid = 0x04D3) const {
        TVirtualHidDeviceConfig c;
        c.Directory = fDir;
        c.Name = name;
        c.VendorID = vid;
        c.ProductID = pid;
        c.Manufacturer = "Qrn";
        c.Product = "Vostrum";
        c.SerialNumber = serial;
        return c;
    }

    // A component of the station's identity that sees only this bus.
    std::unique_ptr<THidUsb> MakeUsb() const {
        return tandrel::testing::StationTransport(fDir);
    }

private:
    tandrel::testing::TPrivateBus fRoot;
    std::string fDir;
};

// Waits (polling every millisecond) until pred holds or timeoutMs pass; returns pred's last value.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Handles notifications until pred holds or timeoutMs pass (the owner's event loop of a test).
inline bool PumpUntil(TUSB& usb, const std::function<bool()>& pred, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return pred();
        }
        usb.WaitForNotifications(static_cast<int>(std::min<long>(left.count(), 20)));
    }
    return true;
}

} // namespace tandrel::usb::testing
