// The handheld model behind the station's X-Bus: the legacy update protocol (test mode, version, reset,
// boot mode with 128-byte blocks sent as encoded data frames and written with their check sum).
//
// Frames: header (high nibble group, low nibble n), n data bytes, XOR check byte. The model answers
// only frames of group D with a correct check byte; its answers are frames of group D whose first data
// byte repeats the command byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::sim {

// Answer byte of a command the model refuses (e.g. a block whose check sum does not match).
inline constexpr uint8_t kSimXBusRefused = 0xEE;

struct TSimLegacyConfig {
    uint8_t XBusVersion = 3;
    uint8_t XBusSubVersion = 6;
    uint16_t SoftwareVersion = 500;
    uint32_t MemorySize = 32 * 1024; // 256 segments of 128 bytes
};

class TSimLegacyHandheld {
public:
    explicit TSimLegacyHandheld(const TSimLegacyConfig& config = {});

    // One complete frame as the station passes it on (check byte included). The answer frame (check
    // byte included), or nothing.
    std::optional<std::vector<uint8_t>> Frame(std::span<const uint8_t> frame);

    // ---- Inspection -------------------------------------------------------------------------------
    bool TestMode() const { return fTestMode; }
    bool BootMode() const { return fBootMode; }
    uint32_t ResetCount() const { return fResets; }
    uint32_t BlocksWritten() const { return fBlocksWritten; }
    uint32_t BlocksRefused() const { return fBlocksRefused; }
    std::span<const uint8_t> Memory() const { return fMemory; }
    uint64_t FrameCount() const { return fFrames; }

private:
    std::vector<uint8_t> Answer(std::initializer_list<uint8_t> data) const;

    TSimLegacyConfig fConfig;
    std::vector<uint8_t> fMemory;
    std::vector<uint8_t> fBlock; // encoded bytes received since InitData
    bool fTestMode = false;
    bool fBootMode = false;
    bool fBlockOpen = false;
    uint32_t fResets = 0;
    uint32_t fBlocksWritten = 0;
    uint32_t fBlocksRefused = 0;
    uint64_t fFrames = 0;
};

} // namespace tandrel::sim
