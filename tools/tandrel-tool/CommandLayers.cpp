/*
 * Passes each command on to the next inner layer, measures it and prints one line about it once it
 * has ended. The overrides only put together a label and a closure; the shared helper makes the
 * call, judges the result and writes the line. For commands that go over the radio it also asks
 * for the last wireless outcome, which must happen right after the call, before another exchange
 * replaces it. Arguments and results pass through unchanged, so the layer can be added or left out
 * without affecting the run.
 */
#include "tools/tandrel-tool/CommandLayers.h"

#include <chrono>
#include <type_traits>

#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

namespace {

// How a radio exchange ended, in the words of -v's lines.
const char* RadioOutcomeWords(device::TWirelessOutcome outcome) {
    using device::TWirelessOutcome;
    // There is no default case, so that compilers can warn when an enumerator is added. A value
    // outside the list falls through to "unbekannt".
    switch (outcome) {
    case TWirelessOutcome::None:
        return "nicht gesendet";
    case TWirelessOutcome::Ok:
        return "ok";
    case TWirelessOutcome::SendFailed:
        return "von der Zentrale nicht angenommen";
    case TWirelessOutcome::NoAck:
        return "keine Bestätigung der Zentrale";
    case TWirelessOutcome::AckRefused:
        return "von der Zentrale abgelehnt";
    case TWirelessOutcome::NoConfirmation:
        return "keine Zustellbestätigung";
    case TWirelessOutcome::NotDelivered:
        return "nicht zugestellt";
    case TWirelessOutcome::NoReply:
        return "keine Antwort";
    case TWirelessOutcome::ForeignReply:
        return "fremde Antwort";
    }
    return "unbekannt";
}

} // namespace

// The return type is deduced from the command, bool or int, so this definition has to stand above
// the overrides that use it.
template <typename F>
auto TVerboseCommands::Logged(const std::string& what, bool radio, F&& command) {
    // The steady clock keeps the duration right even if the system time is changed during the
    // command.
    const auto start = std::chrono::steady_clock::now();
    const auto result = command();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    bool ok = false;
    // The two result types need separate tests: a bool false compared with >= 0 would count as
    // success.
    if constexpr (std::is_same_v<std::decay_t<decltype(result)>, bool>) {
        ok = result;
    } else {
        // For commands that return a byte count, only a negative number is a failure; 0 is shown
        // as "ok, 0 Bytes".
        ok = result >= 0;
    }
    std::string text = fPrefix + what + ": " + (ok ? "ok" : "fehlgeschlagen");
    if constexpr (!std::is_same_v<std::decay_t<decltype(result)>, bool>) {
        if (ok) {
            text += ", " + std::to_string(result) + " Bytes";
        }
    }
    // The VSM commands pass false here, since an outcome shown for them would belong to some other
    // exchange.
    if (radio) {
        text += std::string(" (Funk: ") + RadioOutcomeWords(LastWirelessOutcome()) + ")";
    }
    PrintVerbose(text + ", " + std::to_string(ms) + " ms");
    return result;
}

bool TVerboseCommands::VSM_GetAutoInformFlags(uint32_t& Flags) {
    return Logged("VSM_GetAutoInformFlags", false, [&] { return Inner().VSM_GetAutoInformFlags(Flags); });
}

bool TVerboseCommands::VSM_SetAutoInformFlags(uint32_t Flags) {
    // The flags to be set are part of the label, whereas the line of the getter does not show the
    // value it read.
    return Logged("VSM_SetAutoInformFlags " + Hex(Flags), false,
                  [&] { return Inner().VSM_SetAutoInformFlags(Flags); });
}

bool TVerboseCommands::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return Logged("TDLBL_GetInfo", true, [&] { return Inner().TDLBL_GetInfo(NetworkAddress, FlashInfo); });
}

int TVerboseCommands::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                                    uint16_t DataSize) {
    return Logged("TDLBL_GetData " + Hex(Adress) + " " + std::to_string(DataSize) + " Bytes", true,
                  [&] { return Inner().TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize); });
}

bool TVerboseCommands::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return Logged("TDL_TestVersion", true,
                  [&] { return Inner().TDL_TestVersion(NetworkAddress, TestVersion); });
}

bool TVerboseCommands::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return Logged("TDLBL_LockUI " + std::to_string(LockTime) + " s", true,
                  [&] { return Inner().TDLBL_LockUI(NetworkAddress, LockTime); });
}

bool TVerboseCommands::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    // The first part must be a std::string, because two character pointers cannot be joined with
    // +.
    return Logged(std::string("TDLBL_ResetCPU") + (ResetEEProm ? " mit EEPROM" : ""), true,
                  [&] { return Inner().TDLBL_ResetCPU(NetworkAddress, ResetEEProm); });
}

bool TVerboseCommands::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return Logged("TDLBL_EraseSector " + Hex(Adress), true,
                  [&] { return Inner().TDLBL_EraseSector(NetworkAddress, Adress); });
}

bool TVerboseCommands::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    // An "ok" in this line means that the query succeeded, not that the sector is empty; the
    // answer in Empty is not shown.
    return Logged("TDLBL_SectorEmpty " + Hex(Adress), true,
                  [&] { return Inner().TDLBL_SectorEmpty(NetworkAddress, Adress, Empty); });
}

// The label shows the size offered, the end of the line the size returned: "(4096 Bytes übrig):
// ok, 64 Bytes" means that 64 of 4096 were taken.
int TVerboseCommands::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                                    uint16_t DataSize, bool Verify) {
    // The command takes what is left of the sector and writes what fits into one radio frame.
    return Logged(
        "TDLBL_PutData " + Hex(Adress) + " (" + std::to_string(DataSize) + " Bytes übrig)", true,
        [&] { return Inner().TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify); });
}

bool TVerboseCommands::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                          uint8_t& ErrorPage) {
    // ErrorPage reaches the caller through the reference but is not part of the line.
    return Logged("TDLBL_VerifySector " + Hex(Adress), true,
                  [&] { return Inner().TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage); });
}

} // namespace tandrel::tool
