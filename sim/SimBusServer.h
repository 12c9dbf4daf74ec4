// Puts a simulated station on the virtual HID bus: a TVirtualHidDevice whose output reports go to a
// TSimPump, whose input reports go back to the connected host. When the station vanishes (fault
// VanishAfterExchanges) the device is unplugged: the host sees end-of-file and the socket disappears.
//
// With Reenumerate the station behaves like the real one when it restarts (reset, or start from the
// bootloader): once its answer is out the device leaves the bus (socket removed, the host sees
// end-of-file), and after RestartDelay it comes back under the same name and serial number in its new
// mode. Without it the mode changes in place and the connection stays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim/SimPump.h"
#include "sim/SimStation.h"
#include "usb/VirtualHidDevice.h"

namespace tandrel::sim {

class TSimBusServer {
public:
    using TLog = std::function<void(const std::string& line)>;
    // Sees each input report (report-ID byte first) on its way to the host and may change it; false
    // drops it. Tests use it for answers the simulator itself never gives.
    using TInputPatch = std::function<bool(Report& report)>;

    struct TOptions {
        std::string Directory; // the bus directory
        std::string Name = "vostrum";
        // Runs on the pump's thread after the device has been unplugged for good (the station vanished,
        // or it could not come back after a restart).
        std::function<void()> OnVanish;
        TLog Log;
        TInputPatch Patch;
        bool Reenumerate = false;
        std::chrono::milliseconds RestartDelay{1000};
        // Runs on the pump's thread when a restart has taken the device off the bus (false) and when it
        // is back (true), with the station's mode.
        std::function<void(bool present, device::TDeviceMode mode)> OnRestart;
    };

    // Null when the device cannot be plugged in (bad directory, name taken). The station must outlive
    // the server; the server switches the station's re-enumeration on or off as the options say.
    static std::unique_ptr<TSimBusServer> Create(TSimStation& station, TOptions options);
    static std::unique_ptr<TSimBusServer> Create(TSimStation& station, const std::string& busDirectory,
                                                 const std::string& name, std::function<void()> onVanish = {},
                                                 TLog log = {}, TInputPatch patch = {});
    ~TSimBusServer(); // stops the pump (ending a restart delay at once), then unplugs (removes the socket)
    TSimBusServer(const TSimBusServer&) = delete;
    TSimBusServer& operator=(const TSimBusServer&) = delete;

    // The socket's path; the same across restarts.
    const std::string& Path() const { return fPath; }
    TSimPump& Pump() { return *fPump; }
    // The device is on the bus now (false while a restart keeps it off, and after Unplug).
    bool Present() const;
    // Host connections served by the device on the bus now (a restart starts a new device).
    uint32_t ConnectionCount() const;
    // Takes the device off the bus for good; a restart under way does not bring it back.
    void Unplug();

private:
    TSimBusServer() = default;
    std::unique_ptr<usb::TVirtualHidDevice> Plug(const TSimStation& station);
    void Send(std::span<const uint8_t> report);
    void Restart(); // the pump's restart handler

    TOptions fOptions;
    std::string fPath;
    std::unique_ptr<TSimPump> fPump;
    mutable std::mutex fDeviceLock; // fDevice against the pump's thread replacing it
    std::unique_ptr<usb::TVirtualHidDevice> fDevice;
    bool fUnplugged = false;
};

} // namespace tandrel::sim
