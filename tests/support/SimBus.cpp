/*
 * Puts simulated stations on a test's private bus: each Add builds a station together with the
 * server that serves it, and the bus owns both until it is destroyed.
 */
#include "tests/support/SimBus.h"

#include <stdexcept>

namespace tandrel::testing {

TSimBusStation::TSimBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                               sim::TSimBusServer::TOptions options)
    : fStation(std::move(config)) {
    // Replaces any directory the caller set, so the station lands on this bus.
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
    // Copied first, because options is moved from before the error text needs the name.
    const std::string name = options.Name;
    fStations.push_back(std::make_unique<TSimBusStation>(Directory(), std::move(config), std::move(options)));
    if (!fStations.back()->Valid()) {
        throw std::runtime_error("cannot put station " + name + " on the bus");
    }
    // The reference survives later Adds: a growing vector moves the pointers, not the stations.
    return *fStations.back();
}

sim::TSimStationConfig QuickStation(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.Handhelds = std::move(handhelds);
    return config;
}

} // namespace tandrel::testing
