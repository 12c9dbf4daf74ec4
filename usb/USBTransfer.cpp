// The component's data path: writing through the output endpoint, reading from the input endpoint's
// queue (with the direct-read count raised so that the dispatcher leaves the reply alone), purging and
// the counters over all endpoints.
#include <algorithm>
#include <cstring>

#include "usb/USB.h"

namespace tandrel::usb {

// False when no device is connected, when no output endpoint has this address, or when the
// endpoint does not accept the data. With WaitFor false, true means only that the data was queued.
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
    // Lowers the count on each way out. It is destroyed before ep, so its reference stays valid,
    // and only after the return value is formed, so the package is taken while the dispatcher
    // still holds back.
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
    // A package longer than the buffer is cut: 64 bytes read with a maximum of 16 copy 16 and set
    // DataSize to 16. The package has already left the queue, so a second Read does not fetch the
    // rest.
    const uint16_t n = std::min(package->DataSize(), MaxReadBufferSize);
    if (n > 0 && Buffer) {
        std::memcpy(Buffer, package->Data(), n);
    }
    // A null Buffer still consumes a package and succeeds, with DataSize 0. When Read returns
    // false, DataSize keeps the caller's value.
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
    // Not waiting for the write means that ReadTimeout also covers the time the report spends in
    // the output queue.
    if (!Write(WriteEndPointAdress, WriteBuffer, WriteDataSize, false)) {
        return false;
    }
    return Read(ReadEndPointAdress, ReadBuffer, MaxReadBufferSize, ReadDataSize, ReadTimeout);
}

// Empties only the input queue; an address without an input endpoint is ignored.
void TUSB::Purge(uint8_t EndPointAdress) {
    if (TEndPointPtr ep = fEndPointList.FindByParams(EndPointAdress, dRead)) {
        ep->Packages().DestroyAll();
    }
}

// Adds up input and output endpoints alike, skipping an index for which Get yields nothing. The
// sum is 32 bits wide and wraps.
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

} // namespace tandrel::usb
