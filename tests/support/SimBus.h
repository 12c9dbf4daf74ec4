// The simulator on a private bus, for every test folder: simulated stations put on a bus of the test's
// own (PrivateBus.h) by the simulator's bus server.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/support/PrivateBus.h"

namespace tandrel::testing {

// A simulated station on a bus as options.Name (socket hid#vid_16d0&pid_04d3#NAME.sock), served by
// the simulator's bus server. Valid() tells whether it could be plugged in.
class TSimBusStation {
public:
    TSimBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                   sim::TSimBusServer::TOptions options = {});
    ~TSimBusStation(); // the server stops its pump and unplugs before the station goes
    TSimBusStation(const TSimBusStation&) = delete;
    TSimBusStation& operator=(const TSimBusStation&) = delete;

    bool Valid() const { return fServer != nullptr; }
    const std::string& Path() const { return fServer->Path(); }
    sim::TSimBusServer& Server() { return *fServer; }
    // Runs f with the station locked against the bus side.
    template <typename F>
    auto With(F&& f) {
        return fServer->Pump().WithStation(std::forward<F>(f));
    }
    // Takes the station off the bus for good (the host sees the device go).
    void Unplug();

private:
    sim::TSimStation fStation;
    std::unique_ptr<sim::TSimBusServer> fServer;
};

// A private bus with the stations a test puts on it; the stations leave first, then the bus goes.
class TSimBus {
public:
    TSimBus() = default;
    ~TSimBus();
    TSimBus(const TSimBus&) = delete;
    TSimBus& operator=(const TSimBus&) = delete;

    const std::string& Directory() const { return fBus.Path(); }
    // Throws std::runtime_error when the station cannot be plugged in (the test cannot go on).
    TSimBusStation& Add(sim::TSimStationConfig config, const std::string& name = "vostrum");
    TSimBusStation& Add(sim::TSimStationConfig config, sim::TSimBusServer::TOptions options);

private:
    TPrivateBus fBus;
    std::vector<std::unique_ptr<TSimBusStation>> fStations;
};

// A station in program mode without latency, with the given handhelds.
sim::TSimStationConfig QuickStation(std::vector<sim::TSimHandheldConfig> handhelds = {});

} // namespace tandrel::testing
