#include "update/HandheldCommands.h"

#include "device/VSM_ConfigCode.h"
#include "update/UpdateProcedure.h"
#include "usb/USB.h"

namespace tandrel::update {

// Kept beside the adapter so that a program that drives the procedure on a command set of its own
// does not need the station object.
TUpdateProcedure::TUpdateProcedure(IUpdateView& aView, device::TDevice& aDevice, uint16_t aNetworkAddress,
                                   const TUpdateOptions& aOptions, TUpdateContainers& aContainers,
                                   TSleepFunction aSleep)
    : fView(aView), fOwnCommands(std::make_unique<TDeviceCommands>(aDevice)), fDevice(*fOwnCommands),
      fNetworkAddress(aNetworkAddress), fOptions(aOptions), fContainers(aContainers),
      fSleep(aSleep ? std::move(aSleep) : RealSleep()), fReservedFaultText(kReservedFaultText) {}

bool TDeviceCommands::VSM_GetAutoInformFlags(uint32_t& Flags) {
    return fDevice.VSM_GetAutoInformFlags(Flags);
}

bool TDeviceCommands::VSM_SetAutoInformFlags(uint32_t Flags) {
    return fDevice.VSM_SetAutoInformFlags(Flags);
}

bool TDeviceCommands::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return fDevice.TDLBL_GetInfo(NetworkAddress, FlashInfo);
}

int TDeviceCommands::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                                   uint16_t DataSize) {
    return fDevice.TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize);
}

bool TDeviceCommands::TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
    return fDevice.TDL_ReadMACAddr(NetworkAddress, MACAddr);
}

bool TDeviceCommands::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return fDevice.TDL_TestVersion(NetworkAddress, TestVersion);
}

bool TDeviceCommands::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return fDevice.TDLBL_LockUI(NetworkAddress, LockTime);
}

bool TDeviceCommands::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    return fDevice.TDLBL_ResetCPU(NetworkAddress, ResetEEProm);
}

bool TDeviceCommands::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return fDevice.TDLBL_EraseSector(NetworkAddress, Adress);
}

// Two answers come back: the return value for the command itself and Empty for the state of the
// sector.
bool TDeviceCommands::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    return fDevice.TDLBL_SectorEmpty(NetworkAddress, Adress, Empty);
}

// The count written can be smaller than DataSize, so a caller has to advance by the returned value
// and not by the size it asked for.
int TDeviceCommands::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                                   uint16_t DataSize, bool Verify) {
    return fDevice.TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify);
}

// The result of the comparison is in ErrorPage, so the return value alone does not tell that the
// sector matches.
bool TDeviceCommands::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                         uint8_t& ErrorPage) {
    return fDevice.TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage);
}

// Describes the latest exchange only, so it has to be read before another handheld command goes
// out.
device::TWirelessOutcome TDeviceCommands::LastWirelessOutcome() const {
    return fDevice.LastWirelessOutcome();
}

// The null test comes first because Connected() can only be asked of an existing USB object;
// having none counts as lost. HandheldSilent is not overridden in this class and therefore stays
// false.
bool TDeviceCommands::StationLost() const {
    return fDevice.USB() == nullptr || !fDevice.USB()->Connected();
}

} // namespace tandrel::update
