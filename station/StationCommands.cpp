#include "station/StationCommands.h"

#include <chrono>
#include <thread>

#include "station/Station.h"

namespace tandrel::station {

// The station must have a device object by now, as Device() dereferences it unchecked. The stop
// request is copied, but the station is held by reference and must outlive this object.
TStationCommands::TStationCommands(TStation& aStation, const TStopRequest& aStop)
    : fStation(aStation), fStop(aStop), fInner(aStation.Device()) {}

// The loss is final: once fLost is set Connected is not asked again, so a station that returns
// needs a new object.
bool TStationCommands::Usable() {
    if (!fLost && !fStation.Connected()) {
        fLost = true;
    }
    return !fLost;
}

bool TStationCommands::Count(bool ok) {
    ++fCommands;
    fFailed += ok ? 0 : 1;
    return ok;
}

// Chosen over the bool overload by the argument's type. Zero bytes count as success, only negative
// values as failure.
int TStationCommands::Count(int bytes) {
    ++fCommands;
    fFailed += bytes < 0 ? 1 : 0;
    return bytes;
}

// The function captures this object and must not be called after its end.
update::TSleepFunction TStationCommands::Sleep() {
    return [this](uint32_t milliseconds) { Pause(milliseconds); };
}

void TStationCommands::Pause(uint32_t milliseconds) {
    // Returns without looking at the stop request or the notifications.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that a wait that ends early does not lengthen the whole pause.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // The caller is not told why a pause ended; it has to ask StationLost() or the stop request.
    while (!fStop.Requested() && Usable()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        // Rounded up so that the pause is never shorter than asked for; a Ctrl-C ends it at once.
        fStop.Wait(int(left) + 1);
    }
}

bool TStationCommands::VSM_GetAutoInformFlags(uint32_t& Flags) {
    // When the station is gone the inner call is skipped: Flags keeps its old value, and the
    // refusal still counts as a failed command.
    return Count(Usable() && fInner.VSM_GetAutoInformFlags(Flags));
}

bool TStationCommands::VSM_SetAutoInformFlags(uint32_t Flags) {
    return Count(Usable() && fInner.VSM_SetAutoInformFlags(Flags));
}

bool TStationCommands::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return Count(Usable() && fInner.TDLBL_GetInfo(NetworkAddress, FlashInfo));
}

int TStationCommands::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                                    uint16_t DataSize) {
    // A refused read gives -1, which Count books as failed, and leaves the buffer untouched.
    return Count(Usable() ? fInner.TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize) : -1);
}

bool TStationCommands::TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
    return Count(Usable() && fInner.TDL_ReadMACAddr(NetworkAddress, MACAddr));
}

bool TStationCommands::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return Count(Usable() && fInner.TDL_TestVersion(NetworkAddress, TestVersion));
}

bool TStationCommands::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return Count(Usable() && fInner.TDLBL_LockUI(NetworkAddress, LockTime));
}

bool TStationCommands::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    return Count(Usable() && fInner.TDLBL_ResetCPU(NetworkAddress, ResetEEProm));
}

bool TStationCommands::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return Count(Usable() && fInner.TDLBL_EraseSector(NetworkAddress, Adress));
}

bool TStationCommands::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    // Empty is not written for a refused command, so look at it only after true.
    return Count(Usable() && fInner.TDLBL_SectorEmpty(NetworkAddress, Adress, Empty));
}

int TStationCommands::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                                    uint16_t DataSize, bool Verify) {
    return Count(Usable() ? fInner.TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify) : -1);
}

bool TStationCommands::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                          uint8_t& ErrorPage) {
    // False can also mean that the station is gone; ErrorPage then still holds what the caller put
    // there.
    return Count(Usable() && fInner.TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage));
}

} // namespace tandrel::station
