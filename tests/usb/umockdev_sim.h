// The simulated station behind an emulated /dev/hidrawN: output reports the host writes to the
// node go to the station (through its pump, with the station's latency model), the station's
// input reports come back through the node, and a station that vanishes (fault
// VanishAfterExchanges) unplugs the node.
//
//     tandrel::testbed::UmockdevBed bed;                 // in a program run under the preload
//     tandrel::sim::TSimStation station(config);
//     tandrel::testbed::SimulatedStationNode node(bed, station);
//     THidUsb usb(options);                              // UseHidraw, no virtual bus
//     usb.Open(node.DevNode());                          // "/dev/hidraw0" for the first node
//
// Destroy the transport before the node, the node before the station and the bed.
#pragma once

#include "sim/SimPump.h"
#include "sim/SimStation.h"
#include "tests/usb/umockdev_bed.h"

#include <memory>
#include <string>

namespace tandrel::testbed {

class SimulatedStationNode {
public:
    SimulatedStationNode(UmockdevBed& bed, sim::TSimStation& station, const HidrawDeviceSetup& setup = {});
    ~SimulatedStationNode();
    SimulatedStationNode(const SimulatedStationNode&) = delete;
    SimulatedStationNode& operator=(const SimulatedStationNode&) = delete;

    // False when the node could not be made.
    bool Ok() const { return fDevice != nullptr; }
    std::string DevNode() const { return fDevice ? fDevice->DevNode() : std::string(); }
    EmulatedHidraw* Device() const { return fDevice; }
    // The station's pump: reach the station through Pump().WithStation() while the node lives.
    sim::TSimPump& Pump() { return *fPump; }

private:
    struct Link;
    std::shared_ptr<Link> fLink;
    EmulatedHidraw* fDevice = nullptr;
    std::unique_ptr<sim::TSimPump> fPump;
};

} // namespace tandrel::testbed
