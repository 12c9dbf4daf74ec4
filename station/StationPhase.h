// Inside the station procedures: a phase of the view around one device operation, with the device's
// progress forwarded to it.
#pragma once

#include <string>

#include "device/VSM_ConfigCode.h"
#include "station/Station.h"
#include "station/StationView.h"

namespace tandrel::station::detail {

// Begins a phase, forwards the station device's progress (Max, Position) to it as a percentage, and
// ends it on every way out. A restart of the station replaces its device object; the forwarding then
// simply ends with the old one (nothing is left registered on the new device, nothing touched on the
// old).
class TPhase {
public:
    TPhase(TStation& station, IStationView& view, const std::string& text)
        : fStation(station), fView(view), fDevice(&station.Device()) {
        fView.BeginPhase(text);
        station.Device().RegisterEvents([&view](device::TDevice*, int32_t max, int32_t position) {
            if (max > 0) {
                view.Percent(static_cast<int>(int64_t{position} * 100 / max));
            }
        });
    }
    ~TPhase() { End(); }
    void End() {
        if (!fOpen) {
            return;
        }
        fOpen = false;
        if (fStation.HasDevice() && &fStation.Device() == fDevice) {
            fStation.Device().RegisterEvents({});
        }
        fView.EndPhase();
    }
    TPhase(const TPhase&) = delete;
    TPhase& operator=(const TPhase&) = delete;

private:
    TStation& fStation;
    IStationView& fView;
    const device::TDevice* fDevice;
    bool fOpen = true;
};

} // namespace tandrel::station::detail
