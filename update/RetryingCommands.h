// Handheld commands that are sent again when a radio phase was lost.
//
// At the edge of the station's range, or with a weak battery, a request may not reach the handheld
// or its confirmation or reply may not come back. TRetryingCommands passes every command on and, when
// the exchange failed for such a loss (device::IsRadioLoss of the inner commands' last outcome), sends
// the same command again, up to Retries more times, before its caller sees the failure. A refusal (a
// negative acknowledgement, a reply that says no) is passed on at once: a repetition would only meet it
// again. Only commands whose repetition leaves the handheld as one delivery would are repeated; each
// says why. The station's own commands (the auto-inform flags) do not travel by radio and are passed on
// as they are.
#pragma once

#include <cstdint>

#include "update/HandheldCommands.h"

namespace tandrel::update {

// What the radio did during a run, as the commands saw it.
struct TRadioStatistics {
    uint64_t Exchanges = 0;      // radio exchanges made (each repetition is one more)
    uint64_t PhasesLost = 0;     // exchanges that failed because a phase was lost
    uint64_t Repeated = 0;       // commands sent again after a loss
    uint64_t LossesPassedOn = 0; // losses that remained after the last repetition
};

class TRetryingCommands final : public IHandheldCommands {
public:
    // aInner (not owned) must outlive this object and tell its last outcome (TDeviceCommands does).
    TRetryingCommands(IHandheldCommands& aInner, unsigned aRetries) : fInner(aInner), fRetries(aRetries) {}

    const TRadioStatistics& Statistics() const { return fStatistics; }
    unsigned Retries() const { return fRetries; }

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override { return fInner.VSM_GetAutoInformFlags(Flags); }
    bool VSM_SetAutoInformFlags(uint32_t Flags) override { return fInner.VSM_SetAutoInformFlags(Flags); }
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
    device::TWirelessOutcome LastWirelessOutcome() const override { return fInner.LastWirelessOutcome(); }
    bool StationLost() const override { return fInner.StationLost(); }

private:
    // Runs call until it succeeds, fails other than by a lost phase, or retries repetitions are used up.
    template <typename TCall, typename TSucceeded>
    auto Repeat(TCall&& call, TSucceeded&& succeeded, unsigned retries);

    IHandheldCommands& fInner;
    unsigned fRetries;
    TRadioStatistics fStatistics;
};

} // namespace tandrel::update
