// The HID transport component: identity, enumeration, opening and closing, endpoints with their
// threads, the dispatcher, HID framing and the device-change notifications on the owner's thread.
#include "usb/USB.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "usb/VirtualHidBus.h"
#include "usb/WaitSet.h"

namespace tandrel::usb {

namespace {

using Clock = std::chrono::steady_clock;

// A device string as the platform hands it: up to the first NUL, at most 79 UTF-16 code units (80
// with the terminating zero), never cutting a character in two.
std::string DeviceString(const std::string& s) {
    size_t units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == 0) {
            break;
        }
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (i + len > s.size()) {
            len = s.size() - i;
        }
        const size_t need = len == 4 ? 2 : 1;
        if (units + need > 79) {
            break;
        }
        units += need;
        i += len;
    }
    return s.substr(0, i);
}

std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TPackage, TPackageList

TPackage::TPackage(const void* aData, uint16_t aDataSize) : fData(aDataSize, 0) {
    if (aData && aDataSize > 0) {
        std::memcpy(fData.data(), aData, aDataSize);
    }
}

void TPackageList::Add(TPackagePtr aPackage) {
    if (!aPackage) {
        return;
    }
    std::lock_guard lock(fLock);
    fItems.push_back(std::move(aPackage));
}

size_t TPackageList::AddBounded(TPackagePtr aPackage, size_t maxCount) {
    std::deque<TPackagePtr> dropped; // freed outside the lock
    std::lock_guard lock(fLock);
    if (aPackage) {
        fItems.push_back(std::move(aPackage));
    }
    const size_t limit = maxCount > 0 ? maxCount : 1;
    while (fItems.size() > limit) {
        dropped.push_back(std::move(fItems.front()));
        fItems.pop_front();
    }
    return dropped.size();
}

int TPackageList::Count() const {
    std::lock_guard lock(fLock);
    return static_cast<int>(fItems.size());
}

bool TPackageList::Available() const {
    std::lock_guard lock(fLock);
    return !fItems.empty();
}

TPackagePtr TPackageList::Get(int Index) const {
    std::lock_guard lock(fLock);
    if (Index < 0 || static_cast<size_t>(Index) >= fItems.size()) {
        return nullptr;
    }
    return fItems[static_cast<size_t>(Index)];
}

TPackagePtr TPackageList::Last() const {
    std::lock_guard lock(fLock);
    return fItems.empty() ? nullptr : fItems.front();
}

TPackagePtr TPackageList::Take() {
    std::lock_guard lock(fLock);
    if (fItems.empty()) {
        return nullptr;
    }
    TPackagePtr p = std::move(fItems.front());
    fItems.pop_front();
    return p;
}

void TPackageList::Processed() {
    Take();
}

void TPackageList::Processed(const TPackage* aPackage) {
    if (!aPackage) {
        return;
    }
    TPackagePtr released; // freed outside the lock
    std::lock_guard lock(fLock);
    auto it =
        std::find_if(fItems.begin(), fItems.end(), [&](const TPackagePtr& p) { return p.get() == aPackage; });
    if (it != fItems.end()) {
        released = std::move(*it);
        fItems.erase(it);
    }
}

void TPackageList::DestroyAll() {
    std::deque<TPackagePtr> released;
    std::lock_guard lock(fLock);
    released.swap(fItems);
}

// ---------------------------------------------------------------------------------------------------
// TEndPoint

TEndPoint::TEndPoint(TUSB& aUSB, uint8_t aEndPointAdress, TTransferMode aTransferMode,
                     uint16_t aMaxPacketSize)
    : fUSB(&aUSB), fAdress(static_cast<uint8_t>(aEndPointAdress & 0x1F)), fTransferMode(aTransferMode),
      fDirection((aEndPointAdress & 0x80) ? dRead : dWrite), fPacketSize(aMaxPacketSize),
      fConnectionGeneration(aUSB.ConnectionGeneration()) {
    fPipe = aUSB.OpenPipe(fAdress, fDirection, fTransferMode);
}

std::shared_ptr<TEndPoint> TEndPoint::CreateDirect(TUSB& aUSB, uint8_t aEndPointAdress,
                                                   TTransferMode aTransferMode, uint16_t aMaxPacketSize) {
    std::shared_ptr<TEndPoint> ep(new TEndPoint(aUSB, aEndPointAdress, aTransferMode, aMaxPacketSize));
    ep->fThread = std::make_unique<TEndPointThread>(*ep);
    return ep;
}

std::shared_ptr<TEndPoint> TEndPoint::CreateByDescriptor(TUSB& aUSB, const TEndPointDescriptor& aDescriptor) {
    const uint16_t size =
        static_cast<uint16_t>(aDescriptor.wMaxPacketSize[0] | (aDescriptor.wMaxPacketSize[1] << 8));
    return CreateDirect(aUSB, aDescriptor.bEndPointAdress,
                        static_cast<TTransferMode>(aDescriptor.bmAttributes & 3), size);
}

TEndPoint::~TEndPoint() {
    Destroy();
}

void TEndPoint::Destroy() {
    std::lock_guard lock(fDestroyLock);
    // The stop request comes before the join; every wait of the thread (and of callers holding the
    // endpoint) includes the latched stop signal, so the join returns at once.
    fTerminateEvent.Set();
    if (fThread) {
        fThread->Join();
        fThread.reset();
    }
    fPipe.reset();
    fPackages.DestroyAll();
}

void TEndPoint::DirectRead(bool Enable) {
    if (Enable) {
        fDirectRead.fetch_add(1);
        return;
    }
    int32_t v = fDirectRead.load();
    while (v > 0 && !fDirectRead.compare_exchange_weak(v, v - 1)) {
    }
}

bool TEndPoint::ReadStep() {
    thread_local std::vector<uint8_t> buffer(MAX_REPORT_SIZE);
    if (!fPipe) {
        // No connection: idle until stopped instead of spinning; the abandoned read counts as lost.
        fTerminateEvent.Wait(-1);
        fLostPackageCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A report longer than the packet size is cut to it; packet size 0 (unknown) takes any report.
    const size_t want = fPacketSize > 0 ? fPacketSize : MAX_REPORT_SIZE;
    size_t length = 0;
    switch (fPipe->AwaitReport(std::span<uint8_t>(buffer.data(), want), length, fTerminateEvent)) {
    case HidIoResult::Ok: {
        length = std::min(length, want);
        fBytesTransfered.store(static_cast<uint32_t>(length), std::memory_order_relaxed);
        fCompletePackageCount.fetch_add(1, std::memory_order_relaxed);
        fCompleteByteCount.fetch_add(static_cast<uint32_t>(length), std::memory_order_relaxed);
        const size_t dropped =
            fPackages.AddBounded(std::make_shared<TPackage>(buffer.data(), static_cast<uint16_t>(length)),
                                 fUSB->fMaxQueuedInputPackages);
        fLostPackageCount.fetch_add(static_cast<uint32_t>(dropped), std::memory_order_relaxed);
        return true;
    }
    case HidIoResult::WouldBlock:
        return false;
    case HidIoResult::Stopped:
    case HidIoResult::Error:
        // The read that the stop signal abandoned, or one failed report: lost, the loop goes on.
        fLostPackageCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    case HidIoResult::Gone:
        break;
    }
    // The device vanished: tell the owner's thread, which closes the component; then idle.
    fUSB->ReportDeviceGone(fConnectionGeneration);
    fTerminateEvent.Wait(-1);
    return false;
}

void TEndPoint::InputLoop() {
    // A read is outstanding at all times: after each report the next read starts at once, and the
    // one that the stop signal abandons counts as lost.
    for (;;) {
        if (ReadStep()) {
            if (fDirectRead.load() > 0) {
                fReadEvent.Set();
            } else {
                fUSB->DataReceiveEvent().Set();
            }
            continue;
        }
        if (fTerminateEvent.IsSet()) {
            break;
        }
    }
}

bool TEndPoint::WriteStep() {
    TPackagePtr package = fPackages.Last(); // the oldest; it stays queued until written or dropped
    if (!package) {
        return false;
    }
    bool ok = false;
    bool gone = false;
    if (fPipe) {
        // 50 ms for the device to take it; the stop signal ends the wait at once.
        const HidIoResult r = fPipe->SendReport(
            std::span<const uint8_t>(package->Data(), package->DataSize()), 50, fTerminateEvent);
        ok = r == HidIoResult::Ok;
        gone = r == HidIoResult::Gone;
    } else {
        fTerminateEvent.Wait(50); // a write that cannot start runs into its limit
    }
    if (ok) {
        fBytesTransfered.store(package->DataSize(), std::memory_order_relaxed);
        fCompletePackageCount.fetch_add(1, std::memory_order_relaxed);
        fCompleteByteCount.fetch_add(package->DataSize(), std::memory_order_relaxed);
    } else {
        fLostPackageCount.fetch_add(1, std::memory_order_relaxed);
    }
    fPackages.Processed(package.get());
    fWriteFinishEvent.Set();
    if (gone) {
        fUSB->ReportDeviceGone(fConnectionGeneration);
    }
    return ok;
}

void TEndPoint::OutputLoop() {
    while (!fTerminateEvent.IsSet()) {
        WaitAny({&fTerminateEvent, &fWriteStartEvent}, 10);
        while (!fTerminateEvent.IsSet() && fPackages.Available()) {
            WriteStep();
        }
    }
}

bool TEndPoint::Enqueue(const void* aData, uint16_t aDataSize) {
    if (Stopped()) {
        return false;
    }
    fPackages.Add(std::make_shared<TPackage>(aData, aDataSize));
    fWriteStartEvent.Set();
    return true;
}

bool TEndPoint::WaitWritten() {
    for (;;) {
        if (Stopped()) {
            return false;
        }
        if (!fPackages.Available()) {
            return true;
        }
        // Another waiter may take the auto-reset finish signal: look at the queue again every 10 ms.
        if (WaitAny({&fTerminateEvent, &fWriteFinishEvent}, 10) == 0) {
            return false;
        }
    }
}

bool TEndPoint::WaitForPackage(uint32_t Timeout) {
    const bool limited = Timeout != INFINITE_TIMEOUT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? Timeout : 0);
    for (;;) {
        if (Stopped()) {
            return false;
        }
        if (fPackages.Available()) {
            return true;
        }
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            wait = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        // A signal left over from an earlier package may wake us with the queue empty: wait on for the
        // rest of the time-out.
        if (WaitAny({&fTerminateEvent, &fReadEvent}, wait) == 0) {
            return false;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// TEndPointList

TEndPointList::~TEndPointList() {
    DestroyAll();
}

void TEndPointList::Add(TEndPointPtr aEndPoint) {
    if (!aEndPoint) {
        return;
    }
    std::lock_guard lock(fLock);
    fItems.push_back(std::move(aEndPoint));
}

int TEndPointList::Count() const {
    std::lock_guard lock(fLock);
    return static_cast<int>(fItems.size());
}

TEndPointPtr TEndPointList::Get(int Index) const {
    std::lock_guard lock(fLock);
    if (Index < 0 || static_cast<size_t>(Index) >= fItems.size()) {
        return nullptr;
    }
    return fItems[static_cast<size_t>(Index)];
}

TEndPointPtr TEndPointList::FindByParams(uint8_t Adress, TDirection Direction) const {
    std::lock_guard lock(fLock);
    for (const auto& ep : fItems) {
        if (ep->Adress() == Adress && ep->Direction() == Direction) {
            return ep;
        }
    }
    return nullptr;
}

int TEndPointList::HasPackages(TDirection Direction) const {
    std::lock_guard lock(fLock);
    for (size_t i = 0; i < fItems.size(); ++i) {
        if (fItems[i]->Direction() == Direction && fItems[i]->Packages().Available()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TEndPointList::DestroyAll() {
    std::vector<TEndPointPtr> items;
    {
        std::lock_guard lock(fLock);
        items.swap(fItems);
    }
    // In list order: stop and join each thread, release its connection and queue. A caller that still
    // holds an endpoint keeps the (stopped) object until it lets go.
    for (auto& ep : items) {
        ep->Destroy();
    }
}

// ---------------------------------------------------------------------------------------------------
// TUSB

struct TUSB::TImpl {
    struct TBackend {
        std::shared_ptr<IHidBackend> Backend;
        bool PathCarriesIds = true;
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

// ---------------------------------------------------------------------------------------------------
// Threads

TEndPointThread::TEndPointThread(TEndPoint& aEndPoint) : fEndPoint(aEndPoint) {
    fThread = std::thread([this] {
        if (fEndPoint.Direction() == dRead) {
            fEndPoint.InputLoop();
        } else {
            fEndPoint.OutputLoop();
        }
    });
}

TEndPointThread::~TEndPointThread() {
    fEndPoint.fTerminateEvent.Set();
    Join();
}

void TEndPointThread::Join() {
    if (fThread.joinable()) {
        fThread.join();
    }
}

TUSBThread::TUSBThread(TUSB& aUSB) : fUSB(aUSB) {
    fThread = std::thread([this] { Execute(); });
}

TUSBThread::~TUSBThread() {
    fUSB.TerminateEvent().Set();
    Join();
}

void TUSBThread::Join() {
    if (fThread.joinable()) {
        fThread.join();
    }
}

void TUSBThread::Execute() {
    fUSB.fImpl->DispatcherThread = std::this_thread::get_id();
    TSignal& terminate = fUSB.TerminateEvent();
    TSignal& dataReceive = fUSB.DataReceiveEvent();
    while (!terminate.IsSet()) {
        if (!fUSB.HasOnDataReceived()) {
            // Nothing is dispatched or dropped meanwhile; look again in 10 ms (or stop at once).
            terminate.Wait(10);
            continue;
        }
        if (WaitAny({&terminate, &dataReceive}, -1) != 1) {
            continue;
        }
        int index = fUSB.EndPointList().HasPackages(dRead);
        fEndPointIndex = index;
        while (index >= 0 && !terminate.IsSet()) {
            if (fUSB.SyncDataReceived()) {
                if (!fUSB.RunOnOwnerThread([usb = &fUSB, index] { usb->DoDataReceived(index); })) {
                    break;
                }
            } else {
                fUSB.DoDataReceived(index);
            }
            index = fUSB.EndPointList().HasPackages(dRead);
            fEndPointIndex = index;
        }
    }
}

TUSB::TUSB(TUsbOptions aOptions)
    : fMaxQueuedInputPackages(aOptions.MaxQueuedInputPackages), fImpl(std::make_unique<TImpl>()) {
    if (aOptions.UseHidraw) {
        fImpl->Backends.push_back(
            {std::shared_ptr<IHidBackend>(CreatePlatformHidBackend()), PlatformHidPathsCarryIds()});
    }
    if (aOptions.UseVirtualBus) {
        vhid::TBusOptions bus;
        bus.Directory = aOptions.VirtualBusDirectory;
        fImpl->Backends.push_back({std::shared_ptr<IHidBackend>(vhid::CreateBackend(bus)), true});
    }
    for (auto& extra : aOptions.ExtraBackends) {
        if (extra.Backend) {
            fImpl->Backends.push_back({extra.Backend, extra.PathCarriesIds});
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
    TUSB::Close();
}

void TUSB::SetVendorID(uint16_t Value) {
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
    return Path.find("#" + VIDPID() + "#") != std::string::npos;
}

bool TUSB::Connected() const {
    std::lock_guard lock(fNameLock);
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

void TUSB::FireConnected() {
    TNotifyEvent handler;
    {
        std::lock_guard lock(fImpl->EventLock);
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
    fTerminateEvent.Reset();
    fDataReceiveEvent.Reset();
    fThread = std::make_unique<TUSBThread>(*this);
}

void TUSB::Close() {
    if (std::this_thread::get_id() == fImpl->DispatcherThread.load()) {
        // From the dispatcher's own handler: it cannot join itself; the owner's thread closes.
        std::lock_guard lock(fImpl->PendingLock);
        fImpl->CloseRequests.push_back(ConnectionGeneration());
        fImpl->Wake.Set();
        return;
    }
    std::lock_guard lifecycle(fImpl->Lifecycle);
    if (fThread) {
        fTerminateEvent.Set();
        fThread->Join();
        fThread.reset();
        fImpl->DispatcherThread = std::thread::id();
    }
    {
        std::lock_guard lock(fImpl->PendingLock);
        fImpl->SyncCalls.clear();
    }
    fTerminateEvent.Reset();
    fDataReceiveEvent.Reset();
    CloseControlPipe();
    fEndPointList.DestroyAll();
    bool wasOpen;
    {
        std::lock_guard lock(fNameLock);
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
            handler(*this);
        }
    }
}

bool TUSB::Write(uint8_t EndPointAdress, const void* Buffer, uint16_t DataSize, bool WaitFor) {
    if (!Connected()) {
        return false;
    }
    TEndPointPtr ep = fEndPointList.FindByParams(EndPointAdress, dWrite);
    if (!ep || !ep->Enqueue(Buffer, DataSize)) {
        return false;
    }
    if (!WaitFor) {
        return true;
    }
    return ep->WaitWritten();
}

TPackagePtr TUSB::TakePackage(uint8_t EndPointAdress, uint32_t Timeout) {
    if (!Connected()) {
        return nullptr;
    }
    TEndPointPtr ep = fEndPointList.FindByParams(EndPointAdress, dRead);
    if (!ep) {
        return nullptr;
    }
    ep->DirectRead(true);
    struct TLower {
        TEndPoint& EndPoint;
        ~TLower() { EndPoint.DirectRead(false); }
    } lower{*ep};
    if (!ep->WaitForPackage(Timeout)) {
        return nullptr;
    }
    return ep->Packages().Take();
}

bool TUSB::Read(uint8_t EndPointAdress, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
                uint32_t Timeout) {
    TPackagePtr package = TakePackage(EndPointAdress, Timeout);
    if (!package) {
        return false;
    }
    const uint16_t n = std::min(package->DataSize(), MaxReadBufferSize);
    if (n > 0 && Buffer) {
        std::memcpy(Buffer, package->Data(), n);
    }
    DataSize = Buffer ? n : 0;
    return true;
}

bool TUSB::WriteAndRead(uint8_t WriteEndPointAdress, const void* WriteBuffer, uint16_t WriteDataSize,
                        uint8_t ReadEndPointAdress, void* ReadBuffer, uint16_t MaxReadBufferSize,
                        uint16_t& ReadDataSize, uint32_t ReadTimeout) {
    TEndPointPtr ep = fEndPointList.FindByParams(ReadEndPointAdress, dRead);
    if (!ep) {
        return false;
    }
    // Raised before anything is written: a quick reply stays queued for the read below.
    ep->DirectRead(true);
    struct TLower {
        TEndPoint& EndPoint;
        ~TLower() { EndPoint.DirectRead(false); }
    } lower{*ep};
    if (!Write(WriteEndPointAdress, WriteBuffer, WriteDataSize, false)) {
        return false;
    }
    return Read(ReadEndPointAdress, ReadBuffer, MaxReadBufferSize, ReadDataSize, ReadTimeout);
}

void TUSB::Purge(uint8_t EndPointAdress) {
    if (TEndPointPtr ep = fEndPointList.FindByParams(EndPointAdress, dRead)) {
        ep->Packages().DestroyAll();
    }
}

uint32_t TUSB::CompletePackageCount() const {
    uint32_t sum = 0;
    for (int i = 0; i < fEndPointList.Count(); ++i) {
        if (auto ep = fEndPointList.Get(i)) {
            sum += ep->CompletePackageCount();
        }
    }
    return sum;
}

uint32_t TUSB::CompleteByteCount() const {
    uint32_t sum = 0;
    for (int i = 0; i < fEndPointList.Count(); ++i) {
        if (auto ep = fEndPointList.Get(i)) {
            sum += ep->CompleteByteCount();
        }
    }
    return sum;
}

void TUSB::ReportDeviceGone(uint64_t Generation) {
    std::lock_guard lock(fImpl->PendingLock);
    fImpl->GoneReports.push_back(Generation);
    fImpl->Wake.Set();
}

void TUSB::DoDataReceived(int EndPointIndex) {
    TDataReceivedEvent handler;
    {
        std::lock_guard lock(fImpl->EventLock);
        handler = fImpl->OnDataReceived;
    }
    TEndPointPtr ep = fEndPointList.Get(EndPointIndex);
    if (!ep) {
        return;
    }
    if (handler) {
        try {
            handler(*this, *ep);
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
    } else if (DropReceivedPackages()) {
        ep->Packages().DestroyAll();
    }
}

bool TUSB::RunOnOwnerThread(const std::function<void()>& Step) {
    auto call = std::make_shared<TImpl::TSyncCall>();
    call->Step = Step;
    call->Generation = ConnectionGeneration();
    {
        std::lock_guard lock(fImpl->PendingLock);
        fImpl->SyncCalls.push_back(call);
        fImpl->Wake.Set();
    }
    // Close (on the owner's thread) sets the terminate signal, so this wait never blocks it.
    return WaitAny({&fTerminateEvent, &call->Done}, -1) == 1;
}

#ifndef _WIN32
int TUSB::NotificationFd() const {
    return fImpl->Watched.Fd();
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

// ---------------------------------------------------------------------------------------------------
// THidUsb

THidUsb::THidUsb(TUsbOptions aOptions) : TUSB(std::move(aOptions)) {}

THidUsb::~THidUsb() {
    Close();
}

bool THidUsb::Open(const std::string& aDeviceName) {
    std::lock_guard lifecycle(LifecycleLock());
    if (Connected()) {
        return true; // no second dispatcher, signals or endpoints
    }
    if (aDeviceName.empty()) {
        return false;
    }
    SetDeviceName(aDeviceName);
    BeginConnection();
    std::shared_ptr<IHidConnection> connection;
    if (IHidBackend* backend = BackendFor(aDeviceName)) {
        connection = backend->Open(aDeviceName);
    }
    if (!connection) {
        SetDeviceName({}); // no OnDisconnected for an open that failed
        Close();
        return false;
    }
    {
        std::lock_guard lock(fControlLock);
        fControlPipe = connection;
    }
    fInputReportByteLength = std::min<uint16_t>(connection->InputReportByteLength(), MAX_REPORT_SIZE);
    fOutputReportByteLength = std::min<uint16_t>(connection->OutputReportByteLength(), MAX_REPORT_SIZE);
    EndPointList().Add(TEndPoint::CreateDirect(*this, 0x81, tmInterrupt, InputReportByteLength()));
    EndPointList().Add(TEndPoint::CreateDirect(*this, 0x01, tmInterrupt, OutputReportByteLength()));
    try {
        FireConnected();
    } catch (...) {
        StartDispatcher(); // the component is connected: it stays whole whatever the handler does
        throw;
    }
    StartDispatcher();
    return Connected(); // the handler may have closed it again
}

bool THidUsb::OpenWithSerialNumber(const std::string& SerialNumber) {
    int index = 0;
    std::string path;
    while (GetDeviceList(index, path)) {
        if (Open(path) && SerialNumberStr() == SerialNumber) {
            return true;
        }
        Close();
        if (index == INT_MAX) {
            break;
        }
        ++index;
    }
    return false;
}

void THidUsb::Close() {
    TUSB::Close();
}

void THidUsb::CloseControlPipe() {
    std::lock_guard lock(fControlLock);
    fControlPipe.reset();
    fInputReportByteLength = 0;
    fOutputReportByteLength = 0;
}

std::shared_ptr<IHidConnection> THidUsb::OpenPipe(uint8_t Adress, TDirection Direction, TTransferMode) {
    if (Adress != 0 && Direction != dRead && Direction != dWrite) {
        return nullptr;
    }
    // One connection carries every report of the device (the virtual bus serves a single one).
    std::lock_guard lock(fControlLock);
    return fControlPipe;
}

bool THidUsb::IsOpenDevice(const std::string& Path) const {
    const std::string name = DeviceName();
    return !name.empty() && EqualsIgnoringAsciiCase(Path, name);
}

std::string THidUsb::ManufacturerStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->ManufacturerString()) : std::string();
}

std::string THidUsb::ProductStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->ProductString()) : std::string();
}

std::string THidUsb::SerialNumberStr() const {
    std::lock_guard lock(fControlLock);
    return fControlPipe ? DeviceString(fControlPipe->SerialNumberString()) : std::string();
}

bool THidUsb::Write(uint8_t EndPointAdress, const void* Buffer, uint16_t DataSize, bool WaitFor) {
    if (EndPointAdress != 1) {
        return false;
    }
    // Report ID 0, the caller's bytes, zeros up to the report's end; bytes beyond it are not sent.
    const uint16_t length = OutputReportByteLength();
    std::vector<uint8_t> report(length, 0);
    if (Buffer && length > 1) {
        std::memcpy(report.data() + 1, Buffer, std::min<size_t>(DataSize, length - 1u));
    }
    return TUSB::Write(1, report.data(), length, WaitFor);
}

bool THidUsb::Read(uint8_t EndPointAdress, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
                   uint32_t Timeout) {
    if (EndPointAdress != 1) {
        return false;
    }
    TPackagePtr package = TakePackage(1, Timeout);
    if (!package) {
        return false;
    }
    // The report-ID byte is dropped, whatever its value.
    const size_t n = std::min<size_t>(package->DataSize(), MAX_REPORT_SIZE);
    const uint16_t size = static_cast<uint16_t>(std::min<size_t>(n > 0 ? n - 1 : 0, MaxReadBufferSize));
    if (size > 0 && Buffer) {
        std::memcpy(Buffer, package->Data() + 1, size);
    }
    DataSize = Buffer ? size : 0;
    return true;
}

} // namespace tandrel::usb
