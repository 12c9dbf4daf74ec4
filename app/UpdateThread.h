// TUpdateThread: the worker of one update run. It runs the update procedure below normal priority and
// shows everything through the window's hand-over methods, each run on the main thread while the
// worker waits. It frees itself when it has ended.
#pragma once

#include <QThread>

#include <cstdint>
#include <mutex>

#include "update/UpdateProcedure.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::app {

class TMainForm;

// Deliberately without Q_OBJECT: it has no signals or slots of its own, and the toolkit's code that runs
// on the thread after run() (the finished notification) then touches none of this class's own code.
class TUpdateThread final : public QThread {
public:
    // Called on the main thread: keeps the window and the station object (neither owned), reads the
    // window's options and pause function, and arranges to delete itself once finished.
    TUpdateThread(TMainForm* aMainForm, device::TDevice* aDevice, uint16_t aNetworkAddress);
    ~TUpdateThread() override;

    // Starts the run at once, one priority step below normal.
    void Start();

    uint16_t NetworkAddress() const { return fNetworkAddress; }

protected:
    void run() override;

private:
    TMainForm* fMainForm;
    device::TDevice* fDevice;
    uint16_t fNetworkAddress;
    update::TUpdateOptions fOptions;
    update::TUpdateContainers* fContainers;
    update::TSleepFunction fSleep;
    std::mutex fEndLock; // passed at the end of run() and before the members are released
};

} // namespace tandrel::app
