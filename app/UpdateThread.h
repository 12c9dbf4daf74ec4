// TUpdateThread: the Qt thread of one update run. It runs the core's worker body (wizard/UpdateRun.h)
// below normal priority; the body shows everything through the window's hand-over, each call run on
// the main thread while the worker waits. It frees itself when it has ended.
#pragma once

#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>

#include "wizard/UpdateRun.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::app {

class TMainForm;

// Deliberately without Q_OBJECT: it has no signals or slots of its own, and the toolkit's code that runs
// on the thread after run() (the finished notification) then touches none of this class's own code.
class TUpdateThread final : public QThread {
public:
    // Called on the main thread: the run of the window's core on that station object (not owned) and
    // handheld; arranges to delete itself once finished.
    TUpdateThread(TMainForm* aMainForm, device::TDevice* aDevice, uint16_t aNetworkAddress);
    // The same for a run the core has prepared.
    TUpdateThread(TMainForm* aMainForm, std::unique_ptr<wizard::TUpdateRun> aRun);
    ~TUpdateThread() override;

    // Starts the run at once, one priority step below normal.
    void Start();
    // Called on the main thread once the thread has finished: waits for its end and passes the end
    // lock, so that everything run() did (the run's last commands on the station, its members'
    // destructors) is ordered before what the main thread does next, such as releasing the station.
    void AwaitEnd();

    uint16_t NetworkAddress() const { return fRun->NetworkAddress(); }

protected:
    void run() override;

private:
    std::unique_ptr<wizard::TUpdateRun> fRun;
    std::mutex fEndLock; // passed at the end of run() and before the members are released
};

} // namespace tandrel::app
