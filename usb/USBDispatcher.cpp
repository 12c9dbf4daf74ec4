// The dispatcher: its thread hands queued input to OnDataReceived, on its own thread or, with
// SyncDataReceived, as a step that the owner's thread runs inside HandleNotifications.
#include "usb/USB.h"
#include "usb/USBImpl.h"

namespace tandrel::usb {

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

} // namespace tandrel::usb
