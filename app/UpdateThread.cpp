#include "app/UpdateThread.h"

#include <utility>

#include "app/Main.h"

namespace tandrel::app {

TUpdateThread::TUpdateThread(TMainForm* aMainForm, device::TDevice* aDevice, uint16_t aNetworkAddress)
    : TUpdateThread(aMainForm, aMainForm->Core().NewUpdateRun(aDevice, aNetworkAddress)) {}

TUpdateThread::TUpdateThread(TMainForm* /*aMainForm*/, std::unique_ptr<wizard::TUpdateRun> aRun)
    : fRun(std::move(aRun)) {
    setObjectName(QStringLiteral("TUpdateThread"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TUpdateThread::~TUpdateThread() {
    // Deleted only once finished (deleteLater after finished, or by the window after waiting). The
    // end lock orders everything run() did before the release of its members.
    wait();
    std::lock_guard lock(fEndLock);
}

void TUpdateThread::AwaitEnd() {
    wait();
    std::lock_guard lock(fEndLock);
}

void TUpdateThread::Start() {
    start(QThread::LowPriority);
}

void TUpdateThread::run() {
    struct TEnd {
        std::mutex& Lock;
        ~TEnd() { std::lock_guard lock(Lock); }
    } end{fEndLock};
    setPriority(QThread::LowPriority);
    fRun->Execute();
}

} // namespace tandrel::app
