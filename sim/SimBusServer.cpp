#include "sim/SimBusServer.h"

#include "containers/Text.h"
#include "device/VSM_Wire.h"

namespace tandrel::sim {

std::unique_ptr<TSimBusServer> TSimBusServer::Create(TSimStation& station, const std::string& busDirectory,
                                                     const std::string& name, std::function<void()> onVanish,
                                                     TLog log, TInputPatch patch) {
    TOptions options;
    options.Directory = busDirectory;
    options.Name = name;
    options.OnVanish = std::move(onVanish);
    options.Log = std::move(log);
    options.Patch = std::move(patch);
    return Create(station, std::move(options));
}

std::unique_ptr<TSimBusServer> TSimBusServer::Create(TSimStation& station, TOptions options) {
    std::unique_ptr<TSimBusServer> server(new TSimBusServer());
    server->fOptions = std::move(options);
    station.SetReenumerate(server->fOptions.Reenumerate);
    TSimBusServer* self = server.get();
    // The pump starts before the device exists; its sink finds no device until Plug has stored one, and
    // the destructor stops the pump before it unplugs the device.
    server->fPump = std::make_unique<TSimPump>(
        station, [self](std::span<const uint8_t> report) { self->Send(report); },
        [self] {
            self->Unplug();
            if (self->fOptions.Log) {
                self->fOptions.Log("station vanished: device unplugged");
            }
            if (self->fOptions.OnVanish) {
                self->fOptions.OnVanish();
            }
        },
        [self] { self->Restart(); });
    // Nothing reaches the station yet: no device is on the bus.
    std::unique_ptr<usb::TVirtualHidDevice> device = server->Plug(station);
    if (!device) {
        server->fPump->Stop();
        return nullptr;
    }
    server->fPath = device->Path();
    std::lock_guard lock(server->fDeviceLock);
    server->fDevice = std::move(device);
    return server;
}

std::unique_ptr<usb::TVirtualHidDevice> TSimBusServer::Plug(const TSimStation& station) {
    usb::TVirtualHidDeviceConfig config;
    config.Directory = fOptions.Directory;
    config.Name = fOptions.Name;
    config.InputReportByteLength = static_cast<uint16_t>(kSimReportLength);
    config.OutputReportByteLength = static_cast<uint16_t>(kSimReportLength);
    config.Manufacturer = containers::ToUtf8(station.Config().Manufacturer);
    config.Product = containers::ToUtf8(station.Config().Description);
    config.SerialNumber = std::to_string(station.SerialNumber());
    return usb::TVirtualHidDevice::Create(
        config, [this](usb::TVirtualHidDevice&, std::span<const uint8_t> report) { fPump->Submit(report); },
        [this](usb::TVirtualHidDevice&, bool connected) {
            // Reports meant for a connection that has ended are lost with it, as on a real bus.
            fPump->DropPending();
            if (fOptions.Log) {
                fOptions.Log(connected ? "host connected" : "host disconnected");
            }
        });
}

void TSimBusServer::Send(std::span<const uint8_t> report) {
    std::lock_guard lock(fDeviceLock);
    if (!fDevice) {
        return; // off the bus: the report is lost
    }
    if (!fOptions.Patch) {
        fDevice->SendInputReport(report);
        return;
    }
    Report changed(report.begin(), report.end());
    if (fOptions.Patch(changed)) {
        fDevice->SendInputReport(changed);
    }
}

void TSimBusServer::Restart() {
    const device::TDeviceMode mode = fPump->WithStation([](TSimStation& s) { return s.Mode(); });
    std::unique_ptr<usb::TVirtualHidDevice> leaving;
    {
        std::lock_guard lock(fDeviceLock);
        leaving = std::move(fDevice);
    }
    // Destroyed outside the lock: it joins the device thread, which may be handing a report to the pump.
    leaving.reset();
    if (fOptions.Log) {
        fOptions.Log("station restarts: device unplugged");
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(false, mode);
    }
    if (!fPump->Pause(fOptions.RestartDelay)) {
        return; // stopped during the delay: the server is going away
    }
    {
        std::lock_guard lock(fDeviceLock);
        if (fUnplugged) {
            return;
        }
    }
    // Back in its new mode before a host can reach it.
    std::unique_ptr<usb::TVirtualHidDevice> device = fPump->WithStation([this](TSimStation& s) {
        s.CompleteRestart();
        return Plug(s);
    });
    if (!device) {
        if (fOptions.Log) {
            fOptions.Log("station cannot come back: the device name is taken");
        }
        if (fOptions.OnVanish) {
            fOptions.OnVanish();
        }
        return;
    }
    {
        std::lock_guard lock(fDeviceLock);
        if (!fUnplugged) {
            fDevice = std::move(device);
        }
    }
    if (fOptions.Log) {
        fOptions.Log("station restarted: device plugged in");
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(true, mode);
    }
}

bool TSimBusServer::Present() const {
    std::lock_guard lock(fDeviceLock);
    return fDevice != nullptr;
}

uint32_t TSimBusServer::ConnectionCount() const {
    std::lock_guard lock(fDeviceLock);
    return fDevice ? fDevice->ConnectionCount() : 0;
}

void TSimBusServer::Unplug() {
    std::unique_ptr<usb::TVirtualHidDevice> leaving;
    {
        std::lock_guard lock(fDeviceLock);
        fUnplugged = true;
        leaving = std::move(fDevice);
    }
}

TSimBusServer::~TSimBusServer() {
    if (fPump) {
        fPump->Stop();
    }
    std::unique_ptr<usb::TVirtualHidDevice> leaving;
    std::lock_guard lock(fDeviceLock);
    leaving = std::move(fDevice);
}

} // namespace tandrel::sim
