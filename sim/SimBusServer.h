// Puts a simulated station on the virtual HID bus: a TVirtualHidDevice whose output reports go to a
// TSimPump, whose input reports go back to the connected host. When the station vanishes (fault
// VanishAfterExchanges) the device is unplugged: the host sees end-of-file and the socket disappears.
#pragma once

#include <functional>
#include <memory>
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

    // Null when the device cannot be plugged in (bad directory, name taken). The station must outlive
    // the server. onVanish runs on the pump's thread after the device has been unplugged.
    static std::unique_ptr<TSimBusServer> Create(TSimStation& station, const std::string& busDirectory,
                                                 const std::string& name, std::function<void()> onVanish = {},
                                                 TLog log = {}, TInputPatch patch = {});
    ~TSimBusServer(); // stops the pump, then unplugs (removes the socket)
    TSimBusServer(const TSimBusServer&) = delete;
    TSimBusServer& operator=(const TSimBusServer&) = delete;

    const std::string& Path() const { return fPath; }
    TSimPump& Pump() { return *fPump; }
    usb::TVirtualHidDevice& Device() { return *fDevice; }
    void Unplug();

private:
    TSimBusServer() = default;

    std::string fPath;
    std::function<void()> fOnVanish;
    TLog fLog;
    std::unique_ptr<TSimPump> fPump;
    std::unique_ptr<usb::TVirtualHidDevice> fDevice;
};

} // namespace tandrel::sim
