// The device-change notifications on the owner's thread: the open device's end seen by an endpoint
// thread, the backends' hot-plug changes, and the dispatch steps left for this thread; and the waits
// for them.
#include "usb/USB.h"
#include "usb/USBImpl.h"

namespace tandrel::usb {

namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

} // namespace

void TUSB::ReportDeviceGone(uint64_t Generation) {
    std::lock_guard lock(fImpl->PendingLock);
    fImpl->GoneReports.push_back(Generation);
    fImpl->Wake.Set();
}

#ifndef _WIN32
int TUSB::NotificationFd() const {
    return fImpl->Watched.Fd();
}
#else
std::vector<TWaitHandle> TUSB::NotificationHandles() const {
    return fImpl->Watched.Handles();
}
#endif

void TUSB::HandleNotifications() {
    auto guarded = [this](const std::function<void()>& f) {
        try {
            f();
        } catch (...) {
            std::function<void(std::exception_ptr)> report;
            {
                std::lock_guard lock(fImpl->EventLock);
                report = fImpl->OnHandlerException;
            }
            if (report) {
                report(std::current_exception());
            }
        }
    };
    auto fire = [this, &guarded](TNotifyEvent TImpl::*which) {
        TNotifyEvent handler;
        {
            std::lock_guard lock(fImpl->EventLock);
            handler = fImpl.get()->*which;
        }
        if (handler) {
            guarded([&] { handler(*this); });
        }
    };

    fImpl->Wake.IsSet(); // taken: everything it announced is handled below

    // 1. The open device seen vanishing by an endpoint thread (end-of-file, device error).
    std::vector<uint64_t> gone;
    std::vector<uint64_t> closes;
    {
        std::lock_guard lock(fImpl->PendingLock);
        gone.swap(fImpl->GoneReports);
        closes.swap(fImpl->CloseRequests);
    }
    for (uint64_t g : closes) {
        if (g == ConnectionGeneration() && Connected()) {
            guarded([this] { Close(); }); // asked for by the dispatcher's handler
        }
    }
    for (uint64_t g : gone) {
        if (g == ConnectionGeneration() && Connected()) {
            const std::string path = DeviceName();
            guarded([this] { Close(); });
            fImpl->RemovedByEof.insert(AsciiLower(path));
            fire(&TImpl::OnRemoval);
        }
    }

    // 2. Hot-plug changes of the backends.
    for (auto& monitor : fImpl->Monitors) {
        for (const HidChange& change : monitor->Drain()) {
            if (change.What == HidChange::Kind::Arrival) {
                fImpl->RemovedByEof.erase(AsciiLower(change.Path));
                fire(&TImpl::OnArrival);
            } else {
                if (fImpl->RemovedByEof.erase(AsciiLower(change.Path)) > 0 && !IsOpenDevice(change.Path)) {
                    continue; // its removal was reported already, when its connection ended
                }
                if (IsOpenDevice(change.Path) && Connected()) {
                    guarded([this] { Close(); });
                }
                fire(&TImpl::OnRemoval);
            }
        }
    }

    // 3. Data dispatch steps to run on this thread (SyncDataReceived).
    for (;;) {
        std::shared_ptr<TImpl::TSyncCall> call;
        {
            std::lock_guard lock(fImpl->PendingLock);
            if (fImpl->SyncCalls.empty()) {
                break;
            }
            call = fImpl->SyncCalls.front();
            fImpl->SyncCalls.pop_front();
        }
        if (call->Generation == ConnectionGeneration() && fThread) {
            guarded(call->Step);
        }
        call->Done.Set();
    }
}

bool TUSB::WaitForNotifications(int timeoutMs) {
    if (!fImpl->Watched.Wait(timeoutMs)) {
        return false;
    }
    HandleNotifications();
    return true;
}

bool TUSB::WaitForNotifications(int timeoutMs, const TSignal& stop) {
    if (!fImpl->Watched.Wait(timeoutMs, stop)) {
        return false;
    }
    HandleNotifications();
    return true;
}

} // namespace tandrel::usb
