#include "usb/BoundedWriter.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tandrel::usb {

struct TBoundedWriter::TState {
    TState(int aFd, std::shared_ptr<void> aOwner) : Fd(aFd), Owner(std::move(aOwner)) {}
    const int Fd;
    std::shared_ptr<void> Owner; // keeps Fd open; released by the helper when it ends

    std::mutex Lock; // the fields below
    std::condition_variable Wake;
    std::vector<uint8_t> Bytes; // the write's bytes; only the helper touches them while InWrite
    bool HasJob = false;
    bool InWrite = false;
    bool Quit = false;
    uint64_t JobId = 0;
    uint64_t DoneId = 0;
    long Result = 0;
    int Error = 0;
    TSignal Done; // set after each write() returned
};

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace

TBoundedWriter::TBoundedWriter(int fd, std::shared_ptr<void> owner) {
    if (fd < 0) {
        return;
    }
    auto state = std::make_shared<TState>(fd, std::move(owner));
    try {
        fThread = std::thread(&TBoundedWriter::Run, state);
    } catch (const std::system_error&) {
        return;
    }
    fState = std::move(state);
}

TBoundedWriter::~TBoundedWriter() {
    if (!fState) {
        return;
    }
    bool stuck;
    {
        std::lock_guard lock(fState->Lock);
        fState->Quit = true;
        fState->HasJob = false; // a write not yet begun is not begun any more
        stuck = fState->InWrite;
    }
    fState->Wake.notify_all();
    if (stuck) {
        // The call may stay in the kernel for seconds: the helper owns all it uses and ends by itself.
        fThread.detach();
    } else {
        fThread.join();
    }
}

void TBoundedWriter::Run(const std::shared_ptr<TState>& state) {
    TState& s = *state;
    std::unique_lock lock(s.Lock);
    for (;;) {
        s.Wake.wait(lock, [&] { return s.Quit || s.HasJob; });
        if (s.Quit) {
            break;
        }
        s.HasJob = false;
        s.InWrite = true;
        const uint64_t id = s.JobId;
        lock.unlock();
        ssize_t n;
        do {
            n = ::write(s.Fd, s.Bytes.data(), s.Bytes.size());
        } while (n < 0 && errno == EINTR);
        const int error = n < 0 ? errno : 0;
        lock.lock();
        s.InWrite = false;
        s.DoneId = id;
        s.Result = static_cast<long>(n);
        s.Error = error;
        s.Done.Set();
    }
    // The owner's share goes with the last write: the descriptor may close now.
    std::shared_ptr<void> owner = std::move(s.Owner);
    lock.unlock();
    owner.reset();
}

bool TBoundedWriter::Busy() const {
    if (!fState) {
        return false;
    }
    std::lock_guard lock(fState->Lock);
    return fState->InWrite;
}

TBoundedWriter::TResult TBoundedWriter::Write(std::span<const uint8_t> bytes, int timeoutMs,
                                              const TSignal& stop) {
    TResult result;
    if (!fState) {
        return result;
    }
    TState& s = *fState;
    if (stop.IsSet()) {
        result.Outcome = TOutcome::Stopped; // nothing handed over
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto wait = [&]() -> bool {
        // False when the limit passed or stop was set (result says which).
        if (stop.IsSet()) {
            result.Outcome = TOutcome::Stopped;
            return false;
        }
        const int left = MillisLeft(deadline);
        if (left == 0) {
            result.Outcome = TOutcome::TimedOut;
            return false;
        }
        const int w = WaitHandleOrSignal(s.Done.Handle(), TReadiness::Readable, {&stop}, left);
        if (w == 1) {
            result.Outcome = TOutcome::Stopped;
            return false;
        }
        s.Done.IsSet(); // take it: the loop looks at the state again
        return true;
    };
    // The helper is free once an earlier, abandoned write has left the kernel.
    uint64_t id = 0;
    for (;;) {
        {
            std::lock_guard lock(s.Lock);
            if (!s.InWrite && !s.HasJob) {
                s.Bytes.assign(bytes.begin(), bytes.end());
                s.HasJob = true;
                id = ++s.JobId;
                break;
            }
        }
        if (!wait()) {
            return result;
        }
    }
    s.Wake.notify_one();
    for (;;) {
        {
            std::lock_guard lock(s.Lock);
            if (s.DoneId == id) {
                result.Outcome = TOutcome::Written;
                result.Bytes = s.Result;
                result.Error = s.Error;
                return result;
            }
        }
        if (!wait()) {
            // A write the helper has not begun yet is called off: what counts as lost is not sent
            // later. One in the kernel cannot be called back.
            std::lock_guard lock(s.Lock);
            if (s.HasJob && s.JobId == id) {
                s.HasJob = false;
            }
            return result;
        }
    }
}

} // namespace tandrel::usb
