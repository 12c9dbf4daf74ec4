/*
 * Emulates a flash chip on a plain byte vector and supplies a monotonic microsecond clock. The
 * memory starts blank; programming only clears bits, erasing sets a sector back to ones, and Load
 * bypasses both rules to set up a starting state. Erase, program and read check their range before
 * touching a byte. Nothing here locks, so callers must serialise access.
 */
#include "sim/NorFlash.h"

#include <algorithm>
#include <chrono>

#include "sim/SimTypes.h"

namespace tandrel::sim {

// The starting point is arbitrary, so only differences between two readings mean anything.
uint64_t SteadyMicros() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A sector size of 0 becomes 1, as EraseSector divides by it.
TSimNorFlash::TSimNorFlash(uint32_t size, uint32_t sectorSize, uint32_t pageSize)
    : fBytes(size, 0xFF), fSectorSize(sectorSize == 0 ? 1 : sectorSize), fPageSize(pageSize) {}

bool TSimNorFlash::EraseSector(uint32_t address) {
    if (address >= fBytes.size()) {
        return false;
    }
    // With 4096-byte sectors, address 5000 erases 4096 to 8191; a last partial sector ends at the
    // memory's end.
    const size_t start = address - address % fSectorSize;
    const size_t end = std::min<size_t>(start + fSectorSize, fBytes.size());
    std::fill(fBytes.begin() + static_cast<ptrdiff_t>(start), fBytes.begin() + static_cast<ptrdiff_t>(end),
              0xFF);
    return true;
}

bool TSimNorFlash::Program(uint32_t address, std::span<const uint8_t> data) {
    // Subtracting after the first test cannot underflow, whereas adding address and size could
    // overflow.
    if (address >= fBytes.size() || data.size() > fBytes.size() - address) {
        return false;
    }
    bool overwrite = false;
    for (size_t i = 0; i < data.size(); ++i) {
        size_t at = address + i;
        if (fPageSize != 0) {
            const size_t pageStart = address - address % fPageSize;
            // With 256-byte pages, a write at 250 puts its byte 10 at (250 + 10) % 256 = 4.
            at = pageStart + (address - pageStart + i) % fPageSize;
            if (at >= fBytes.size()) {
                continue; // a page cut short by the end of the memory
            }
        }
        // Cell 0x0F with data 0x1F asks for bit 0x10, which is already cleared; the cell stays
        // 0x0F and the operation counts once.
        if ((data[i] & ~fBytes[at]) != 0) {
            overwrite = true;
        }
        fBytes[at] &= data[i];
    }
    if (overwrite) {
        ++fOverwrites;
    }
    return true;
}

bool TSimNorFlash::Read(uint32_t address, std::span<uint8_t> out) const {
    if (address > fBytes.size() || out.size() > fBytes.size() - address) {
        return false;
    }
    std::copy_n(fBytes.begin() + address, out.size(), out.begin());
    return true;
}

bool TSimNorFlash::IsBlank(uint32_t address, uint32_t count) const {
    if (address > fBytes.size() || count > fBytes.size() - address) {
        return false;
    }
    return std::all_of(fBytes.begin() + address, fBytes.begin() + address + count,
                       [](uint8_t b) { return b == 0xFF; });
}

void TSimNorFlash::Load(std::span<const uint8_t> contents) {
    std::copy_n(contents.begin(), std::min(contents.size(), fBytes.size()), fBytes.begin());
}

} // namespace tandrel::sim
