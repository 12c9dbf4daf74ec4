// Presents a simulated station as a real USB device through a USB HID gadget (sim/UsbGadget.h): the
// host side sees vendor 0x16D0, product 0x04D3, the station's manufacturer, description and serial
// number as USB strings, and the same report descriptor as through uhid; usbhid drives it and hidraw
// makes its node. Output reports from the host go to a TSimPump, the station's input reports back.
//
// With Reenumerate the station's reset and start unbind the gadget from its USB device controller
// once the answer has reached the host (a real unplug), and after RestartDelay bind it again in the
// station's new mode. A vanishing station unbinds for good. With StopTakingAfter the station stops
// taking output reports after that many: the host's writes then wait in the kernel until its USB
// time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/SimPump.h"
#include "sim/SimStation.h"
#include "sim/UsbGadget.h"

namespace tandrel::sim {

// The gadget as it announces the station now.
TUsbGadgetConfig StationGadgetConfig(const TSimStation& station);

class TSimGadgetServer {
public:
    using TLog = std::function<void(const std::string& line)>;

    struct TOptions {
        std::string Udc; // empty: the first free one
        std::string ConfigfsRoot = "/sys/kernel/config";
        std::function<void()> OnVanish; // on the pump's thread, after the gadget was unbound
        TLog Log;
        bool Reenumerate = false;
        std::chrono::milliseconds RestartDelay{1000};
        // On the pump's thread when a restart has unbound the gadget (false) and bound it again (true).
        std::function<void(bool present, device::TDeviceMode mode)> OnRestart;
        std::optional<uint64_t> StopTakingAfter;
    };

    // Builds and binds the gadget. Null when that fails, with the reason and a message.
    static std::unique_ptr<TSimGadgetServer> Create(TSimStation& station, TOptions options,
                                                    TGadgetError& error, std::string& message);
    // Stops the pump, then unbinds and removes the gadget.
    ~TSimGadgetServer();
    TSimGadgetServer(const TSimGadgetServer&) = delete;
    TSimGadgetServer& operator=(const TSimGadgetServer&) = delete;

    TSimPump& Pump() { return *fPump; }
    TUsbGadget& Gadget() { return *fGadget; }
    bool Present() const { return fGadget && fGadget->Bound(); }

private:
    TSimGadgetServer() = default;
    void Submit(std::span<const uint8_t> report);
    void Send(std::span<const uint8_t> report);
    void Restart();
    void Vanish();

    TOptions fOptions;
    std::unique_ptr<TSimPump> fPump;
    std::unique_ptr<TUsbGadget> fGadget;
    // The pump's sink may run before Create has stored fGadget (the host is quick): it sends through this.
    std::atomic<TUsbGadget*> fLive{nullptr};
};

} // namespace tandrel::sim
