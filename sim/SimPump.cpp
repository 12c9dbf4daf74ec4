/*
 * Turns the station's immediate answers into reports delivered at their due times. Submit() runs
 * an exchange under the station lock and queues the replies with absolute times; one worker thread
 * in Run() sleeps until the front item is due and hands it to the sink. Vanish and restart are
 * flags that the worker looks at only when the queue is empty, so replies already queued go out
 * before the bus changes. The callbacks run with the queue lock released, which lets them call
 * back into the pump.
 */
#include "sim/SimPump.h"

#include <algorithm>

namespace tandrel::sim {

TSimPump::TSimPump(TSimStation& station, TSink sink, TVanishHandler onVanish, TRestartHandler onRestart)
    : fStation(station), fSink(std::move(sink)), fOnVanish(std::move(onVanish)),
      fOnRestart(std::move(onRestart)), fThread([this] { Run(); }) {}

TSimPump::~TSimPump() {
    Stop();
}

void TSimPump::Stop() {
    {
        std::lock_guard lock(fLock);
        fStop = true;
        fQueue.clear();
    }
    fChanged.notify_all();
    // A callback may call Stop() on the worker thread itself, and a thread can't join itself.
    // Run() then returns by itself at its next look at fStop.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) {
        fThread.join();
    }
}

bool TSimPump::Stopped() const {
    std::lock_guard lock(fLock);
    return fStop;
}

bool TSimPump::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(fLock);
    // The predicate result is the return value: false from the wait means the full time passed
    // without a stop. Other notifications on fChanged only cause a re-check.
    return !fChanged.wait_for(lock, duration, [this] { return fStop; });
}

void TSimPump::Submit(std::span<const uint8_t> outputReport) {
    // Taken before waiting for the station lock, so time spent behind another exchange counts
    // towards the delay. The station lock is held until after Schedule(), which keeps replies
    // queued in the order the station produced them.
    const auto base = std::chrono::steady_clock::now();
    std::lock_guard stationLock(fStationLock);
    {
        std::lock_guard lock(fLock);
        if (fStop) {
            return;
        }
    }
    // Only the change into restarting counts; reports sent while the station is already off the
    // bus must not request a second restart.
    const bool wasRestarting = fStation.Restarting();
    std::vector<TTimedReport> replies = fStation.Exchange(outputReport);
    const bool vanished = fStation.Vanished();
    const bool restarts = !wasRestarting && fStation.Restarting();
    {
        std::lock_guard lock(fLock);
        if (vanished && !fVanishReported) {
            fVanishPending = true;
        }
        if (restarts) {
            fRestartPending = true;
        }
    }
    // Called even with no replies, because its notification wakes the worker for the flags set
    // above.
    Schedule(std::move(replies), base);
}

void TSimPump::Post(Report inputReport, uint64_t delayMicros) {
    std::vector<TTimedReport> one;
    one.push_back({delayMicros, std::move(inputReport)});
    Schedule(std::move(one), std::chrono::steady_clock::now());
}

void TSimPump::Schedule(std::vector<TTimedReport> reports, std::chrono::steady_clock::time_point base) {
    {
        std::lock_guard lock(fLock);
        if (fStop) {
            return;
        }
        for (TTimedReport& r : reports) {
            // A report never overtakes one scheduled earlier: the station sends in order.
            const auto due = std::max(base + std::chrono::microseconds(r.DelayMicros), fLastDue);
            // Due times never decrease, so the front of the queue is the earliest item. With one
            // report due at 1000 us, another posted at 400 us without delay is also due at 1000 us
            // and goes second.
            fLastDue = due;
            fQueue.push_back({due, std::move(r.Bytes)});
        }
    }
    fChanged.notify_all();
}

void TSimPump::DropPending() {
    {
        std::lock_guard lock(fLock);
        fQueue.clear();
    }
    fChanged.notify_all();
}

bool TSimPump::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, timeout, [this] {
        // fDelivering and fInRestart cover work already taken off the queue or flag but still
        // running in a callback. A stopped pump counts as idle.
        return fStop || (fQueue.empty() && !fDelivering && !fRestartPending && !fInRestart);
    });
}

size_t TSimPump::Pending() const {
    std::lock_guard lock(fLock);
    return fQueue.size();
}

uint64_t TSimPump::Delivered() const {
    std::lock_guard lock(fLock);
    return fDelivered;
}

void TSimPump::Run() {
    std::unique_lock lock(fLock);
    for (;;) {
        if (fStop) {
            return;
        }
        if (fQueue.empty()) {
            if (fVanishPending) {
                fVanishPending = false;
                fVanishReported = true;
                if (fOnVanish) {
                    lock.unlock();
                    fOnVanish();
                    lock.lock();
                }
                continue;
            }
            if (fRestartPending) {
                // After the answer to the reset or start: a vanished station never comes back.
                fRestartPending = false;
                fInRestart = true;
                const bool gone = fVanishReported;
                lock.unlock();
                if (!gone && fOnRestart) {
                    fOnRestart();
                } else if (!gone) {
                    // fLock must be free here: Submit() takes the station lock first and then
                    // fLock, so the opposite order could deadlock.
                    WithStation([](TSimStation& s) { s.CompleteRestart(); });
                }
                lock.lock();
                fInRestart = false;
                fChanged.notify_all();
                continue;
            }
            fChanged.wait(lock);
            continue;
        }
        const auto due = fQueue.front().Due;
        if (std::chrono::steady_clock::now() < due) {
            fChanged.wait_until(lock, due);
            continue; // re-check: stopped, dropped or due now
        }
        Report report = std::move(fQueue.front().Bytes);
        fQueue.pop_front();
        // Set before unlocking, otherwise WaitIdle() could see an empty queue while the sink is
        // still running.
        fDelivering = true;
        lock.unlock();
        if (fSink) {
            fSink(report);
        }
        lock.lock();
        fDelivering = false;
        ++fDelivered;
        fChanged.notify_all();
    }
}

} // namespace tandrel::sim
