// Layers around the command set of one update run, on the engine's forwarding base: a chain that owns
// the layers of a run (and ends them outermost first), and the layer behind -v that shows every
// exchange with a handheld and how it ended.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "update/HandheldCommands.h"

namespace tandrel::tool {

// The engine's forwarding base: a layer overrides the commands it adds something to.
using update::TForwardingCommands;

// The layers of one run, innermost first; commands go to the outermost. Destroyed outermost first, so
// that a layer that reports when it ends still finds the ones below it.
class TCommandChain final : public TForwardingCommands {
public:
    explicit TCommandChain(update::IHandheldCommands& base) : TForwardingCommands(base) {}
    ~TCommandChain() override {
        while (!fLayers.empty()) {
            fLayers.pop_back();
        }
    }
    // The command set the next layer is built on.
    update::IHandheldCommands& Top() { return Inner(); }
    void Add(std::unique_ptr<update::IHandheldCommands> layer) {
        SetInner(*layer);
        fLayers.push_back(std::move(layer));
    }

private:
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
