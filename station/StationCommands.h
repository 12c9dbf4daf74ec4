// The command set an update run works on: the station's own commands, guarded against a station that
// has left the bus, counted for the run's statistics, and a pause that ends at once on a stop request
// (Ctrl-C) or when the station goes away.
//
// The station's transport reports a vanished device through notifications that only its owner thread
// handles. The update runs on that same thread, so nobody else would notice: every command and every
// pause looks at the notifications first. Once the station is gone the remaining commands fail at once
// instead of each waiting for its time-out and the procedure's retry pauses.
#pragma once

#include <cstdint>

#include "station/StopRequest.h"
#include "update/HandheldCommands.h"
#include "update/UpdateProcedure.h"

namespace tandrel::station {

class TStation;

class TStationCommands final : public update::IHandheldCommands {
public:
    // Create and use on the station's own thread.
    TStationCommands(TStation& aStation, const TStopRequest& aStop);

    // True once the station was seen to have left the bus (during a command or a pause).
    bool StationLost() const override { return fLost; }
    // Commands the run issued, and those of them that failed (false, -1 bytes, or refused because the
    // station is gone).
    uint64_t Commands() const { return fCommands; }
    uint64_t FailedCommands() const { return fFailed; }

    // The procedure's pauses: sleeps for real, but returns as soon as a stop was requested (Ctrl-C) or
    // the station has gone away; 0 only yields the processor.
    update::TSleepFunction Sleep();
    void Pause(uint32_t milliseconds);

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override;
    bool VSM_SetAutoInformFlags(uint32_t Flags) override;
    bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) override;
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                      uint16_t DataSize) override;
    bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) override;
    bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) override;
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) override;
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) override;
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) override;
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) override;
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify) override;
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage) override;
    // Once the station is gone no command reaches it: no exchange to tell about.
    device::TWirelessOutcome LastWirelessOutcome() const override {
        return fLost ? device::TWirelessOutcome::None : fInner.LastWirelessOutcome();
    }

private:
    // Handles the transport's pending notifications; false (and StationLost) when the station is gone.
    bool Usable();
    bool Count(bool ok);
    int Count(int bytes);

    TStation& fStation;
    TStopRequest fStop;
    update::TDeviceCommands fInner;
    bool fLost = false;
    uint64_t fCommands = 0;
    uint64_t fFailed = 0;
};

} // namespace tandrel::station
