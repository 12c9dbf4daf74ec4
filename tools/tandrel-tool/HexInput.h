// Reading an Intel HEX file for a command: the file must exist and be readable, every record must be
// sound (syntax and checksum, device/HexCheck.h: a file the user gives may be cut or damaged, and the
// image builder verifies no checksum), the image builder must accept it (its message as it words it),
// and it must hold at least one data record — a text file that is not HEX at all would otherwise
// become an image of nothing but erased bytes. The embedded firmware is read by the builder alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/BuildFirmware.h"

namespace tandrel::tool {

// The largest HEX file read: the firmware of a station or handheld is a few hundred kilobytes as HEX,
// and a larger file (a disk image given by mistake) is refused before anything of it is read.
inline constexpr uint64_t kMaxHexFileSize = 32 * 1024 * 1024;

// Builds the image of FileName for the window; an empty FileName takes the firmware embedded in the
// program. False with Error set (German) when the file is missing or unreadable, the builder refuses
// it, or it holds no data record.
bool LoadHexImage(const std::string& FileName, uint32_t BaseAddress, uint32_t ImageOffset, uint32_t ImageSize,
                  device::TFlashImage& Image, device::TBuildStatistics& Statistics, std::string& Error);

// Reads the HEX file FileName as LoadHexImage would, before the window is known (no image is built):
// the same refusals for a missing, unreadable or malformed file or one without data. Lets a command
// refuse a bad file before it changes anything on a device.
bool CheckHexFile(const std::string& FileName, device::TBuildStatistics& Statistics, std::string& Error);

// CRC-32 (IEEE 802.3, the one zlib computes) of the bytes.
uint32_t Crc32(const uint8_t* data, size_t size);

// Why a file operation failed (errno), in German for the usual causes, named by its symbol with the
// system's own text otherwise (containers/SystemError.h).
std::string FileErrorText(int error);

// Writes the bytes to a file; false with Error set.
bool WriteFile(const std::string& FileName, const uint8_t* data, size_t size, std::string& Error);

} // namespace tandrel::tool
