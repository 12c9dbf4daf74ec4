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

// The same in microseconds, for the round trips a time-out policy learns from.
uint64_t NowMicros() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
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

bool TDevice::SendFrame(uint8_t WriteHeader, const void* WriteBuffer, uint16_t WriteDataSize) {
    const size_t payload = (WriteBuffer != nullptr && WriteDataSize > 0) ? WriteDataSize : 0;
    if (payload > wire::kMaxReportData) {
        return false;
    }
    uint8_t frame[wire::kReportSize];
    frame[0] = static_cast<uint8_t>(payload + wire::kFrameOverhead);
    frame[1] = WriteHeader;
    if (payload > 0) {
        std::memcpy(frame + 2, WriteBuffer, payload);
    }
    return fUSB->Write(wire::kOutputEndpoint, frame, static_cast<uint16_t>(payload + wire::kFrameOverhead),
                       false);
}

int TDevice::ReceiveOneOf(usb::TEndPoint& Input, std::span<const TExpectedReport> Expected,
                          uint32_t ReceiveTimeOut, bool WithinTimeOut) {
    const uint32_t timeOut = CapTimeOut(ReceiveTimeOut);
    const uint64_t start = NowMs();
    uint8_t report[wire::kReportSize];
    for (uint64_t elapsed = 0; elapsed < timeOut; elapsed = NowMs() - start) {
        // Each read may wait the whole time-out again (so an exchange can last almost twice it when an
        // unrelated report comes late), unless the wait must end when the time-out does.
        const uint32_t readWait = WithinTimeOut ? uint32_t(timeOut - elapsed) : timeOut;
        uint16_t received = 0;
        if (!fUSB->Read(wire::kInputEndpoint, report, sizeof report, received, readWait)) {
            // A closed station delivers nothing more: end the wait at once instead of spinning.
            if (Input.Stopped() || !fUSB->Connected()) {
                break;
            }
            continue;
        }
        received = std::min<uint16_t>(received, sizeof report);
        if (received < wire::kFrameOverhead || report[0] < wire::kFrameOverhead) {
            continue; // too short: dropped
        }
        // The length byte may claim more than the report holds: only received bytes exist.
        const uint16_t dataSize = static_cast<uint16_t>(std::min<uint16_t>(report[0], received) - 2);
        for (size_t i = 0; i < Expected.size(); ++i) {
            const TExpectedReport& e = Expected[i];
            // Another header is another reply; data that do not begin with Match answer another
            // request that came after its own wait. Both are dropped. An empty Match has no data
            // pointer, which memcmp must not be given even for 0 bytes.
            if (report[1] != e.Header || dataSize < e.Match.size() ||
                (!e.Match.empty() && std::memcmp(report + 2, e.Match.data(), e.Match.size()) != 0)) {
                continue;
            }
            *e.DataSize = dataSize;
            std::memcpy(e.Buffer, report + 2, std::min(dataSize, e.MaxSize));
            return int(i);
        }
        CountIfLate(std::span<const uint8_t>(report, std::min<uint16_t>(report[0], received)), true);
    }
    return -1;
}

void TDevice::CountIfLate(std::span<const uint8_t> report, bool Seen) {
    if (report.size() < wire::kFrameOverhead) {
        return;
    }
    const uint8_t header = report[1];
    if (header != wire::kHdrRadioAck && header != wire::kHdrRadioConfirm && header != wire::kHdrRadioReply) {
        return;
    }
    ++fLateRadioAnswers;
    if (fTimeOutPolicy == nullptr) {
        return;
    }
    fTimeOutPolicy->AnswerCameLate();
    if (!Seen || !fTimedOut.Open || fTimedOut.Phase == TRadioPhase::Acknowledgement) {
        return;
    }
    // A confirmation names no command: it answers the request whose confirmation ran out. A reply
    // names its handheld and command; one that ran out in its confirmation phase is taken as its
    // reply's (the time includes the confirmation, a few milliseconds more than the reply needed).
    TRadioPhase phase = TRadioPhase::Reply;
    if (header == wire::kHdrRadioConfirm && fTimedOut.Phase == TRadioPhase::Confirmation) {
        phase = TRadioPhase::Confirmation;
    } else if (header != wire::kHdrRadioReply || report.size() < 5 ||
               wire::GetU16LE(report, 2) != fTimedOut.NetworkAddress || report[4] != fTimedOut.Header) {
        return;
    }
    const uint64_t now = NowMicros();
    if (now > fTimedOut.StartMicros) {
        fTimeOutPolicy->LateAnswerMeasured(fTimedOut.Header, phase, now - fTimedOut.StartMicros);
    }
}

void TDevice::DropStaleInput() {
    // Whatever is queued now answers an earlier request whose wait has ended. Bounded: a station that
    // floods the link must not keep the exchange from starting.
    uint8_t report[wire::kReportSize];
    for (int i = 0; i < 1024; ++i) {
        uint16_t received = 0;
        if (!fUSB->Read(wire::kInputEndpoint, report, sizeof report, received, 0)) {
            return;
        }
        CountIfLate(std::span<const uint8_t>(report, std::min<size_t>(received, sizeof report)), false);
    }
}

bool TDevice::ReceiveReport(usb::TEndPoint& Input, uint8_t ReceiveHeader, std::span<const uint8_t> Match,
                            void* ReadBuffer, uint16_t MaxReadBufferSize, uint16_t* ReadDataSize,
                            uint32_t ReceiveTimeOut, bool WithinTimeOut) {
    const TExpectedReport expected{ReceiveHeader, Match, ReadBuffer, MaxReadBufferSize, ReadDataSize};
    return ReceiveOneOf(Input, std::span<const TExpectedReport>(&expected, 1), ReceiveTimeOut,
                        WithinTimeOut) == 0;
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
    if (WriteHeader != 0 && !SendFrame(WriteHeader, WriteBuffer, WriteDataSize)) {
        return false;
    }
    if (ReadBuffer == nullptr || ReadDataSize == nullptr) {
        return true;
    }
    return ReceiveReport(*input, ReceiveHeader, {}, ReadBuffer, MaxReadBufferSize, ReadDataSize,
                         ReceiveTimeOut, false);
}

bool TDevice::Transfer(uint8_t Header, const void* WriteBuffer, uint16_t WriteDataSize, void* ReadBuffer,
                       uint16_t MaxReadBufferSize, uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
    return TransferEx(Header, Header, WriteBuffer, WriteDataSize, ReadBuffer, MaxReadBufferSize, ReadDataSize,
                      ReceiveTimeOut);
}

bool TDevice::TransferWireless(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                               uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                               uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
    return RadioExchange(NetworkAddress, Header, WriteBuffer, WriteDataSize, ReadBuffer, MaxReadBufferSize,
                         ReadDataSize, ReceiveTimeOut, {});
}

bool TDevice::RadioExchange(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                            uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                            uint16_t* ReadDataSize, uint32_t ReceiveTimeOut,
                            std::span<const uint8_t> ReplyEcho) {
    fLastWirelessOutcome = TWirelessOutcome::None;
    const size_t payload = (WriteBuffer != nullptr && WriteDataSize > 0) ? WriteDataSize : 0;
    if (payload > wire::kMaxRadioPayload || ReplyEcho.size() > wire::kMaxRadioPayload) {
        return false;
    }
    usb::TEndPointPtr input = detail::InputEndPoint(fUSB);
    if (!input) {
        return false;
    }
    // Raised for the whole exchange: reports arriving between the phases stay queued.
    detail::TDirectReadScope direct(*input);

    // With a time-out policy the waits may end before a slow answer comes; what is still queued from
    // an earlier exchange must not be taken for this one's answers.
    IRadioTimeOutPolicy* const policy = fTimeOutPolicy;
    if (policy != nullptr) {
        DropStaleInput();
    }
    auto waitFor = [&](TRadioPhase phase) {
        return policy != nullptr ? policy->PhaseWaitMs(Header, phase, ReceiveTimeOut) : ReceiveTimeOut;
    };
    uint64_t phaseStart = 0;
    // Tells the policy how the phase went and starts the next one; returns whether it was answered.
    auto answered = [&](TRadioPhase phase, bool came) {
        if (policy != nullptr) {
            const uint64_t now = NowMicros();
            if (came) {
                policy->PhaseAnswered(Header, phase, now - phaseStart);
            } else {
                policy->PhaseTimedOut(Header, phase);
                fTimedOut = {true, NetworkAddress, Header, phase, phaseStart};
            }
            phaseStart = now;
        }
        return came;
    };
    auto fail = [&](TWirelessOutcome outcome) {
        fLastWirelessOutcome = outcome;
        return false;
    };

    uint8_t buffer[wire::kEnvelopeBuffer];
    wire::PutU16LE(buffer, 0, NetworkAddress);
    buffer[2] = Header;
    if (payload > 0) {
        std::memcpy(buffer + 3, WriteBuffer, payload);
    }
    // Under a policy the acknowledgement and the reply must name this handheld and command (and the
    // reply's data begin with ReplyEcho); others are passed over. Without one the first report decides.
    uint8_t match[3 + wire::kMaxRadioPayload];
    std::memcpy(match, buffer, 3);
    if (!ReplyEcho.empty()) {
        std::memcpy(match + 3, ReplyEcho.data(), ReplyEcho.size());
    }
    const bool guarded = policy != nullptr;
    const auto ackMatch = guarded ? std::span<const uint8_t>(match, 3) : std::span<const uint8_t>();
    const auto replyMatch =
        guarded ? std::span<const uint8_t>(match, 3 + ReplyEcho.size()) : std::span<const uint8_t>();

    // Phase 1: request and acknowledgement.
    uint16_t n = 0;
    const uint32_t ackWait = waitFor(TRadioPhase::Acknowledgement);
    phaseStart = NowMicros();
    if (!SendFrame(wire::kHdrRadioRequest, buffer, static_cast<uint16_t>(payload + 3))) {
        return fail(TWirelessOutcome::SendFailed);
    }
    if (!answered(TRadioPhase::Acknowledgement, ReceiveReport(*input, wire::kHdrRadioAck, ackMatch, buffer,
                                                              sizeof buffer, &n, ackWait, guarded))) {
        return fail(TWirelessOutcome::NoAck);
    }
    fTimedOut.Open = false; // answers of the requests before have come by now, or will not
    if (n != wire::kRadioAckSize || wire::GetU16LE(buffer, 0) != NetworkAddress || buffer[2] != Header ||
        buffer[3] != wire::kRadioAckAccepted) {
        return fail(TWirelessOutcome::AckRefused);
    }

    // Phase 2: data confirmation. Under a policy the handheld's own reply, should it come first, proves
    // the delivery just as well: the confirmation was lost on its way, the command was not.
    uint8_t confirmation = 0;
    n = 0;
    uint16_t replySize = 0;
    const TExpectedReport confirmationOrReply[2] = {
        {wire::kHdrRadioConfirm, {}, &confirmation, 1, &n},
        {wire::kHdrRadioReply, replyMatch, buffer, sizeof buffer, &replySize}};
    const size_t alternatives = guarded && ReadBuffer != nullptr ? 2 : 1;
    // When the reply may stand for the confirmation, the policy says how long either is waited for.
    uint32_t confirmationWait = waitFor(TRadioPhase::Confirmation);
    if (alternatives == 2) {
        confirmationWait = policy->ConfirmationOrReplyWaitMs(Header, confirmationWait, ReceiveTimeOut);
    }
    const int came = ReceiveOneOf(*input, std::span<const TExpectedReport>(confirmationOrReply, alternatives),
                                  confirmationWait, guarded);
    const bool replyFirst = came == 1;
    if (!replyFirst) {
        if (!answered(TRadioPhase::Confirmation, came == 0)) {
            return fail(TWirelessOutcome::NoConfirmation);
        }
        if (n < 1 || confirmation != wire::kRadioConfirmDelivered) {
            return fail(TWirelessOutcome::NotDelivered);
        }
    }
    if (ReadBuffer == nullptr) {
        fLastWirelessOutcome = TWirelessOutcome::Ok;
        return true;
    }

    // Phase 3: the handheld's reply. Without a policy the first header-5 report decides.
    n = replySize;
    if (!replyFirst && !answered(TRadioPhase::Reply,
                                 ReceiveReport(*input, wire::kHdrRadioReply, replyMatch, buffer,
                                               sizeof buffer, &n, waitFor(TRadioPhase::Reply), guarded))) {
        return fail(TWirelessOutcome::NoReply);
    }
    n = std::min<uint16_t>(n, sizeof buffer);
    if (n < wire::kRadioReplyMin || wire::GetU16LE(buffer, 0) != NetworkAddress || buffer[2] != Header) {
        return fail(TWirelessOutcome::ForeignReply);
    }
    const uint16_t data = static_cast<uint16_t>(std::min<uint16_t>(n - 3, MaxReadBufferSize));
    std::memcpy(ReadBuffer, buffer + 3, data);
    if (ReadDataSize != nullptr) {
        *ReadDataSize = data;
    }
    fLastWirelessOutcome = TWirelessOutcome::Ok;
    return true;
}

} // namespace tandrel::device
