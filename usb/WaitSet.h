// A set of wait handles watched together: the transport's notification handles (hot-plug monitors
// and its own wake-up signal). An epoll descriptor on Linux (WaitSetPosix.cpp), a handle list for
// WaitForMultipleObjects on Windows (WaitSetWin32.cpp).
#pragma once

#include <vector>

#include "usb/Signal.h"

namespace tandrel::usb {

class TWaitSet {
public:
    TWaitSet();
    ~TWaitSet();
    TWaitSet(const TWaitSet&) = delete;
    TWaitSet& operator=(const TWaitSet&) = delete;

    // Watches a handle for readiness to read (ignored when invalid).
    void Add(TWaitHandle handle);
    // Waits up to timeoutMs (negative: no limit) until one of the handles is ready; takes nothing.
    bool Wait(int timeoutMs) const;
    // The same, but the wait also ends when extra is set (not taken); true only when a member is ready.
    bool Wait(int timeoutMs, const TSignal& extra) const;
#ifdef _WIN32
    // The members, for an owner's own message loop (MsgWaitForMultipleObjects).
    const std::vector<TWaitHandle>& Handles() const {
        return fHandles;
    }
#else
    // One descriptor that is readable while any member is: for an owner's own event loop.
    int Fd() const {
        return fEpoll;
    }
#endif

private:
#ifdef _WIN32
    std::vector<TWaitHandle> fHandles;
#else
    int fEpoll = -1;
#endif
};

} // namespace tandrel::usb
