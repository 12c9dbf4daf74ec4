/*
 * Each signal is an eventfd whose readability mirrors its set state, so poll() can wait for it
 * next to other descriptors. Set writes the counter; Reset, and the taking of an auto-reset
 * signal, read it back to zero. A latched signal answers from its atomic flag and stays set until
 * Reset. The wait functions poll in a loop against one fixed deadline: WaitAny takes the signal it
 * reports, while WaitFdOrSignal and its wrapper WaitHandleOrSignal only look.
 */
#include "usb/Signal.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tandrel::usb {

namespace {

using Clock = std::chrono::steady_clock;

// Remaining milliseconds until deadline for poll(); -1 without a limit.
int Remaining(bool limited, Clock::time_point deadline) {
    if (!limited) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    // Round up so that a wait never ends before its time.
    return static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

} // namespace

TSignal::TSignal(Kind aKind) : fKind(aKind) {
    // Non-blocking, so that reading an unset signal fails at once instead of hanging Reset or
    // TryTake. Without semaphore mode one read empties the counter: three Set calls before a take
    // count as one.
    fHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TSignal::~TSignal() {
    if (fHandle >= 0) {
        ::close(fHandle);
        fHandle = -1;
    }
}

void TSignal::Set() {
    if (fKind == Latched) {
        if (fLatched.exchange(true)) {
            return; // already set: the descriptor stays readable
        }
    }
    if (fHandle < 0) {
        return;
    }
    uint64_t one = 1;
    // The counter cannot overflow in practice; EAGAIN would only mean "already set".
    ssize_t r;
    do {
        r = ::write(fHandle, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void TSignal::Reset() {
    fLatched = false;
    if (fHandle < 0) {
        return;
    }
    uint64_t value = 0;
    ssize_t r;
    do {
        r = ::read(fHandle, &value, sizeof value);
    } while (r < 0 && errno == EINTR);
}

bool TSignal::IsSet() const {
    if (fKind == Latched) {
        return fLatched.load();
    }
    if (fHandle < 0) {
        return false;
    }
    pollfd p{fHandle, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// On a non-const auto-reset signal this consumes the state; the const overload merely looks.
bool TSignal::IsSet() {
    return TryTake();
}

bool TSignal::TryTake() {
    if (fKind == Latched) {
        // The cast selects the const overload; without it the call would reach the non-const
        // IsSet, which calls TryTake again without end.
        return static_cast<const TSignal*>(this)->IsSet();
    }
    if (fHandle < 0) {
        return false;
    }
    uint64_t value = 0;
    ssize_t r;
    do {
        r = ::read(fHandle, &value, sizeof value);
    } while (r < 0 && errno == EINTR);
    return r == static_cast<ssize_t>(sizeof value);
}

bool TSignal::Wait(int timeoutMs) {
    return WaitAny({this}, timeoutMs) == 0;
}

int WaitAny(std::initializer_list<TSignal*> signals, int timeoutMs) {
    const bool limited = timeoutMs >= 0;
    // Fixed once, so that interrupted polls and lost races do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd fds[8];
    const size_t n = signals.size() < 8 ? signals.size() : 8;
    for (;;) {
        size_t i = 0;
        for (TSignal* s : signals) {
            if (i == n) {
                break;
            }
            fds[i] = pollfd{s->Handle(), POLLIN, 0};
            ++i;
        }
        int r = ::poll(fds, n, Remaining(limited, deadline));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r > 0) {
            i = 0;
            for (TSignal* s : signals) {
                if (i == n) {
                    break;
                }
                // Another waiter may have taken an auto-reset signal between poll and read: wait on.
                if ((fds[i].revents & POLLIN) && s->TryTake()) {
                    return static_cast<int>(i);
                }
                ++i;
            }
        }
        if (limited && Clock::now() >= deadline) {
            return -1;
        }
    }
}

int WaitFdOrSignal(int fd, short events, std::initializer_list<const TSignal*> signals, int timeoutMs,
                   short* revents) {
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd fds[8];
    // The descriptor needs one of the eight slots, so at most seven signals are watched. With two
    // signals it sits in fds[2] and poll() gets three entries.
    const size_t ns = signals.size() < 7 ? signals.size() : 7;
    for (;;) {
        size_t i = 0;
        for (const TSignal* s : signals) {
            if (i == ns) {
                break;
            }
            fds[i] = pollfd{s->Handle(), POLLIN, 0};
            ++i;
        }
        fds[ns] = pollfd{fd, events, 0};
        int r = ::poll(fds, ns + 1, Remaining(limited, deadline));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -2;
        }
        // Signals are checked before the descriptor, so a set signal wins when both are ready. The
        // first gives 1, the second 2, and neither is taken.
        for (i = 0; i < ns; ++i) {
            if (fds[i].revents & POLLIN) {
                return 1 + static_cast<int>(i);
            }
        }
        // Not masked with events, because poll() also reports errors and hang-ups that were not
        // asked for.
        if (fds[ns].revents != 0) {
            if (revents) {
                *revents = fds[ns].revents;
            }
            return 0;
        }
        if (r == 0 || (limited && Clock::now() >= deadline)) {
            return -1;
        }
    }
}

int WaitHandleOrSignal(TWaitHandle handle, TReadiness what, std::initializer_list<const TSignal*> signals,
                       int timeoutMs, bool* hangUp) {
    short revents = 0;
    const int r =
        WaitFdOrSignal(handle, what == TReadiness::Readable ? POLLIN : POLLOUT, signals, timeoutMs, &revents);
    // revents stays 0 unless the descriptor won, so no hang-up is reported when a signal, a
    // timeout or an error ended the wait.
    if (hangUp) {
        *hangUp = r == 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return r;
}

} // namespace tandrel::usb
