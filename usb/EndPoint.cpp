// The endpoints of the open device: each one's I/O thread (one read always outstanding, or the queued
// packages written in order), its counters, and the waits of callers that read or write through it.
#include "usb/EndPoint.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "usb/USB.h"

namespace tandrel::usb {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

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
// TEndPointThread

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

} // namespace tandrel::usb
