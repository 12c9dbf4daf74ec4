/*
 * Connects a THidUsb to a script through one TShared block held by the station, the backend and
 * the open connection. A written report loses its ID byte, is recorded in Written and is passed to
 * the script on the writing thread. Whatever the script queues lands in Input, and Ready tells the
 * transport to fetch it through ReadReport. Lock guards this state but is free while the script
 * runs, because Queue takes it again. The connection keeps a plain pointer to the station, which
 * must outlive it.
 */
#include "tests/device/ScriptedStation.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tandrel::device::testing {

Bytes Frame(uint8_t header, std::initializer_list<uint8_t> data) {
    return Frame(header, std::span<const uint8_t>(data.begin(), data.size()));
}

Bytes Frame(uint8_t header, std::span<const uint8_t> data) {
    Bytes f(data.size() + 2);
    // The length byte counts itself and the header, so 4 data bytes give 6. One byte can express
    // at most 253 data bytes.
    f[0] = static_cast<uint8_t>(data.size() + 2);
    f[1] = header;
    std::copy(data.begin(), data.end(), f.begin() + 2);
    return f;
}

struct TScriptedStation::TShared {
    mutable std::mutex Lock;
    mutable std::condition_variable WrittenChanged;
    std::deque<Bytes> Input;
    std::vector<Bytes> Written;
    size_t Handled = 0; // frames the script has finished with (counted also without a script)
    TScript Script;
    bool Gone = false;
    usb::TSignal Ready; // readable while input is queued (or the station is gone)

    void Signal() { Ready.Set(); }
    void Drain() { Ready.Reset(); }
};

namespace {

class TScriptedConnection final : public usb::IHidConnection {
public:
    explicit TScriptedConnection(std::shared_ptr<TScriptedStation::TShared> aShared, TScriptedStation* aOwner)
        : fShared(std::move(aShared)), fOwner(aOwner) {}
    usb::TWaitHandle PollFd() const override { return fShared->Ready.Handle(); }
    // One report-ID byte plus a 64-byte frame.
    uint16_t InputReportByteLength() const override { return 65; }
    uint16_t OutputReportByteLength() const override { return 65; }
    std::string ManufacturerString() const override { return "QRN"; }
    std::string ProductString() const override { return "Vostrum (scripted)"; }
    std::string SerialNumberString() const override { return "0001"; }

    usb::HidIoResult ReadReport(std::span<uint8_t> buffer, size_t& length) override {
        std::lock_guard lock(fShared->Lock);
        // Tested before Input, so reports still queued at the time of Unplug are not delivered.
        if (fShared->Gone) {
            return usb::HidIoResult::Gone;
        }
        if (fShared->Input.empty()) {
            fShared->Drain();
            return usb::HidIoResult::WouldBlock;
        }
        Bytes report = std::move(fShared->Input.front());
        fShared->Input.pop_front();
        // Ready is reset under the same lock as the pop. A Queue on another thread therefore runs
        // either before the emptiness test or after the reset, and its signal is not lost.
        if (fShared->Input.empty()) {
            fShared->Drain();
        }
        // A report longer than the buffer is cut, and its tail is lost because the report has
        // already left the queue.
        length = std::min(report.size(), buffer.size());
        std::memcpy(buffer.data(), report.data(), length);
        return usb::HidIoResult::Ok;
    }

    usb::HidIoResult WriteReport(std::span<const uint8_t> report) override {
        TScriptedStation::TScript script;
        Bytes frame(report.begin() + (report.empty() ? 0 : 1), report.end());
        {
            std::lock_guard lock(fShared->Lock);
            if (fShared->Gone) {
                return usb::HidIoResult::Gone;
            }
            fShared->Written.push_back(frame);
            // A copy is taken so that SetScript can replace the script while this one runs, and so
            // that it can be called without the lock; Queue would otherwise deadlock on the same
            // mutex.
            script = fShared->Script;
        }
        if (script) {
            script(*fOwner, frame);
        }
        {
            std::lock_guard lock(fShared->Lock);
            // Counted after the script returns, while Written grew before it started. The gap
            // between the two is what WaitScriptsDone waits out.
            ++fShared->Handled;
        }
        fShared->WrittenChanged.notify_all();
        return usb::HidIoResult::Ok;
    }

private:
    std::shared_ptr<TScriptedStation::TShared> fShared;
    TScriptedStation* fOwner;
};

class TScriptedBackend final : public usb::IHidBackend {
public:
    TScriptedBackend(std::shared_ptr<TScriptedStation::TShared> aShared, TScriptedStation* aOwner)
        : fShared(std::move(aShared)), fOwner(aOwner) {}
    std::vector<usb::HidDeviceInfo> Enumerate() override {
        return {usb::HidDeviceInfo{TScriptedStation::kPath, 0x16D0, 0x04D3, "QRN", "Vostrum", "0001"}};
    }
    bool OwnsPath(const std::string& path) const override { return path == TScriptedStation::kPath; }
    std::unique_ptr<usb::IHidConnection> Open(const std::string& path,
                                              usb::HidOpenFailure& failure) override {
        if (path != TScriptedStation::kPath) {
            failure = {usb::HidOpenError::NotFound, 0};
            return nullptr;
        }
        failure = {};
        return std::make_unique<TScriptedConnection>(fShared, fOwner);
    }
    std::unique_ptr<usb::IHidMonitor> CreateMonitor() override { return nullptr; }

private:
    std::shared_ptr<TScriptedStation::TShared> fShared;
    TScriptedStation* fOwner;
};

} // namespace

TScriptedStation::TScriptedStation() : fShared(std::make_shared<TShared>()) {
    usb::TUsbOptions options;
    // With both other backends off, the scripted one added below is what the transport has to work
    // with.
    options.UseHidraw = false;
    options.UseVirtualBus = false;
    options.ExtraBackends.push_back({std::make_shared<TScriptedBackend>(fShared, this), true});
    fUSB = std::make_unique<usb::THidUsb>(std::move(options));
    fUSB->SetVendorID(0x16D0);
    fUSB->SetProductID(0x04D3);
}

TScriptedStation::~TScriptedStation() {
    // The transport is shut down while fShared and this object still exist, since the connection
    // uses both.
    fUSB->Close();
    fUSB.reset();
}

bool TScriptedStation::Open() {
    return fUSB->Open(kPath);
}

void TScriptedStation::SetScript(TScript aScript) {
    std::lock_guard lock(fShared->Lock);
    fShared->Script = std::move(aScript);
}

void TScriptedStation::Queue(const Bytes& frame) {
    Bytes report;
    report.reserve(frame.size() + 1);
    report.push_back(0);
    report.insert(report.end(), frame.begin(), frame.end());
    QueueRaw(report);
}

void TScriptedStation::QueueRaw(const Bytes& report) {
    std::lock_guard lock(fShared->Lock);
    fShared->Input.push_back(report);
    fShared->Signal();
}

std::vector<Bytes> TScriptedStation::Written() const {
    std::lock_guard lock(fShared->Lock);
    return fShared->Written;
}

bool TScriptedStation::WaitWritten(size_t n, int timeoutMs) const {
    std::unique_lock lock(fShared->Lock);
    return fShared->WrittenChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return fShared->Written.size() >= n; });
}

void TScriptedStation::ClearWritten() {
    std::lock_guard lock(fShared->Lock);
    // The counter drops with the frames it refers to. It is unsigned, so the min stops it at 0: 5
    // frames written and 4 handled leave 0 instead of a wrapped value.
    fShared->Handled -= std::min(fShared->Handled, fShared->Written.size());
    fShared->Written.clear();
}

bool TScriptedStation::WaitScriptsDone(int timeoutMs) const {
    std::unique_lock lock(fShared->Lock);
    // True at once when nothing has been written. A frame still waiting inside the transport is
    // not in Written yet, so call WaitWritten first when a certain frame matters.
    return fShared->WrittenChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [&] { return fShared->Handled >= fShared->Written.size(); });
}

void TScriptedStation::Unplug() {
    std::lock_guard lock(fShared->Lock);
    fShared->Gone = true;
    // Wakes a reader that waits on Ready; ReadReport then finds Gone and returns before it could
    // reset the signal.
    fShared->Signal();
}

} // namespace tandrel::device::testing
