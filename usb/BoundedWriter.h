// A write() with a time limit on a descriptor whose writes may block however the descriptor is set: a
// hidraw node of a USB device ignores O_NONBLOCK and holds write() until the device has taken the
// report or the USB time-out (5 s) has passed.
//
// A helper thread holds the descriptor (a share in what owns it) and the bytes of the write under way,
// and makes the blocking call; the caller waits for it with a limit and a stop signal. A write not done
// in time is abandoned by the caller (the report counts as lost) but finishes in the kernel on its own;
// the next write waits for it within its own limit. Destroying the writer never waits for a write stuck
// in the kernel: the helper then ends by itself once the call returns, releasing the bytes and its
// share of the descriptor (which is thus not closed, nor its number reused, while the call runs), and
// touches nothing else of the writer's owner. The helper writes through the descriptor itself, not a
// duplicate, so that layers that know the descriptor by its number (a test bed's interposed I/O) see
// the write.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "usb/Signal.h"

namespace tandrel::usb {

class TBoundedWriter {
public:
    enum class TOutcome {
        Written,  // write() returned; Result and Error tell how
        TimedOut, // the limit passed first (the write, if started, goes on in the helper)
        Stopped,  // the stop signal ended the wait
        Failed,   // no helper: the descriptor could not be duplicated or the thread not started
    };
    struct TResult {
        TOutcome Outcome = TOutcome::Failed;
        long Bytes = -1; // write()'s result when Written
        int Error = 0;   // errno when Bytes < 0
    };

    // Writes to fd, which owner keeps open (the helper keeps its share of owner until it ends), and
    // starts the helper.
    TBoundedWriter(int fd, std::shared_ptr<void> owner);
    // Never blocks on a write under way (see above).
    ~TBoundedWriter();
    TBoundedWriter(const TBoundedWriter&) = delete;
    TBoundedWriter& operator=(const TBoundedWriter&) = delete;

    bool Valid() const { return fState != nullptr; }
    // Copies the bytes to the helper and waits up to timeoutMs (including the wait for an earlier
    // abandoned write to leave the kernel) until write() has returned, or stop is set. From one
    // thread at a time.
    TResult Write(std::span<const uint8_t> bytes, int timeoutMs, const TSignal& stop);
    // A write is in the kernel now (for tests and diagnostics).
    bool Busy() const;

private:
    struct TState;
    static void Run(const std::shared_ptr<TState>& state); // the thread's copy keeps the state
    std::shared_ptr<TState> fState;
    std::thread fThread;
};

} // namespace tandrel::usb

#endif
