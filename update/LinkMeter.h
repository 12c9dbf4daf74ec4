// Measures the radio link from the exchanges that pass through it: how each ended (answered, request
// not delivered, data confirmation missing, reply missing) and how long it took. It sits below the
// layer that repeats commands, so each call it sees is one exchange; the link check sends its queries
// through it, and an update run leaves one under its radio session to judge the link afterwards.
//
// Called on the thread that runs the exchanges; Sample() on the same thread, or after it has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "update/HandheldCommands.h"

namespace tandrel::update {

// What the meter saw.
struct TLinkSample {
    uint64_t Answered = 0;       // every phase came
    uint64_t NotDelivered = 0;   // the station did not take the request or reported its delivery failed
    uint64_t NoConfirmation = 0; // the data confirmation did not come (request or confirmation lost)
    uint64_t NoReply = 0;        // confirmed, but the reply did not come
    uint64_t Other = 0;          // refused, a foreign reply, or nothing sent: no verdict on the radio
    std::vector<uint32_t> AnsweredMicros; // the round trip of each answered exchange
    uint64_t LostMicros = 0;              // time spent in exchanges that lost a phase
    uint64_t AfterLossMicros = 0;         // from the end of a lost exchange to the start of the next
    // The lost exchanges after the first answer, and their time: before it the waits have learned
    // nothing of the link and run to the commands' own time-outs, which a run pays once only.
    uint64_t LostSinceAnswer = 0;
    uint64_t LostSinceAnswerMicros = 0;
    uint64_t SpanMicros = 0; // from the start of the first exchange to the end of the last

    uint64_t Lost() const { return NotDelivered + NoConfirmation + NoReply; }
    // Exchanges that tell something about the radio: answered or lost.
    uint64_t Radio() const { return Answered + Lost(); }
};

class TLinkMeter : public TForwardingCommands {
public:
    // aInner (not owned) must outlive the meter. aNowMicros: a monotonic clock in microseconds (the
    // steady clock when empty).
    explicit TLinkMeter(IHandheldCommands& aInner, std::function<uint64_t()> aNowMicros = {});

    const TLinkSample& Sample() const { return fSample; }

    // The station's own commands (the flags) pass as they are; every handheld command is timed.
    bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) override;
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                      uint16_t DataSize) override;
    bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) override;
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) override;
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) override;
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) override;
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) override;
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify) override;
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage) override;
    bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) override;

private:
    template <typename TCall>
    auto Timed(TCall&& call);
    uint64_t Now() const;

    std::function<uint64_t()> fNowMicros;
    TLinkSample fSample;
    bool fStarted = false;
    uint64_t fFirstMicros = 0;
    uint64_t fLastEndMicros = 0;
    bool fLastLost = false;
};

} // namespace tandrel::update
