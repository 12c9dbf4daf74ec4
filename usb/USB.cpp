// The component's life cycle: its backends, identity and state, the handlers, enumeration, and the
// steps of opening and closing that every concrete class shares. The data path is in USBTransfer.cpp,
// the dispatcher in USBDispatcher.cpp, the notifications in USBNotifications.cpp, the HID class in
// HidUsb.cpp.
#include "usb/USB.h"

#include <climits>
#include <cstdio>

#include "usb/USBImpl.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {

TUSB::TUSB(const TUsbOptions& aOptions)
    : fMaxQueuedInputPackages(aOptions.MaxQueuedInputPackages), fImpl(std::make_unique<TImpl>()) {
    if (aOptions.UseHidraw) {
        fImpl->Backends.push_back({std::shared_ptr<IHidBackend>(CreatePlatformHidBackend()),
                                   PlatformHidPathsCarryIds(), HidBackendKind::Platform});
    }
    if (aOptions.UseVirtualBus) {
        vhid::TBusOptions bus;
        bus.Directory = aOptions.VirtualBusDirectory;
        fImpl->Backends.push_back(
            {std::shared_ptr<IHidBackend>(vhid::CreateBackend(bus)), true, HidBackendKind::VirtualBus});
    }
    for (auto& extra : aOptions.ExtraBackends) {
        if (extra.Backend) {
            fImpl->Backends.push_back({extra.Backend, extra.PathCarriesIds, extra.Kind});
        }
    }
    fImpl->Watched.Add(fImpl->Wake.Handle());
    for (auto& b : fImpl->Backends) {
        if (auto monitor = b.Backend->CreateMonitor()) {
            fImpl->Watched.Add(monitor->PollFd());
            fImpl->Monitors.push_back(std::move(monitor));
        }
    }
}

TUSB::~TUSB() {
    // Derived parts are already gone here, so CloseControlPipe resolves to the empty base version;
    // a class that overrides it has to close in its own destructor.
    TUSB::Close();
}

void TUSB::SetVendorID(uint16_t Value) {
    // Held across check and store, so that no Open can slip in between and leave the open device
    // with a different identity.
    std::lock_guard lock(fImpl->Lifecycle);
    if (!Connected()) {
        fVendorID = Value;
    }
}

void TUSB::SetProductID(uint16_t Value) {
    std::lock_guard lock(fImpl->Lifecycle);
    if (!Connected()) {
        fProductID = Value;
    }
}

std::string TUSB::VIDPID() const {
    char text[32];
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", static_cast<unsigned>(VendorID()),
                  static_cast<unsigned>(ProductID()));
    std::string s = text;
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool TUSB::MatchVIDPID(const std::string& Path) const {
    // The enclosing # signs demand a whole path segment: vendor 0x1A2B and product 0x003C match
    // only a path containing #vid_1a2b&pid_003c#.
    return Path.find("#" + VIDPID() + "#") != std::string::npos;
}

bool TUSB::Connected() const {
    std::lock_guard lock(fNameLock);
    // A non-empty name is the whole open state, so setting an empty one would count as closed.
    return !fDeviceName.empty();
}

std::string TUSB::DeviceName() const {
    std::lock_guard lock(fNameLock);
    return fDeviceName;
}

void TUSB::SetDeviceName(const std::string& Name) {
    std::lock_guard lock(fNameLock);
    fDeviceName = Name;
}

void TUSB::SetOnArrival(TNotifyEvent Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnArrival = std::move(Handler);
}

void TUSB::SetOnRemoval(TNotifyEvent Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnRemoval = std::move(Handler);
}

void TUSB::SetOnConnected(TNotifyEvent Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnConnected = std::move(Handler);
}

void TUSB::SetOnDisconnected(TNotifyEvent Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnDisconnected = std::move(Handler);
}

void TUSB::SetOnDataReceived(TDataReceivedEvent Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnDataReceived = std::move(Handler);
}

bool TUSB::HasOnDataReceived() const {
    std::lock_guard lock(fImpl->EventLock);
    return static_cast<bool>(fImpl->OnDataReceived);
}

void TUSB::SetOnHandlerException(std::function<void(std::exception_ptr)> Handler) {
    std::lock_guard lock(fImpl->EventLock);
    fImpl->OnHandlerException = std::move(Handler);
}

bool TUSB::GetDeviceList(int& Index, std::string& DeviceName) {
    HidDeviceInfo info;
    return GetDeviceList(Index, DeviceName, info);
}

bool TUSB::GetDeviceList(int& Index, std::string& DeviceName, HidDeviceInfo& Info) {
    if (Index < 0) {
        return false;
    }
    for (;;) {
        // Every step lists afresh, so the member index refers to the interfaces present now.
        struct TEntry {
            HidDeviceInfo Info;
            bool PathCarriesIds;
        };
        std::vector<TEntry> present;
        for (auto& b : fImpl->Backends) {
            for (auto& info : b.Backend->Enumerate()) {
                present.push_back({std::move(info), b.PathCarriesIds});
            }
        }
        if (static_cast<size_t>(Index) >= present.size()) {
            return false;
        }
        const TEntry& e = present[static_cast<size_t>(Index)];
        DeviceName = e.Info.Path;
        const bool match = e.PathCarriesIds
                               ? MatchVIDPID(e.Info.Path)
                               : (e.Info.VendorID == VendorID() && e.Info.ProductID == ProductID());
        if (match) {
            Info = e.Info;
            return true;
        }
        if (Index == INT_MAX) {
            return false;
        }
        ++Index;
    }
}

IHidBackend* TUSB::BackendFor(const std::string& Path) const {
    for (auto& b : fImpl->Backends) {
        if (b.Backend->OwnsPath(Path)) {
            return b.Backend.get();
        }
    }
    return nullptr;
}

HidBackendKind TUSB::BackendKindFor(const std::string& Path) const {
    for (auto& b : fImpl->Backends) {
        if (b.Backend->OwnsPath(Path)) {
            return b.Kind;
        }
    }
    return HidBackendKind::Platform;
}

void TUSB::FireConnected() {
    TNotifyEvent handler;
    {
        std::lock_guard lock(fImpl->EventLock);
        // Copied under the lock and called outside it, so that the handler can replace handlers,
        // even itself, while it runs.
        handler = fImpl->OnConnected;
    }
    if (handler) {
        handler(*this);
    }
}

std::recursive_mutex& TUSB::LifecycleLock() {
    return fImpl->Lifecycle;
}

void TUSB::BeginConnection() {
    fConnectionGeneration.fetch_add(1);
}

void TUSB::StartDispatcher() {
    if (fThread || !Connected()) {
        return; // already running (an OnConnected handler reopened), or closed again meanwhile
    }
    // Cleared before the thread exists, because a latched terminate signal left set would still be
    // seen by the new dispatcher.
    fTerminateEvent.Reset();
    fDataReceiveEvent.Reset();
    fThread = std::make_unique<TUSBThread>(*this);
}

void TUSB::Close() {
    if (std::this_thread::get_id() == fImpl->DispatcherThread.load()) {
        // From the dispatcher's own handler: it cannot join itself; the owner's thread closes.
        std::lock_guard lock(fImpl->PendingLock);
        // The generation records which connection was meant, as the owner may have opened another
        // by the time it handles the request.
        fImpl->CloseRequests.push_back(ConnectionGeneration());
        fImpl->Wake.Set();
        return;
    }
    std::lock_guard lifecycle(fImpl->Lifecycle);
    if (fThread) {
        fTerminateEvent.Set();
        fThread->Join();
        fThread.reset();
        // Thread ids can be reused after a join; a stale one could make Close on an unrelated
        // thread look like a call from the dispatcher.
        fImpl->DispatcherThread = std::thread::id();
    }
    {
        std::lock_guard lock(fImpl->PendingLock);
        // Done after the join, when the dispatcher can add no more calls.
        fImpl->SyncCalls.clear();
    }
    fTerminateEvent.Reset();
    fDataReceiveEvent.Reset();
    CloseControlPipe();
    fEndPointList.DestroyAll();
    bool wasOpen;
    {
        std::lock_guard lock(fNameLock);
        // Read and cleared under one lock. A second Close finds the name empty, so OnDisconnected
        // fires once per connection, and the handler already sees Connected() as false.
        wasOpen = !fDeviceName.empty();
        fDeviceName.clear();
    }
    if (wasOpen) {
        TNotifyEvent handler;
        {
            std::lock_guard lock(fImpl->EventLock);
            handler = fImpl->OnDisconnected;
        }
        if (handler) {
            // The lifecycle lock is still held; being recursive, it lets the handler open again on
            // this thread.
            handler(*this);
        }
    }
}

} // namespace tandrel::usb
