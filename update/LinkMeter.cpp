#include "update/LinkMeter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "device/RadioExchange.h"

namespace tandrel::update {

TLinkMeter::TLinkMeter(IHandheldCommands& aInner, std::function<uint64_t()> aNowMicros)
    : TForwardingCommands(aInner), fNowMicros(std::move(aNowMicros)) {}

uint64_t TLinkMeter::Now() const {
    if (fNowMicros) {
        return fNowMicros();
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

template <typename TCall>
auto TLinkMeter::Timed(TCall&& call) {
    const uint64_t begin = Now();
    auto result = call();
    const uint64_t end = Now();
    const uint64_t took = end > begin ? end - begin : 0;
    using device::TWirelessOutcome;
    const TWirelessOutcome outcome = Inner().LastWirelessOutcome();
    switch (outcome) {
    case TWirelessOutcome::None:
        return result; // nothing went on the radio
    case TWirelessOutcome::Ok:
        ++fSample.Answered;
        fSample.AnsweredMicros.push_back(uint32_t(std::min<uint64_t>(took, UINT32_MAX)));
        break;
    case TWirelessOutcome::NoAck:
    case TWirelessOutcome::NotDelivered:
        ++fSample.NotDelivered;
        fSample.LostMicros += took;
        break;
    case TWirelessOutcome::NoConfirmation:
        ++fSample.NoConfirmation;
        fSample.LostMicros += took;
        break;
    case TWirelessOutcome::NoReply:
        ++fSample.NoReply;
        fSample.LostMicros += took;
        break;
    case TWirelessOutcome::SendFailed:
    case TWirelessOutcome::AckRefused:
    case TWirelessOutcome::ForeignReply:
        ++fSample.Other;
        break;
    }
    if (IsRadioLoss(outcome) && fSample.Answered > 0) {
        ++fSample.LostSinceAnswer;
        fSample.LostSinceAnswerMicros += took;
    }
    if (!fStarted) {
        fStarted = true;
        fFirstMicros = begin;
    } else if (fLastLost && begin > fLastEndMicros) {
        fSample.AfterLossMicros += begin - fLastEndMicros; // a pause, or the caller deciding to repeat
    }
    fLastLost = IsRadioLoss(outcome);
    fLastEndMicros = end;
    fSample.SpanMicros = end > fFirstMicros ? end - fFirstMicros : 0;
    return result;
}

bool TLinkMeter::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return Timed([&] { return Inner().TDLBL_GetInfo(NetworkAddress, FlashInfo); });
}
int TLinkMeter::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                              uint16_t DataSize) {
    return Timed([&] { return Inner().TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize); });
}
bool TLinkMeter::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return Timed([&] { return Inner().TDL_TestVersion(NetworkAddress, TestVersion); });
}
bool TLinkMeter::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return Timed([&] { return Inner().TDLBL_LockUI(NetworkAddress, LockTime); });
}
bool TLinkMeter::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    return Timed([&] { return Inner().TDLBL_ResetCPU(NetworkAddress, ResetEEProm); });
}
bool TLinkMeter::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return Timed([&] { return Inner().TDLBL_EraseSector(NetworkAddress, Adress); });
}
bool TLinkMeter::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    return Timed([&] { return Inner().TDLBL_SectorEmpty(NetworkAddress, Adress, Empty); });
}
int TLinkMeter::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                              uint16_t DataSize, bool Verify) {
    return Timed(
        [&] { return Inner().TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify); });
}
bool TLinkMeter::TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
    return Timed([&] { return Inner().TDL_ReadMACAddr(NetworkAddress, MACAddr); });
}
bool TLinkMeter::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                    uint8_t& ErrorPage) {
    return Timed([&] { return Inner().TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage); });
}

} // namespace tandrel::update
