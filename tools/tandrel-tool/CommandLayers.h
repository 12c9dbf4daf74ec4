// Layers around the command set of one update run: a forwarding base that a layer overrides where it
// adds something, a chain that owns the layers of a run (and ends them outermost first), and the
// layer behind -v that shows every exchange with a handheld and how it ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "update/HandheldCommands.h"

namespace tandrel::tool {

// Passes every command to Inner unchanged.
class TForwardingCommands : public update::IHandheldCommands {
public:
    explicit TForwardingCommands(update::IHandheldCommands& aInner) : fInner(aInner) {}

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override { return fInner.VSM_GetAutoInformFlags(Flags); }
    bool VSM_SetAutoInformFlags(uint32_t Flags) override { return fInner.VSM_SetAutoInformFlags(Flags); }
    bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) override {
        return fInner.TDLBL_GetInfo(NetworkAddress, FlashInfo);
    }
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                      uint16_t DataSize) override {
        return fInner.TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize);
    }
    bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) override {
        return fInner.TDL_TestVersion(NetworkAddress, TestVersion);
    }
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) override {
        return fInner.TDLBL_LockUI(NetworkAddress, LockTime);
    }
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) override {
        return fInner.TDLBL_ResetCPU(NetworkAddress, ResetEEProm);
    }
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) override {
        return fInner.TDLBL_EraseSector(NetworkAddress, Adress);
    }
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) override {
        return fInner.TDLBL_SectorEmpty(NetworkAddress, Adress, Empty);
    }
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify) override {
        return fInner.TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify);
    }
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage) override {
        return fInner.TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage);
    }
    device::TWirelessOutcome LastWirelessOutcome() const override { return fInner.LastWirelessOutcome(); }
    bool StationLost() const override { return fInner.StationLost(); }
    bool HandheldSilent() const override { return fInner.HandheldSilent(); }

protected:
    update::IHandheldCommands& Inner() { return fInner; }

private:
    update::IHandheldCommands& fInner;
};

// The layers of one run, innermost first; commands go to the outermost. Destroyed outermost first, so
// that a layer that reports when it ends still finds the ones below it.
class TCommandChain final : public update::IHandheldCommands {
public:
    explicit TCommandChain(update::IHandheldCommands& base) : fAt(&base) {}
    ~TCommandChain() override {
        while (!fLayers.empty()) {
            fLayers.pop_back();
        }
    }
    // The command set the next layer is built on.
    update::IHandheldCommands& Top() { return *fAt; }
    void Add(std::unique_ptr<update::IHandheldCommands> layer) {
        fAt = layer.get();
        fLayers.push_back(std::move(layer));
    }

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override { return fAt->VSM_GetAutoInformFlags(Flags); }
    bool VSM_SetAutoInformFlags(uint32_t Flags) override { return fAt->VSM_SetAutoInformFlags(Flags); }
    bool TDLBL_GetInfo(uint16_t a, device::TFlashInfo& i) override { return fAt->TDLBL_GetInfo(a, i); }
    int TDLBL_GetData(uint16_t a, uint32_t at, uint8_t* p, uint16_t n) override {
        return fAt->TDLBL_GetData(a, at, p, n);
    }
    bool TDL_TestVersion(uint16_t a, device::TTestVersion& v) override { return fAt->TDL_TestVersion(a, v); }
    bool TDLBL_LockUI(uint16_t a, uint8_t t) override { return fAt->TDLBL_LockUI(a, t); }
    bool TDLBL_ResetCPU(uint16_t a, bool e) override { return fAt->TDLBL_ResetCPU(a, e); }
    bool TDLBL_EraseSector(uint16_t a, uint32_t at) override { return fAt->TDLBL_EraseSector(a, at); }
    bool TDLBL_SectorEmpty(uint16_t a, uint32_t at, bool& e) override {
        return fAt->TDLBL_SectorEmpty(a, at, e);
    }
    int TDLBL_PutData(uint16_t a, uint32_t at, const uint8_t* p, uint16_t n, bool v) override {
        return fAt->TDLBL_PutData(a, at, p, n, v);
    }
    bool TDLBL_VerifySector(uint16_t a, uint32_t at, const uint8_t* d, uint8_t& e) override {
        return fAt->TDLBL_VerifySector(a, at, d, e);
    }
    device::TWirelessOutcome LastWirelessOutcome() const override { return fAt->LastWirelessOutcome(); }
    bool StationLost() const override { return fAt->StationLost(); }
    bool HandheldSilent() const override { return fAt->HandheldSilent(); }

private:
    update::IHandheldCommands* fAt;
    std::vector<std::unique_ptr<update::IHandheldCommands>> fLayers;
};

// -v: one line per command on standard error behind prefix: the command, its address and size, how
// its radio exchange ended and how long it took.
class TVerboseCommands final : public TForwardingCommands {
public:
    TVerboseCommands(update::IHandheldCommands& inner, std::string prefix)
        : TForwardingCommands(inner), fPrefix(std::move(prefix)) {}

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

private:
    template <typename F>
    auto Logged(const std::string& what, bool radio, F&& command);

    std::string fPrefix;
};

} // namespace tandrel::tool
