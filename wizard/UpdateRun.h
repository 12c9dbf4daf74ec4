// TUpdateRun: the body of one update worker. It runs the update procedure on the station object, over
// the radio layer of update/RadioSession.h with its defaults (repetitions of lost phases, learned
// waits, giving up a silent handheld; no resume), and shows everything through the core's
// presentations, each handed to the main thread while the worker waits (IWizardFace::RunOnMainThread).
// Whatever happens, the run ends on the success or the failure page. A stop request (the session
// ending) ends it at the next step with the procedure's clean-up. The face runs Execute on a thread
// of its own, one priority step below normal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "station/StationFinder.h"
#include "update/UpdateProcedure.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::wizard {

class IWizardFace;
class TWizard;

// The stop request of one run, shared by the core (which sets it when the session ends) and the run.
struct TRunStop {
    std::atomic<bool> Requested{false};
};

class TUpdateRun {
public:
    // On the main thread: keeps the core, the face and the station object (none owned; the core keeps
    // the station object alive until the run has ended) and takes the options, the containers and the
    // pause function as they are now.
    TUpdateRun(TWizard& aWizard, IWizardFace& aFace, device::TDevice* aDevice, uint16_t aNetworkAddress,
               std::shared_ptr<TRunStop> aStop = std::make_shared<TRunStop>());
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    // The whole run, on the worker thread. Never throws. A run without a station object ends on the
    // failure page at once.
    void Execute() noexcept;

    uint16_t NetworkAddress() const { return fNetworkAddress; }

private:
    TWizard& fWizard;
    IWizardFace& fFace;
    device::TDevice* fDevice;
    uint16_t fNetworkAddress;
    update::TUpdateOptions fOptions;
    update::TUpdateContainers& fContainers;
    update::TSleepFunction fSleep;
    station::TStationListing fStation; // names the flags note
    std::shared_ptr<TRunStop> fStop;
};

} // namespace tandrel::wizard
