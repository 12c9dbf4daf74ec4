// Signals of the transport's threads, and the waits that end at once when a stop signal is set.
//
// A signal has a waitable handle of the platform (an eventfd on Linux, a manual-reset event on
// Windows), so that a thread can wait for a signal and a device together. Being set is a level:
// waiting on the handle does not take the signal; TryTake (inside WaitAny) does. One implementation
// per platform: SignalPosix.cpp, SignalWin32.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

namespace tandrel::usb {

// What a thread can wait on: a descriptor for poll() on POSIX systems, a HANDLE on Windows. A handle
// handed out as "ready when signalled" stays signalled until the condition is gone (no auto-reset).
#ifdef _WIN32
using TWaitHandle = void*;
inline TWaitHandle const kNoWaitHandle = nullptr;
#else
using TWaitHandle = int;
inline constexpr TWaitHandle kNoWaitHandle = -1;
#endif

class TSignal {
public:
    enum Kind {
        AutoReset, // released to exactly one waiter, which resets it
        Latched,   // stays set once set (stop signals: every waiter sees it)
    };
    explicit TSignal(Kind aKind = AutoReset);
    ~TSignal();
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    // Safe in a POSIX signal handler for a latched signal (an atomic and one write()).
    void Set();
    // Clears the signal (both kinds), e.g. before a stop signal is used again for the next run.
    void Reset();
    // A latched signal: whether it has been set. An auto-reset signal: takes it if set.
    bool IsSet();
    bool IsSet() const; // peek without taking (both kinds)
    // Waits up to timeoutMs (negative: no limit); true when the signal was taken (or is latched).
    bool Wait(int timeoutMs);
    // Signalled while the signal is set.
    TWaitHandle Handle() const { return fHandle; }
#ifndef _WIN32
    int Fd() const {
        return fHandle;
    }
#endif
    Kind SignalKind() const {
        return fKind;
    }

private:
    friend int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs);
    bool TryTake(); // auto-reset: consume one setting; latched: peek
    TWaitHandle fHandle = kNoWaitHandle;
    Kind fKind;
    std::atomic<bool> fLatched{false}; // a latched signal's state, without a system call
#ifdef _WIN32
    mutable std::mutex fLock; // the state and the event change together
    bool fSet = false;
#endif
};

// Waits until one of the signals is set (taking it if it is auto-reset) or timeoutMs pass (negative: no
// limit). Returns the index of the signal that ended the wait, or -1 on time-out. Signals listed earlier
// win when several are set. At most 8 signals.
int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs);

enum class TReadiness { Readable, Writable };

// Waits until handle is ready or a signal is set (the signal is NOT taken here). Returns 0 when the
// handle is ready, 1 + the signal's index when a signal ended the wait, -1 on time-out, -2 when the
// wait itself failed. Signals win over the handle. hangUp (POSIX) tells that the descriptor reported
// an error or hang-up with its readiness. On Windows readiness is the handle being signalled, for
// either direction. At most 7 signals.
int WaitHandleOrSignal(TWaitHandle handle, TReadiness what, std::initializer_list<const TSignal*> signals,
                       int timeoutMs, bool* hangUp = nullptr);

#ifndef _WIN32
// Waits until fd has any of the poll events or a signal is set (the signal is NOT taken here). Returns
// 0 when fd is ready, 1 + the signal's index when a signal ended the wait, -1 on time-out, -2 on a poll
// failure. Signals win over the descriptor.
int WaitFdOrSignal(int fd, short events, std::initializer_list<const TSignal*> signals, int timeoutMs,
                   short* revents = nullptr);
#endif

} // namespace tandrel::usb
