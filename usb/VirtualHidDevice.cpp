// The device side of the virtual HID bus: what is the same on every platform (the output queue, the
// stop requests, the checks on input reports). The socket or the pipes: VirtualHidDevicePosix.cpp,
// VirtualHidDeviceWin32.cpp.
#include "usb/VirtualHidDevice.h"

#include "usb/VirtualHidBus.h"

namespace tandrel::usb {

// Returns null when Start fails; the device made so far is then destroyed on the way out.
std::unique_ptr<TVirtualHidDevice> TVirtualHidDevice::Create(const TVirtualHidDeviceConfig& Config,
                                                             TOutputHandler OnOutputReport,
                                                             TConnectionHandler OnConnection) {
    std::unique_ptr<TVirtualHidDevice> device(
        new TVirtualHidDevice(Config, std::move(OnOutputReport), std::move(OnConnection)));
    if (!device->Start()) {
        return nullptr;
    }
    return device;
}

void TVirtualHidDevice::Unplug() {
    fStop.Set();
    {
        // Set under the queue lock: otherwise a receiver that has just found fUnplugged false, but
        // does not sleep yet, would miss the notify and could wait forever.
        std::lock_guard lock(fQueueLock);
        fUnplugged = true;
    }
    fQueueChanged.notify_all();
    // A thread cannot join itself, so a call on fThread only asks for the stop and leaves the join
    // to a later call from another thread.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) {
        fThread.join();
    }
}

void TVirtualHidDevice::DisconnectHost() {
    fDisconnectRequest.Set();
}

std::vector<uint8_t> TVirtualHidDevice::Hello() const {
    // Taken as it is: the lengths and strings of the configuration are then ignored.
    if (fConfig.RawHello) {
        return *fConfig.RawHello;
    }
    vhid::THello h;
    h.InputReportByteLength = fConfig.InputReportByteLength;
    h.OutputReportByteLength = fConfig.OutputReportByteLength;
    h.Manufacturer = fConfig.Manufacturer;
    h.Product = fConfig.Product;
    h.SerialNumber = fConfig.SerialNumber;
    return vhid::EncodeHello(h);
}

bool TVirtualHidDevice::SendInputReport(std::span<const uint8_t> Report) {
    if (Report.empty() || Report.size() > vhid::MAX_REPORT_LENGTH) {
        return false;
    }
    return SendRaw(Report);
}

// Unlike SendInputReport, does not check the size; fHostLock lets one sender at a time into
// SendLocked.
bool TVirtualHidDevice::SendRaw(std::span<const uint8_t> Datagram) {
    std::lock_guard lock(fHostLock);
    return SendLocked(Datagram);
}

// A negative TimeoutMs waits without limit, 0 only polls.
bool TVirtualHidDevice::ReceiveOutputReport(std::vector<uint8_t>& Report, int TimeoutMs) {
    std::unique_lock lock(fQueueLock);
    auto ready = [this] { return !fQueue.empty() || fUnplugged; };
    if (TimeoutMs < 0) {
        fQueueChanged.wait(lock, ready);
    } else if (!fQueueChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), ready)) {
        return false;
    }
    // Unplugged and drained. Reports queued earlier still come out first: with two left at Unplug,
    // two calls return true and the third false.
    if (fQueue.empty()) {
        return false;
    }
    Report = std::move(fQueue.front());
    fQueue.pop_front();
    return true;
}

size_t TVirtualHidDevice::PendingOutputReports() const {
    std::lock_guard lock(fQueueLock);
    return fQueue.size();
}

} // namespace tandrel::usb
