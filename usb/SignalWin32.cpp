// Signals on Windows: a manual-reset event per signal, whose state changes only together with the
// signal's own flag (under its lock). Waiting on the event never takes the signal, exactly like
// poll() on an eventfd; a waiter that finds it set takes it with TryTake, and when another waiter was
// quicker it waits on.
#include "usb/Signal.h"

#include <windows.h>

#include <chrono>

namespace tandrel::usb {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for WaitForMultipleObjects; INFINITE without a limit. Rounded up, so that a wait
// never ends before its time.
DWORD Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

bool Signalled(HANDLE h) {
    return ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

} // namespace

TSignal::TSignal(Kind aKind) : fKind(aKind) {
    fHandle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TSignal::~TSignal() {
    if (fHandle != kNoWaitHandle) {
        ::CloseHandle(fHandle);
        fHandle = kNoWaitHandle;
    }
}

void TSignal::Set() {
    std::lock_guard lock(fLock);
    if (fKind == Latched) {
        fLatched = true;
    }
    fSet = true;
    if (fHandle != kNoWaitHandle) {
        ::SetEvent(fHandle);
    }
}

void TSignal::Reset() {
    std::lock_guard lock(fLock);
    fLatched = false;
    fSet = false;
    if (fHandle != kNoWaitHandle) {
        ::ResetEvent(fHandle);
    }
}

bool TSignal::IsSet() const {
    if (fKind == Latched) {
        return fLatched.load();
    }
    std::lock_guard lock(fLock);
    return fSet;
}

bool TSignal::IsSet() {
    return TryTake();
}

bool TSignal::TryTake() {
    if (fKind == Latched) {
        return fLatched.load();
    }
    std::lock_guard lock(fLock);
    if (!fSet) {
        return false;
    }
    fSet = false;
    if (fHandle != kNoWaitHandle) {
        ::ResetEvent(fHandle);
    }
    return true;
}

bool TSignal::Wait(int timeoutMs) {
    return WaitAny({this}, timeoutMs) == 0;
}

int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    HANDLE handles[8];
    TSignal* order[8];
    DWORD n = 0;
    for (TSignal* s : signals) {
        if (n == 8) {
            break;
        }
        order[n] = s;
        handles[n] = s->Handle();
        ++n;
    }
    for (;;) {
        // The earliest signal that is set wins; another waiter may take an auto-reset one first.
        for (DWORD i = 0; i < n; ++i) {
            if (order[i]->TryTake()) {
                return static_cast<int>(i);
            }
        }
        const DWORD wait = Remaining(limited, deadline);
        if (limited && wait == 0) {
            return -1;
        }
        const DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, wait);
        if (r == WAIT_TIMEOUT) {
            // One more look: a signal set right at the deadline still counts.
            for (DWORD i = 0; i < n; ++i) {
                if (order[i]->TryTake()) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        }
        if (r == WAIT_FAILED) {
            return -1;
        }
    }
}

int WaitHandleOrSignal(TWaitHandle handle, TReadiness, std::initializer_list<const TSignal*> signals,
                       int timeoutMs, bool* hangUp) {
    if (hangUp) {
        *hangUp = false;
    }
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    HANDLE handles[8];
    const TSignal* order[7];
    DWORD ns = 0;
    for (const TSignal* s : signals) {
        if (ns == 7) {
            break;
        }
        order[ns] = s;
        handles[ns] = s->Handle();
        ++ns;
    }
    if (handle == kNoWaitHandle || handle == INVALID_HANDLE_VALUE) {
        return -2;
    }
    handles[ns] = handle;
    for (;;) {
        const DWORD r = ::WaitForMultipleObjects(ns + 1, handles, FALSE, Remaining(limited, deadline));
        if (r == WAIT_FAILED) {
            return -2;
        }
        for (DWORD i = 0; i < ns; ++i) {
            if (order[i]->IsSet()) {
                return 1 + static_cast<int>(i);
            }
        }
        if (r != WAIT_TIMEOUT && Signalled(handle)) {
            return 0;
        }
        if (r == WAIT_TIMEOUT || (limited && Clock::now() >= deadline)) {
            return -1;
        }
        // An auto-reset signal was set and taken by another waiter meanwhile: wait on.
    }
}

} // namespace tandrel::usb
