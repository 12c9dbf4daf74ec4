// The station and handheld commands the update procedure uses, as one small interface.
//
// The program passes its TDevice (through TDeviceCommands); tests of the region programming's
// decisions may put a scripted fake in its place to produce answers no well-behaved handheld gives.
#pragma once

#include <cstdint>

#include "device/RadioExchange.h"
#include "device/VSM_ConfigTypes.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

class IHandheldCommands {
public:
    virtual ~IHandheldCommands() = default;
    virtual bool VSM_GetAutoInformFlags(uint32_t& Flags) = 0;
    virtual bool VSM_SetAutoInformFlags(uint32_t Flags) = 0;
    virtual bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) = 0;
    // Bytes read (0..54) or -1.
    virtual int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                              uint16_t DataSize) = 0;
    virtual bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) = 0;
    virtual bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) = 0;
    virtual bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) = 0;
    virtual bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) = 0;
    virtual bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) = 0;
    // Bytes written (1..53, never past a page boundary) or -1.
    virtual int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                              uint16_t DataSize, bool Verify) = 0;
    // SectorData: the 4096 bytes the sector should hold. ErrorPage 255 = all pages match.
    virtual bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                    uint8_t& ErrorPage) = 0;
    // The handheld's MAC address, for the records a face keeps (a set that cannot ask says false).
    virtual bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
        (void)NetworkAddress;
        (void)MACAddr;
        return false;
    }
    // Why the last handheld command's radio exchange ended as it did (None where nobody can tell).
    virtual device::TWirelessOutcome LastWirelessOutcome() const { return device::TWirelessOutcome::None; }
    // True once the station is known to have left the bus (false where nobody can tell).
    virtual bool StationLost() const { return false; }
    // True once the handheld has answered nothing for so long that it is given up (power lost, out of
    // range): the run stops, and its clean-up is sent once each (update/RetryingCommands.h).
    virtual bool HandheldSilent() const { return false; }
};

// Passes every command to an inner command set unchanged: the base of a layer, which overrides only
// the commands it adds something to. The inner set is not owned; SetInner lets a holder whose inner
// set is built after this base (or changes, as the top of a chain of layers) name it later. Every
// command must find an inner set.
class TForwardingCommands : public IHandheldCommands {
public:
    explicit TForwardingCommands(IHandheldCommands& aInner) : fInner(&aInner) {}

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override { return fInner->VSM_GetAutoInformFlags(Flags); }
    bool VSM_SetAutoInformFlags(uint32_t Flags) override { return fInner->VSM_SetAutoInformFlags(Flags); }
    bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) override {
        return fInner->TDLBL_GetInfo(NetworkAddress, FlashInfo);
    }
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                      uint16_t DataSize) override {
        return fInner->TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize);
    }
    bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) override {
        return fInner->TDL_TestVersion(NetworkAddress, TestVersion);
    }
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) override {
        return fInner->TDLBL_LockUI(NetworkAddress, LockTime);
    }
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) override {
        return fInner->TDLBL_ResetCPU(NetworkAddress, ResetEEProm);
    }
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) override {
        return fInner->TDLBL_EraseSector(NetworkAddress, Adress);
    }
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) override {
        return fInner->TDLBL_SectorEmpty(NetworkAddress, Adress, Empty);
    }
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify) override {
        return fInner->TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify);
    }
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage) override {
        return fInner->TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage);
    }
    bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) override {
        return fInner->TDL_ReadMACAddr(NetworkAddress, MACAddr);
    }
    device::TWirelessOutcome LastWirelessOutcome() const override { return fInner->LastWirelessOutcome(); }
    bool StationLost() const override { return fInner->StationLost(); }
    bool HandheldSilent() const override { return fInner->HandheldSilent(); }

protected:
    // For a holder whose inner set is a member of its own: set in its constructor's body.
    TForwardingCommands() = default;
    IHandheldCommands& Inner() const { return *fInner; }
    void SetInner(IHandheldCommands& aInner) { fInner = &aInner; }

private:
    IHandheldCommands* fInner = nullptr;
};

// The commands of a real station object (not owned).
class TDeviceCommands final : public IHandheldCommands {
public:
    explicit TDeviceCommands(device::TDevice& aDevice) : fDevice(aDevice) {}
    bool VSM_GetAutoInformFlags(uint32_t& Flags) override;
    bool VSM_SetAutoInformFlags(uint32_t Flags) override;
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
    device::TWirelessOutcome LastWirelessOutcome() const override;
    bool StationLost() const override;

private:
    device::TDevice& fDevice;
};

} // namespace tandrel::update
