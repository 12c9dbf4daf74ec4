#include "sim/SimBusServer.h"

#include <atomic>

#include "containers/Text.h"
#include "device/VSM_Wire.h"

namespace tandrel::sim {

std::unique_ptr<TSimBusServer> TSimBusServer::Create(TSimStation& station, const std::string& busDirectory,
                                                     const std::string& name, std::function<void()> onVanish,
                                                     TLog log, TInputPatch patch) {
    std::unique_ptr<TSimBusServer> server(new TSimBusServer());
    server->fOnVanish = std::move(onVanish);
    server->fLog = std::move(log);
    TSimBusServer* self = server.get();
    // The device is created after the pump; the pump reaches it only once it exists and not after the
    // pump has been stopped (the destructor stops the pump before it unplugs the device).
    auto device = std::make_shared<std::atomic<usb::TVirtualHidDevice*>>(nullptr);
    server->fPump = std::make_unique<TSimPump>(
        station,
        [device, patch = std::move(patch)](std::span<const uint8_t> report) {
            usb::TVirtualHidDevice* d = device->load();
            if (d == nullptr) {
                return;
            }
            if (!patch) {
                d->SendInputReport(report);
                return;
            }
            Report changed(report.begin(), report.end());
            if (patch(changed)) {
                d->SendInputReport(changed);
            }
        },
        [self] {
            self->Unplug();
            if (self->fLog) {
                self->fLog("station vanished: device unplugged");
            }
            if (self->fOnVanish) {
                self->fOnVanish();
            }
        });

    usb::TVirtualHidDeviceConfig config;
    config.Directory = busDirectory;
    config.Name = name;
    config.InputReportByteLength = static_cast<uint16_t>(kSimReportLength);
    config.OutputReportByteLength = static_cast<uint16_t>(kSimReportLength);
    config.Manufacturer = containers::ToUtf8(station.Config().Manufacturer);
    config.Product = containers::ToUtf8(station.Config().Description);
    config.SerialNumber = std::to_string(station.SerialNumber());
    server->fDevice = usb::TVirtualHidDevice::Create(
        config,
        [self](usb::TVirtualHidDevice&, std::span<const uint8_t> report) { self->fPump->Submit(report); },
        [self](usb::TVirtualHidDevice&, bool connected) {
            // Reports meant for a connection that has ended are lost with it, as on a real bus.
            self->fPump->DropPending();
            if (self->fLog) {
                self->fLog(connected ? "host connected" : "host disconnected");
            }
        });
    if (!server->fDevice) {
        server->fPump->Stop();
        return nullptr;
    }
    server->fPath = server->fDevice->Path();
    device->store(server->fDevice.get());
    return server;
}

void TSimBusServer::Unplug() {
    if (fDevice) {
        fDevice->Unplug();
    }
}

TSimBusServer::~TSimBusServer() {
    if (fPump) {
        fPump->Stop();
    }
    fDevice.reset();
}

} // namespace tandrel::sim
