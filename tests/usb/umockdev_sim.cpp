#include "tests/usb/umockdev_sim.h"

#include <mutex>

namespace tandrel::testbed {

// What the bed's worker thread (output reports) and the pump's worker thread (input reports,
// vanishing) share; cut when the node goes, so that neither reaches a freed pump or device.
struct SimulatedStationNode::Link {
    std::mutex Mutex;
    sim::TSimPump* Pump = nullptr;
    EmulatedHidraw* Device = nullptr;
};

SimulatedStationNode::SimulatedStationNode(UmockdevBed& bed, sim::TSimStation& station,
                                           const HidrawDeviceSetup& setup)
    : fLink(std::make_shared<Link>()) {
    std::shared_ptr<Link> link = fLink;
    fDevice = bed.Add(setup, [link](std::span<const uint8_t> out) {
        std::lock_guard lock(link->Mutex);
        if (link->Pump) {
            link->Pump->Submit(out);
        }
        return std::vector<Report>{}; // the pump delivers the replies when they are due
    });
    if (!fDevice) {
        return;
    }
    fPump = std::make_unique<sim::TSimPump>(
        station,
        [link](std::span<const uint8_t> in) {
            std::lock_guard lock(link->Mutex);
            if (link->Device) {
                link->Device->InjectInputReport(in);
            }
        },
        [link] {
            EmulatedHidraw* device = nullptr;
            {
                std::lock_guard lock(link->Mutex);
                device = link->Device;
            }
            if (device) {
                device->Unplug();
            }
        });
    std::lock_guard lock(fLink->Mutex);
    fLink->Pump = fPump.get();
    fLink->Device = fDevice;
}

SimulatedStationNode::~SimulatedStationNode() {
    if (fPump) {
        fPump->Stop(); // joins the pump's thread: no sink or vanish call runs after this
    }
    {
        std::lock_guard lock(fLink->Mutex);
        fLink->Pump = nullptr;
        fLink->Device = nullptr;
    }
    if (fDevice) {
        fDevice->SetModel({});
    }
}

} // namespace tandrel::testbed
