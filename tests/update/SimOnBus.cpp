/*
 * Couples a simulated station to a virtual HID device and drives updates against it from the host
 * side. An output report reaches OnOutput, which passes it to the simulator under the mutex and
 * sends the replies back when they fall due. THostSide must have connected before RunUpdate builds
 * a procedure on its device. RunUpdate then splits the work: a worker executes the procedure while
 * the caller serves transport notifications until the worker ends or the limit passes.
 */
#include "tests/update/SimOnBus.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "update/HandheldCommands.h"
#include "usb/Signal.h"

namespace tandrel::update::testing {

TSimOnBus::TSimOnBus(sim::TSimStationConfig config)
    : fStation(std::make_unique<sim::TSimStation>(std::move(config))) {
    // Without a bus directory no device is created, so Ready() stays false.
    if (fBus.Path().empty()) {
        return;
    }
    usb::TVirtualHidDeviceConfig device;
    device.Directory = fBus.Path();
    device.Manufacturer = "QRN";
    device.Product = "Vostrum";
    fDevice = usb::TVirtualHidDevice::Create(
        device, [this](usb::TVirtualHidDevice& d, std::span<const uint8_t> report) { OnOutput(d, report); });
}

TSimOnBus::~TSimOnBus() {
    // The device's callback holds a bare this and uses fMutex and fStation, so the device has to
    // go while both still exist.
    fDevice.reset();
}

void TSimOnBus::OnOutput(usb::TVirtualHidDevice& device, std::span<const uint8_t> report) {
    // Taken before the lock, so time spent waiting for a With() call counts towards the modelled
    // delays and the busy time.
    const auto arrival = std::chrono::steady_clock::now();
    std::vector<sim::TTimedReport> replies;
    bool vanished = false;
    {
        // Only the exchange is locked; the results are copied out so that With() is not held up by
        // the sleeps below.
        std::lock_guard lock(fMutex);
        replies = fStation->Exchange(report);
        vanished = fStation->Vanished();
    }
#ifdef __linux__
    if (!replies.empty() && replies.back().DelayMicros != 0) {
        // Modelled delays of a few milliseconds: keep the kernel's default timer slack (50 us) from
        // adding to every one of them.
        static thread_local const bool slack = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)slack;
    }
#endif
    // Delays count from the arrival, not from the previous reply: 3000 and 5000 go out after 3 ms
    // and 5 ms, not 8 ms.
    for (const auto& reply : replies) {
        if (reply.DelayMicros != 0) {
            // The modelled time on the wire and over the radio; the host waits for it as for a station.
            std::this_thread::sleep_until(arrival + std::chrono::microseconds(reply.DelayMicros));
        }
        device.SendInputReport(reply.Bytes);
    }
    fDeviceBusyMicros += uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - arrival)
            .count());
    // Unplugging comes last, so the replies of this exchange are sent first.
    if (vanished) {
        device.Unplug();
    }
}

THostSide::THostSide(const std::string& busDirectory)
    : THostSide(tandrel::testing::VirtualBusOnly(busDirectory)) {}

THostSide::THostSide(const usb::TUsbOptions& options) : fUsb(options) {
    fUsb.SetVendorID(0x16D0);
    fUsb.SetProductID(0x04D3);
}

THostSide::~THostSide() {
    // The TDevice was given a pointer to fUsb, so it is destroyed before the transport closes.
    fDevice.reset();
    fUsb.Close();
}

bool THostSide::Connect() {
    int index = 0;
    std::string path;
    if (!fUsb.GetDeviceList(index, path) || !fUsb.Open(path)) {
        return false;
    }
    fDevice = std::make_unique<device::TDevice>(&fUsb, nullptr);
    fDevice->Update(true);
    return fDevice->Mode() == device::dmProgram;
}

bool RunUpdate(THostSide& host, IUpdateView& view, uint16_t address, const TUpdateOptions& options,
               TUpdateContainers& containers, TSleepFunction sleep, IHandheldCommands* commands,
               std::chrono::milliseconds limit, const std::atomic<bool>* stop,
               std::function<void(const TUpdateProcedure&)> finished, TResumeJournal* journal,
               std::function<uint64_t()> clock) {
    usb::TSignal done(usb::TSignal::Latched);
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        // The stop request, clock and journal must be in place before Execute; without a clock the
        // procedure keeps its own.
        auto run = [stop, &finished, journal, &clock](TUpdateProcedure&& procedure) {
            procedure.SetStopRequest(stop);
            if (clock) {
                procedure.SetClock(clock);
            }
            procedure.SetResumeJournal(journal);
            procedure.Execute();
            if (finished) {
                finished(procedure);
            }
        };
        if (commands != nullptr) {
            run(TUpdateProcedure(view, *commands, address, options, containers, sleep));
        } else {
            run(TUpdateProcedure(view, host.Device(), address, options, containers, sleep));
        }
        // Stored before the signal, so that a loop woken by it finds the flag set.
        ended.store(true);
        done.Set();
    });
    // The owner's loop: hot-plug and vanishing-device notifications are handled here, as the
    // wizard's event loop does, so that an unplugged station is closed while the worker runs.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool inTime = true;
    while (!ended.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            inTime = false;
            break;
        }
        // Waits are capped at one second: with 2500 ms left they last at most 1000, 1000 and 500
        // ms.
        host.Usb().WaitForNotifications(int(std::min<int64_t>(left.count(), 1000)), done);
    }
    // The worker uses this function's locals by reference, so returning must wait for it; the
    // limit decides the result but does not cancel the run.
    worker.join();
    return inTime;
}

} // namespace tandrel::update::testing
