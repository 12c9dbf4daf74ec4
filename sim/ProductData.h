// The handheld product data as the update writes it, and the handheld flash states built from it.
//
// Flash layout written by the update: the firmware control block (16 bytes) at 0, the firmware image
// from 1024 (HEX address A at A + 1024) in the 64 KiB firmware region, the resource area from
// ResourceOffset beginning with its 8-byte control block. States:
//   erased    every byte 0xFF: both control blocks fail their magic, both parts are rewritten;
//   current   exactly what an update with the embedded data leaves behind;
//   outdated  other contents under control blocks one version below the embedded data;
//   newer     other contents under control blocks one version above it (not rewritten unless asked).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::sim {

class TSimHandheld;

// Software versions the update gives the embedded containers.
inline constexpr uint16_t kProductFirmwareVersion = 261;
inline constexpr uint16_t kProductResourceVersion = 256;
inline constexpr uint32_t kFirmwareRegionSize = 65536;
inline constexpr uint32_t kFirmwareImageOffset = 1024;

struct TProductData {
    std::vector<uint8_t> Firmware;  // kFirmwareRegionSize bytes, control block included
    std::vector<uint8_t> Resources; // the resource image with its control block
    uint16_t FirmwareVersion = kProductFirmwareVersion;
    uint16_t ResourceVersion = kProductResourceVersion;
};

// The embedded "FIRMWARE" (built by the image builder) and "RESOURCES". False with a message when the
// data cannot be loaded or built.
bool LoadEmbeddedProductData(TProductData& data, std::string& error);

// Product data from a firmware image (kFirmwareRegionSize bytes, control block positions ignored) and
// a resource image; the control blocks are put in as the update writes them.
TProductData MakeProductData(std::vector<uint8_t> firmwareImage, std::vector<uint8_t> resourceImage,
                             uint16_t firmwareVersion = kProductFirmwareVersion,
                             uint16_t resourceVersion = kProductResourceVersion);

std::array<uint8_t, 16> MakeFirmwareControlBlock(uint32_t version, uint32_t checkWord = 0xFFFFFFFF);
std::array<uint8_t, 8> MakeResourceControlBlock(uint32_t version);

enum class THandheldState { Erased, Current, Outdated, Newer };

// "erased", "current", "outdated", "newer"; false for anything else.
bool ParseHandheldState(std::string_view text, THandheldState& state);
const char* HandheldStateName(THandheldState state);

// The flash contents (totalSize bytes) of a handheld whose firmware region is in state `firmware` and
// whose resource area is in state `resources`. Parts beyond totalSize are left out.
std::vector<uint8_t> MakeHandheldFlash(THandheldState firmware, THandheldState resources,
                                       const TProductData& data, uint32_t totalSize, uint32_t resourceOffset);

// What the summary tells about one handheld.
struct THandheldSummary {
    uint16_t NetworkAddress = 0;
    std::array<uint8_t, 16> FirmwareBlock{};
    std::array<uint8_t, 8> ResourceBlock{};
    bool FirmwareEqual = false;  // the firmware region holds the product firmware with its block
    bool ResourcesEqual = false; // the resource area holds the product resources with their block
};
THandheldSummary Summarize(const TSimHandheld& handheld, const TProductData& data);
// One line: both control blocks in hex with their versions, and whether both parts are current.
std::string FormatSummary(const THandheldSummary& summary);

} // namespace tandrel::sim
