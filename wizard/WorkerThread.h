// TWorkerThread: the thread of one update run for a face without a thread class of its own. Runs the
// body once, one priority step below normal, and sets Ended() when the body has returned; joined by
// the destructor.
#pragma once

#include <functional>
#include <thread>

#include "usb/Signal.h"

namespace tandrel::wizard {

class TWorkerThread {
public:
    explicit TWorkerThread(std::function<void()> body);
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // Set (latched) once the body has returned; its handle can be waited for together with others.
    const usb::TSignal& Ended() const { return fEnded; }
    bool Finished() const { return fEnded.IsSet(); }
    void Join();

private:
    usb::TSignal fEnded{usb::TSignal::Latched};
    std::thread fThread;
};

// Lowers the calling thread's priority by one step (below normal); false when the platform refused.
bool LowerCurrentThreadPriority();

} // namespace tandrel::wizard
