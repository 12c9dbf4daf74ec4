#include "tests/support/SimBus.h"

#include <stdexcept>

#include "usb/VirtualHidBus.h"

namespace tandrel::testing {

TPrivateBus::TPrivateBus() : fPath(usb::vhid::CreatePrivateBus()) {}

TPrivateBus::~TPrivateBus() {
    if (!fPath.empty()) {
        usb::vhid::RemovePrivateBus(fPath);
    }
}

TSimBusStation::TSimBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                               sim::TSimBusServer::TOptions options)
    : fStation(std::move(config)) {
    options.Directory = busDirectory;
    fServer = sim::TSimBusServer::Create(fStation, std::move(options));
}

TSimBusStation::~TSimBusStation() = default;

void TSimBusStation::Unplug() {
    if (fServer != nullptr) {
        fServer->Unplug();
    }
}

TSimBus::~TSimBus() {
    fStations.clear();
}

TSimBusStation& TSimBus::Add(sim::TSimStationConfig config, const std::string& name) {
    sim::TSimBusServer::TOptions options;
    options.Name = name;
    return Add(std::move(config), std::move(options));
}

TSimBusStation& TSimBus::Add(sim::TSimStationConfig config, sim::TSimBusServer::TOptions options) {
    const std::string name = options.Name;
    fStations.push_back(std::make_unique<TSimBusStation>(Directory(), std::move(config), std::move(options)));
    if (!fStations.back()->Valid()) {
        throw std::runtime_error("cannot put station " + name + " on the bus");
    }
    return *fStations.back();
}

usb::TUsbOptions VirtualBusOnly(const std::string& busDirectory) {
    usb::TUsbOptions options;
    options.UseHidraw = false;
    options.UseVirtualBus = true;
    options.VirtualBusDirectory = busDirectory;
    return options;
}

std::unique_ptr<usb::THidUsb> StationTransport(const std::string& busDirectory) {
    auto usb = std::make_unique<usb::THidUsb>(VirtualBusOnly(busDirectory));
    usb->SetVendorID(0x16D0);
    usb->SetProductID(0x04D3);
    return usb;
}

sim::TSimStationConfig QuickStation(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.Handhelds = std::move(handhelds);
    return config;
}

} // namespace tandrel::testing
