// Signals of the transport's threads: one eventfd each, so that a thread can wait for a signal and a
// device descriptor together (poll) and every wait ends at once when its stop signal is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace tandrel::usb {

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

    void Set();
    // Clears the signal (both kinds), e.g. before a stop signal is used again for the next run.
    void Reset();
    // A latched signal: whether it has been set. An auto-reset signal: takes it if set.
    bool IsSet();
    bool IsSet() const; // peek without taking (both kinds)
    // Waits up to timeoutMs (negative: no limit); true when the signal was taken (or is latched).
    bool Wait(int timeoutMs);
    int Fd() const { return fFd; }
    Kind SignalKind() const { return fKind; }

private:
    friend int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs);
    bool TryTake(); // auto-reset: consume one setting; latched: peek
    int fFd = -1;
    Kind fKind;
    std::atomic<bool> fLatched{false}; // a latched signal's state, without a system call
};

// Waits until one of the signals is set (taking it if it is auto-reset) or timeoutMs pass (negative: no
// limit). Returns the index of the signal that ended the wait, or -1 on time-out. Signals listed earlier
// win when several are set.
int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs);

// Waits until fd has any of the poll events or a signal is set (the signal is NOT taken here). Returns
// 0 when fd is ready, 1 + the signal's index when a signal ended the wait, -1 on time-out, -2 on a poll
// failure. Signals win over the descriptor.
int WaitFdOrSignal(int fd, short events, std::initializer_list<const TSignal*> signals, int timeoutMs,
                   short* revents = nullptr);

} // namespace tandrel::usb
