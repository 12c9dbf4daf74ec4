// The component's private state behind TUSB: its backends and their hot-plug monitors, the handlers,
// and what the endpoint and dispatcher threads leave for the owner's thread. Only for the usb/ sources
// that implement TUSB.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "usb/USB.h"
#include "usb/WaitSet.h"

namespace tandrel::usb {

struct TUSB::TImpl {
    struct TBackend {
        std::shared_ptr<IHidBackend> Backend;
        bool PathCarriesIds = true;
        HidBackendKind Kind = HidBackendKind::Platform;
    };
    struct TSyncCall {
        std::function<void()> Step;
        uint64_t Generation = 0;
        TSignal Done;
    };

    std::vector<TBackend> Backends;
    std::vector<std::unique_ptr<IHidMonitor>> Monitors;
    TSignal Wake;     // something for HandleNotifications that no monitor reports
    TWaitSet Watched; // Wake and the monitors' handles

    std::recursive_mutex Lifecycle; // Open and Close, serialised

    std::mutex EventLock;
    TNotifyEvent OnArrival, OnRemoval, OnConnected, OnDisconnected;
    TDataReceivedEvent OnDataReceived;
    std::function<void(std::exception_ptr)> OnHandlerException;

    std::mutex PendingLock;
    std::vector<uint64_t> GoneReports;
    std::deque<std::shared_ptr<TSyncCall>> SyncCalls;

    std::vector<uint64_t> CloseRequests; // from the dispatcher's own handler
    // Paths whose removal was reported before the monitor saw it, in lower case: the monitor may name
    // the device in other letter case (Windows notifications do), as IsOpenDevice allows.
    std::set<std::string> RemovedByEof;
    std::atomic<std::thread::id> DispatcherThread{};
};

} // namespace tandrel::usb
