// Runs a simulated station against a live report channel: output reports go in through Submit() from
// any thread, the station's input reports come out through the sink on the pump's own worker thread,
// each at the time the latency model gives (never overtaking an earlier one). One RAII worker thread
// with a cancellable wait (condition variable): Stop() and the destructor end it at once and join it.
//
// The pump owns the station's lock: reach the station only through WithStation() while the pump runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "sim/SimStation.h"
#include "sim/SimTypes.h"

namespace tandrel::sim {

class TSimPump {
public:
    // Receives each input report (report-ID byte first) on the worker thread.
    using TSink = std::function<void(std::span<const uint8_t> inputReport)>;
    // Called once on the worker thread after the station vanished and its last reports went out.
    using TVanishHandler = std::function<void()>;
    // Called on the worker thread when the station has taken a restart that leaves the bus
    // (TSimStation::Restarting) and its answer went out: takes the device off the bus, waits (Pause),
    // brings it back and calls CompleteRestart through WithStation. Without a handler the pump completes
    // the restart at once, i.e. in place.
    using TRestartHandler = std::function<void()>;

    TSimPump(TSimStation& station, TSink sink, TVanishHandler onVanish = {}, TRestartHandler onRestart = {});
    ~TSimPump();
    TSimPump(const TSimPump&) = delete;
    TSimPump& operator=(const TSimPump&) = delete;

    // Hands one output report to the station and schedules its replies. Ignored after Stop().
    void Submit(std::span<const uint8_t> outputReport);
    // Schedules an input report the station sends on its own (an unsolicited notification).
    void Post(Report inputReport, uint64_t delayMicros = 0);
    // Forgets the reports not yet sent (the host connection they were meant for has ended).
    void DropPending();

    // Runs f with the station locked against the bus side; returns what f returns.
    template <typename F>
    auto WithStation(F&& f) {
        std::lock_guard lock(fStationLock);
        return f(fStation);
    }

    // Waits until no report is waiting to be sent and no restart is under way (or the time-out passes).
    // True when idle.
    bool WaitIdle(std::chrono::milliseconds timeout);
    size_t Pending() const;
    uint64_t Delivered() const;

    // Ends the worker thread at once (pending reports are dropped, not sent) and joins it. Idempotent.
    void Stop();
    bool Stopped() const;
    // For the restart handler: waits the given time unless the pump is stopped first (then false, at once).
    bool Pause(std::chrono::milliseconds duration);

private:
    struct TItem {
        std::chrono::steady_clock::time_point Due;
        Report Bytes;
    };
    void Schedule(std::vector<TTimedReport> reports, std::chrono::steady_clock::time_point base);
    void Run();

    TSimStation& fStation;
    TSink fSink;
    TVanishHandler fOnVanish;
    TRestartHandler fOnRestart;
    std::mutex fStationLock; // taken before fLock when both are needed

    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<TItem> fQueue;
    std::chrono::steady_clock::time_point fLastDue{};
    bool fStop = false;
    bool fVanishPending = false;
    bool fVanishReported = false;
    bool fRestartPending = false;
    bool fInRestart = false;
    bool fDelivering = false;
    uint64_t fDelivered = 0;
    std::thread fThread; // last: started after everything it uses
};

} // namespace tandrel::sim
