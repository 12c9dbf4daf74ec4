#include "wizard/WorkerThread.h"

#include <utility>

namespace tandrel::wizard {

TWorkerThread::TWorkerThread(std::function<void()> body) {
    fThread = std::thread([this, body = std::move(body)] {
        (void)LowerCurrentThreadPriority(); // a run at normal priority is slower for the desktop only
        body();
        fEnded.Set();
    });
}

TWorkerThread::~TWorkerThread() {
    Join();
}

void TWorkerThread::Join() {
    if (fThread.joinable())
        fThread.join();
}

} // namespace tandrel::wizard
