#include "SimBus.h"

#include <cstring>

namespace tandrel::app::testing {

TBusStation::TBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                         const std::string& name, TPatch patch)
    : fStation(std::move(config)), fPatch(std::move(patch)) {
    fPump = std::make_unique<sim::TSimPump>(
        fStation,
        [this](std::span<const uint8_t> input) {
            usb::TVirtualHidDevice* device = fSendTo.load();
            if (device == nullptr)
                return;
            sim::Report report(input.begin(), input.end());
            if (fPatch && !fPatch(report))
                return;
            device->SendInputReport(report);
        },
        [this] {
            if (usb::TVirtualHidDevice* device = fSendTo.load())
                device->Unplug();
        });
    usb::TVirtualHidDeviceConfig device;
    device.Directory = busDirectory;
    device.Name = name;
    device.Manufacturer = "QRN";
    device.Product = "Vostrum";
    device.SerialNumber = name;
    fDevice = usb::TVirtualHidDevice::Create(
        device, [this](usb::TVirtualHidDevice&, std::span<const uint8_t> output) { fPump->Submit(output); },
        [this](usb::TVirtualHidDevice&, bool connected) {
            if (!connected)
                fPump->DropPending();
        });
    fSendTo.store(fDevice.get());
}

TBusStation::~TBusStation() {
    // The pump's thread sends to the device: it ends first, then the device, whose thread submits.
    fPump->Stop();
    fSendTo.store(nullptr);
    fDevice.reset();
    fPump.reset();
}

void TBusStation::Unplug() {
    if (fDevice != nullptr)
        fDevice->Unplug();
}

namespace {

void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

} // namespace

sim::TSimHandheldConfig CurrentHandheld(uint16_t address, uint32_t firmwareVersion,
                                        uint32_t resourceVersion) {
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = address;
    std::vector<uint8_t> flash(handheld.ResourceOffset + 4096, 0xFF);
    const uint8_t head[4] = {0x00, 'Q', 'R', 'N'};
    const uint8_t tail[4] = {'N', 'R', 'Q', 0x00};
    std::memcpy(flash.data(), head, 4);
    PutLE32(flash, 4, firmwareVersion);
    PutLE32(flash, 8, 0xFFFFFFFFu);
    std::memcpy(flash.data() + 12, tail, 4);
    std::memcpy(flash.data() + handheld.ResourceOffset, "TDLR", 4);
    PutLE32(flash, handheld.ResourceOffset + 4, resourceVersion);
    handheld.InitialFlash = std::move(flash);
    return handheld;
}

sim::TSimHandheldConfig ErasedHandheld(uint16_t address) {
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = address;
    return handheld;
}

sim::TSimStationConfig FastStation(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.Handhelds = std::move(handhelds);
    config.AutoInformFlags = 0x21;
    return config;
}

} // namespace tandrel::app::testing
