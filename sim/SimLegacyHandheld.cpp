/*
 * Plays a handheld on the X-Bus that handles one frame per call. Frame checks length, group and
 * check byte, acts on the command byte and builds its reply with Answer. Memory is written in a
 * fixed order of commands: enter boot mode, InitData, SendData until a whole block is collected,
 * then WriteData with segment and check sum. The boot-mode and block-open flags carry that order
 * from call to call, and a step out of turn loses the block or is refused.
 */
#include "sim/SimLegacyHandheld.h"

#include <algorithm>

#include "device/VSM_Wire.h"

namespace tandrel::sim {

namespace w = tandrel::device::wire;

TSimLegacyHandheld::TSimLegacyHandheld(const TSimLegacyConfig& config)
    : fConfig(config), fMemory(config.MemorySize, 0xFF) {}

std::vector<uint8_t> TSimLegacyHandheld::Answer(std::initializer_list<uint8_t> data) const {
    std::vector<uint8_t> out(data.size() + 2);
    // The low nibble has room for 15 data bytes at most; the longest answer here, the version, has
    // 5.
    out[0] = static_cast<uint8_t>(w::kXBusGroupPLU | (data.size() & 0x0F));
    std::copy(data.begin(), data.end(), out.begin() + 1);
    out.back() = w::XBusCheck(std::span<const uint8_t>(out).first(data.size() + 1));
    return out;
}

std::optional<std::vector<uint8_t>> TSimLegacyHandheld::Frame(std::span<const uint8_t> frame) {
    if (frame.size() < 2) {
        return std::nullopt;
    }
    const size_t n = frame[0] & 0x0F;
    // The length is compared first, so frame[n + 1] is read only when it exists. With n == 0,
    // frame[1] would be the check byte and not a command.
    if (frame.size() != n + 2 || w::XBusCheck(frame.first(n + 1)) != frame[n + 1] ||
        (frame[0] & w::kXBusGroupMask) != w::kXBusGroupPLU || n == 0) {
        return std::nullopt; // not for this handheld, or damaged on the bus
    }
    ++fFrames;
    const uint8_t command = frame[1];
    const std::span<const uint8_t> args = frame.subspan(2, n - 1);

    if (n == 2 && (command == 0x00 || command == 0x01) && args[0] == 0x00) {
        // D2 01 00: enter test mode; D2 00 00: leave it.
        fTestMode = command == 0x01;
        return Answer({command});
    }
    if (n == 1) {
        switch (command) {
        case w::kPLU_VersionInfo:
            return Answer({command, fConfig.XBusVersion, fConfig.XBusSubVersion,
                           static_cast<uint8_t>(fConfig.SoftwareVersion >> 8),
                           static_cast<uint8_t>(fConfig.SoftwareVersion & 0xFF)});
        case w::kPLU_ResetCPU:
            ++fResets;
            fTestMode = false;
            fBootMode = false;
            fBlockOpen = false;
            return Answer({command});
        case w::kPLU_EnterBootMode:
            fBootMode = true;
            fBlockOpen = false;
            return Answer({command});
        case w::kPLU_InitData:
            if (!fBootMode) {
                return Answer({kSimXBusRefused});
            }
            fBlock.clear();
            fBlockOpen = true;
            return Answer({command});
        case w::kPLU_ExitBootMode:
            if (!fBootMode) {
                return Answer({kSimXBusRefused});
            }
            fBootMode = false;
            fBlockOpen = false;
            return Answer({command});
        default:
            break;
        }
    }
    if (command == w::kPLU_SendData) {
        // Data frames are not answered: the host sends them without waiting.
        if (fBootMode && fBlockOpen && fBlock.size() + args.size() <= w::kPLU_BlockSize) {
            fBlock.insert(fBlock.end(), args.begin(), args.end());
        } else {
            // The host hears of the loss only when WriteData is refused; it then has to begin
            // again with InitData.
            fBlockOpen = false; // overrun or out of sequence: the block is lost
        }
        return std::nullopt;
    }
    if (command == w::kPLU_WriteData && n == 3) {
        const uint8_t segment = args[0];
        const uint8_t checkSum = args[1];
        // Segment 255 covers 32640 to 32767, the end of the default memory; a smaller memory
        // refuses segments beyond its end.
        const size_t at = static_cast<size_t>(segment) * w::kPLU_BlockSize;
        bool ok = fBootMode && fBlockOpen && fBlock.size() == w::kPLU_BlockSize &&
                  at + w::kPLU_BlockSize <= fMemory.size();
        uint8_t plain[w::kPLU_BlockSize] = {};
        if (ok) {
            // E[0] = D[0]; E[i] = NOT (D[i-1] XOR D[i])  =>  D[i] = NOT E[i] XOR D[i-1].
            uint8_t sum = 0;
            for (size_t i = 0; i < w::kPLU_BlockSize; ++i) {
                // In hex, plain 12 34 arrives as 12 D9: NOT D9 is 26, and 26 XOR 12 gives 34
                // again.
                plain[i] = i == 0 ? fBlock[0] : static_cast<uint8_t>(~fBlock[i] ^ plain[i - 1]);
                sum ^= plain[i];
            }
            ok = sum == checkSum;
        }
        // Closed whether the block is good or not, so every write needs its own InitData.
        fBlockOpen = false;
        if (!ok) {
            ++fBlocksRefused;
            return Answer({kSimXBusRefused});
        }
        std::copy_n(plain, w::kPLU_BlockSize, fMemory.begin() + static_cast<ptrdiff_t>(at));
        ++fBlocksWritten;
        return Answer({command});
    }
    return Answer({kSimXBusRefused});
}

} // namespace tandrel::sim
