// A NOR flash memory as serial flash chips behave: erased bytes are 0xFF, erasing works on whole
// sectors, programming can only clear bits (new = old AND data), and a program operation stays inside
// one page: bytes that would run past the end of the page wrap around to the start of that page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel::sim {

class TSimNorFlash {
public:
    // pageSize 0: no page limit (a program operation may run to the end of the memory).
    TSimNorFlash(uint32_t size, uint32_t sectorSize, uint32_t pageSize);

    uint32_t Size() const { return static_cast<uint32_t>(fBytes.size()); }
    uint32_t SectorSize() const { return fSectorSize; }
    uint32_t PageSize() const { return fPageSize; }

    // Sets the whole sector that holds address to 0xFF. False when the address is outside.
    bool EraseSector(uint32_t address);
    // Programs data at address: each byte is ANDed into the cell. Inside one page the address wraps
    // (as the chips do); a program that would leave the memory is refused (false, nothing written).
    bool Program(uint32_t address, std::span<const uint8_t> data);
    // Copies count bytes from address; false (nothing copied) when the range is not inside.
    bool Read(uint32_t address, std::span<uint8_t> out) const;

    // True when every byte of the range is 0xFF; false for a range outside the memory.
    bool IsBlank(uint32_t address, uint32_t count) const;

    // Whole contents, for inspection and for loading an initial state.
    std::span<const uint8_t> Bytes() const { return fBytes; }
    // Replaces the contents from address 0 (the rest stays as it is); excess bytes are ignored.
    void Load(std::span<const uint8_t> contents);

    // Number of program operations that tried to set a bit that was 0 (writing without erasing).
    uint64_t OverwriteCount() const { return fOverwrites; }

private:
    std::vector<uint8_t> fBytes;
    uint32_t fSectorSize;
    uint32_t fPageSize;
    uint64_t fOverwrites = 0;
};

} // namespace tandrel::sim
