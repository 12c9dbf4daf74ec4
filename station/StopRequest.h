// How a face asks the station engine to stop: a flag that the engine polls between steps, and an
// optional latched signal that ends its waits at once (a pause, the wait for a restarting station).
// The command line sets both from its Ctrl-C handler; a face without a stop button passes none.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "usb/Signal.h"

namespace tandrel::station {

struct TStopRequest {
    const std::atomic<bool>* Flag = nullptr;
    // Set (and latched) together with Flag; without it waits simply run out.
    usb::TSignal* Signal = nullptr;

    bool Requested() const { return Flag != nullptr && Flag->load(); }
    // Waits up to timeoutMs for the stop; true when it was requested.
    bool Wait(int timeoutMs) const {
        if (Signal != nullptr) {
            return Signal->Wait(timeoutMs) || Requested();
        }
        if (!Requested() && timeoutMs > 0) {
            // Nothing can end this pause early, so it is simply slept through.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        }
        return Requested();
    }
};

} // namespace tandrel::station
