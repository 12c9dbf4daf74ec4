// TDevice: construction, progress, event handlers and the three transfers on which every command
// rests.
#include "device/VSM_ConfigCode.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/DeviceInternal.h"
#include "device/VSM_Wire.h"
#include "usb/USB.h"

namespace tandrel::device {

namespace {

// Elapsed-time clock of the receive loops: any monotonic millisecond clock will do.
uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

usb::TEndPointPtr detail::InputEndPoint(usb::TUSB* aUSB) {
    if (aUSB == nullptr) {
        return nullptr;
    }
    return aUSB->EndPointList().FindByParams(wire::kInputEndpoint, usb::dRead);
}

detail::TDirectReadScope::TDirectReadScope(usb::TEndPoint& aEndPoint) : fEndPoint(aEndPoint) {
    fEndPoint.DirectRead(true);
}

detail::TDirectReadScope::~TDirectReadScope() {
    fEndPoint.DirectRead(false);
}

TDevice::TDevice(usb::TUSB* aUSB, TListView* aListView) : fUSB(aUSB), fListView(aListView) {
    if (fUSB != nullptr) {
        fDeviceName = fUSB->DeviceName();
    }
    SetMode(dmUnknown);
}

TDevice::~TDevice() {
    DestroyAll();
}

void TDevice::RegisterEvents(TSetProgressEvent aOnSetProgress) {
    fOnSetProgress = std::move(aOnSetProgress);
}

void TDevice::OnArrival(usb::TUSB& /*Sender*/) {
    if (fUSB != nullptr) {
        (void)fUSB->Open(fDeviceName);
    }
}

void TDevice::OnConnected(usb::TUSB& /*Sender*/) {
    Update(false);
}

void TDevice::StartProgress(int32_t Max) {
    // 0 means "no progress runs", so a tick count that happens to be 0 is taken as 1.
    fStartTime = std::max<uint32_t>(1, static_cast<uint32_t>(NowMs()));
    fMaxProgress = Max;
}

void TDevice::SetProgress(int32_t Position) {
    if (fOnSetProgress) {
        fOnSetProgress(this, fMaxProgress, Position);
    }
}

void TDevice::StopProgress() {
    fStartTime = 0;
}

bool TDevice::TransferEx(uint8_t WriteHeader, uint8_t ReceiveHeader, const void* WriteBuffer,
                         uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                         uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
    const size_t payload = (WriteBuffer != nullptr && WriteDataSize > 0) ? WriteDataSize : 0;
    if (payload > wire::kMaxReportData) {
        return false; // one report cannot carry it; nothing is sent
    }
    usb::TEndPointPtr input = detail::InputEndPoint(fUSB);
    if (!input) {
        return false;
    }
    detail::TDirectReadScope direct(*input);

    uint8_t frame[wire::kReportSize];
    frame[0] = static_cast<uint8_t>(payload + wire::kFrameOverhead);
    frame[1] = WriteHeader;
    if (payload > 0) {
        std::memcpy(frame + 2, WriteBuffer, payload);
    }
    if (WriteHeader != 0 && !fUSB->Write(wire::kOutputEndpoint, frame,
                                         static_cast<uint16_t>(payload + wire::kFrameOverhead), false)) {
        return false;
    }
    if (ReadBuffer == nullptr || ReadDataSize == nullptr) {
        return true;
    }

    const uint32_t timeOut = CapTimeOut(ReceiveTimeOut);
    const uint64_t start = NowMs();
    uint8_t report[wire::kReportSize];
    while (NowMs() - start < timeOut) {
        uint16_t received = 0;
        if (!fUSB->Read(wire::kInputEndpoint, report, sizeof report, received, timeOut)) {
            // A closed station delivers nothing more: end the wait at once instead of spinning.
            if (input->Stopped() || !fUSB->Connected()) {
                break;
            }
            continue;
        }
        received = std::min<uint16_t>(received, sizeof report);
        if (received < wire::kFrameOverhead || report[0] < wire::kFrameOverhead ||
            report[1] != ReceiveHeader) {
            continue; // too short, or another reply: dropped
        }
        // The length byte may claim more than the report holds: only received bytes exist.
        const uint16_t dataSize = static_cast<uint16_t>(std::min<uint16_t>(report[0], received) - 2);
        *ReadDataSize = dataSize;
        std::memcpy(ReadBuffer, report + 2, std::min(dataSize, MaxReadBufferSize));
        return true;
    }
    return false;
}

bool TDevice::Transfer(uint8_t Header, const void* WriteBuffer, uint16_t WriteDataSize, void* ReadBuffer,
                       uint16_t MaxReadBufferSize, uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
    return TransferEx(Header, Header, WriteBuffer, WriteDataSize, ReadBuffer, MaxReadBufferSize, ReadDataSize,
                      ReceiveTimeOut);
}

bool TDevice::TransferWireless(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                               uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                               uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
    const size_t payload = (WriteBuffer != nullptr && WriteDataSize > 0) ? WriteDataSize : 0;
    if (payload > wire::kMaxRadioPayload) {
        return false;
    }
    usb::TEndPointPtr input = detail::InputEndPoint(fUSB);
    if (!input) {
        return false;
    }
    // Raised for the whole exchange: reports arriving between the phases stay queued.
    detail::TDirectReadScope direct(*input);

    uint8_t buffer[wire::kEnvelopeBuffer];
    wire::PutU16LE(buffer, 0, NetworkAddress);
    buffer[2] = Header;
    if (payload > 0) {
        std::memcpy(buffer + 3, WriteBuffer, payload);
    }

    // Phase 1: request and acknowledgement.
    uint16_t n = 0;
    if (!TransferEx(wire::kHdrRadioRequest, wire::kHdrRadioAck, buffer, static_cast<uint16_t>(payload + 3),
                    buffer, sizeof buffer, &n, ReceiveTimeOut)) {
        return false;
    }
    if (n != wire::kRadioAckSize || wire::GetU16LE(buffer, 0) != NetworkAddress || buffer[2] != Header ||
        buffer[3] != wire::kRadioAckAccepted) {
        return false;
    }

    // Phase 2: data confirmation.
    uint8_t confirmation = 0;
    n = 0;
    if (!TransferEx(0, wire::kHdrRadioConfirm, nullptr, 0, &confirmation, 1, &n, ReceiveTimeOut) || n < 1 ||
        confirmation != wire::kRadioConfirmDelivered) {
        return false;
    }
    if (ReadBuffer == nullptr) {
        return true;
    }

    // Phase 3: the handheld's reply. The first header-5 report decides.
    n = 0;
    if (!TransferEx(0, wire::kHdrRadioReply, nullptr, 0, buffer, sizeof buffer, &n, ReceiveTimeOut)) {
        return false;
    }
    n = std::min<uint16_t>(n, sizeof buffer);
    if (n < wire::kRadioReplyMin || wire::GetU16LE(buffer, 0) != NetworkAddress || buffer[2] != Header) {
        return false;
    }
    const uint16_t data = static_cast<uint16_t>(std::min<uint16_t>(n - 3, MaxReadBufferSize));
    std::memcpy(ReadBuffer, buffer + 3, data);
    if (ReadDataSize != nullptr) {
        *ReadDataSize = data;
    }
    return true;
}

} // namespace tandrel::device
