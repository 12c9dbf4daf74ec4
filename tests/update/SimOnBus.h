// The simulated station on a private virtual HID bus directory, and the host side that the wizard
// would use (THidUsb, TDevice), for update runs through the real transport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/VSM_ConfigCode.h"
#include "sim/SimStation.h"
#include "tests/support/SimBus.h"
#include "update/UpdateProcedure.h"
#include "usb/USB.h"
#include "usb/VirtualHidDevice.h"

namespace tandrel::update::testing {

// A station behind a virtual HID device on a private bus of its own (tests/support). Every output report is
// handed to the simulator under a lock; its input reports go back after the delays the simulator's
// latency model gives (none with TSimLatency::Zero()). When the simulator's station vanishes, the
// device is unplugged. Inspect the station only through With().
class TSimOnBus {
public:
    explicit TSimOnBus(sim::TSimStationConfig config);
    ~TSimOnBus();
    TSimOnBus(const TSimOnBus&) = delete;
    TSimOnBus& operator=(const TSimOnBus&) = delete;

    bool Ready() const { return fDevice != nullptr; }
    // Time the device side spent on output reports, from each report's arrival to its last reply sent
    // (the modelled latency as actually slept, plus the simulator's own work), in microseconds.
    uint64_t DeviceBusyMicros() const { return fDeviceBusyMicros.load(); }
    const std::string& Directory() const { return fBus.Path(); }

    template <typename F>
    auto With(F&& f) {
        std::lock_guard lock(fMutex);
        return f(*fStation);
    }

private:
    void OnOutput(usb::TVirtualHidDevice& device, std::span<const uint8_t> report);

    tandrel::testing::TPrivateBus fBus;
    std::mutex fMutex;
    std::atomic<uint64_t> fDeviceBusyMicros{0};
    std::unique_ptr<sim::TSimStation> fStation;
    std::unique_ptr<usb::TVirtualHidDevice> fDevice; // last: its thread stops before the rest goes
};

// The host side on the bus directory: the transport (only the virtual bus) and the station object,
// opened and identified as the wizard's station search leaves them.
class THostSide {
public:
    explicit THostSide(const std::string& busDirectory);
    // On other platform layers (e.g. only the hidraw backend).
    explicit THostSide(const usb::TUsbOptions& options);
    ~THostSide();
    // Finds and opens the one station, creates the TDevice and reads its identity. True when the
    // station is in program mode afterwards.
    bool Connect();
    usb::THidUsb& Usb() { return fUsb; }
    device::TDevice& Device() { return *fDevice; }

private:
    usb::THidUsb fUsb;
    std::unique_ptr<device::TDevice> fDevice;
};

// Runs one update on a worker thread (as TUpdateThread does) while the calling thread serves the
// transport's notifications (as the wizard's main thread does). Returns false when the run did not end
// within limit; the worker is joined in any case. stop, when given, becomes the run's stop request;
// finished, when given, sees the procedure on the worker once Execute has returned; journal, when
// given, becomes the run's resume journal; clock, when given, the procedure's clock (milliseconds).
bool RunUpdate(THostSide& host, IUpdateView& view, uint16_t address, const TUpdateOptions& options,
               TUpdateContainers& containers, TSleepFunction sleep, IHandheldCommands* commands = nullptr,
               std::chrono::milliseconds limit = std::chrono::seconds(60),
               const std::atomic<bool>* stop = nullptr,
               std::function<void(const TUpdateProcedure&)> finished = {}, TResumeJournal* journal = nullptr,
               std::function<uint64_t()> clock = {});

} // namespace tandrel::update::testing
