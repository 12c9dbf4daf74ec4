// The numbers of a handheld update that a second program needs as well as the procedure: the
// versions of the embedded product data, the handheld's flash layout and the processor the embedded
// firmware is built for.
#pragma once

#include <cstdint>

namespace tandrel::update {

// Versions the embedded product data are loaded with (the containers' SoftwareVersion) and that the
// control blocks written by a run carry.
inline constexpr uint16_t kEmbeddedFirmwareVersion = 261; // 0x0105
inline constexpr uint16_t kEmbeddedResourceVersion = 256; // 0x0100

// Names of the embedded resources.
inline constexpr const char* kFirmwareResourceName = "Firmware";
inline constexpr const char* kResourceImageResourceName = "Resources";

// The handheld's flash: erased and verified in sectors, checked in pages.
inline constexpr uint32_t kSectorSize = 4096;
inline constexpr uint32_t kPageSize = 256;

// The firmware region: the control block at 0, erased up to kFirmwareImageOffset, then the program
// (the byte of HEX address A lies at flash address A + kFirmwareImageOffset).
inline constexpr uint32_t kFirmwareImageOffset = 1024;
inline constexpr uint32_t kProgramSize = 0xFC00; // 64,512
inline constexpr uint32_t kFirmwareRegionSize = kFirmwareImageOffset + kProgramSize;
static_assert(kFirmwareRegionSize == 65536 && kFirmwareRegionSize % kSectorSize == 0);

// The processor type (TTestVersion::CPUType) the embedded firmware runs on.
inline constexpr uint32_t kFirmwareCpuType = 649;

// The procedure's pauses: before its first exchange, and after an erase or write call that failed
// (its command's repetitions all lost, or refused) before it calls it again.
inline constexpr uint32_t kPreparationPauseMs = 500;
inline constexpr uint32_t kFailPauseMs = 500;

// The station's auto-inform flags during a run: only the radio data confirmation.
inline constexpr uint32_t kRfDataConfirmation = 512;

} // namespace tandrel::update
