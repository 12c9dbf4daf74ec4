#include "sim/SimHandheld.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "device/VSM_Wire.h"

namespace tandrel::sim {

namespace w = tandrel::device::wire;

namespace {

// DoneAt of an erase that hangs. Settle does not reach it; only a reset or a loss of power removes
// it.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> out(4);
    w::PutU32LE(out, 0, v);
    return out;
}

// Sends the record as it lies in memory, so T must be trivially copyable and its layout, padding
// included, is what the host receives.
template <typename T>
std::vector<uint8_t> RecordBytes(const T& record) {
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

} // namespace

TSimHandheld::TSimHandheld(const TSimHandheldConfig& config)
    : fConfig(config), fFlash(config.TotalSize, w::kHandheldSectorSize, w::kHandheldPageSize),
      fEEProm(config.EEPromSize, 0xFF), fMAC(config.MACAddr) {
    fFlash.Load(config.InitialFlash);
}

// Looks at the front entry only, which relies on DoneAt not decreasing along the list; EraseSector
// keeps it that way by appending behind the latest erase.
void TSimHandheld::Settle(uint64_t nowMicros) {
    // Erases finish in the order they were started.
    while (!fPendingErases.empty() && fPendingErases.front().DoneAt <= nowMicros) {
        fFlash.EraseSector(fPendingErases.front().Sector * w::kHandheldSectorSize);
        fPendingErases.erase(fPendingErases.begin());
    }
}

// True for an erase that is still queued behind another one, too.
bool TSimHandheld::SectorBusy(uint32_t sector) const {
    return std::any_of(fPendingErases.begin(), fPendingErases.end(),
                       [sector](const TPendingErase& e) { return e.Sector == sector; });
}

std::optional<std::vector<uint8_t>> TSimHandheld::Execute(uint8_t header, std::span<const uint8_t> p,
                                                          const TSimCommandContext& c) {
    if (!fPowered) {
        return std::nullopt;
    }
    Settle(c.NowMicros);
    ++fCommandCounts[header];
    ++fTotalCommands;
    switch (header) {
    case w::kTDLBL_GetInfo: {
        device::TFlashInfo info{};
        info.TotalSize = fConfig.TotalSize;
        info.ResourceOffset = fConfig.ResourceOffset;
        info.Valid = fConfig.FlashInfoValid;
        return RecordBytes(info);
    }
    case w::kTDLBL_EraseSector:
        return EraseSector(p, c);
    case w::kTDLBL_VerifySector:
        return VerifySector(p);
    case w::kTDLBL_SectorEmpty:
        return SectorEmpty(p);
    case w::kTDLBL_PutData:
        return PutData(p, c);
    case w::kTDLBL_GetData:
        return GetData(p);
    case w::kTDLBL_LockUI:
        if (p.empty()) {
            return std::nullopt;
        }
        fLockTime = p[0];
        // A lock of 0 ends the lock at once: what is written after it was not written after a lock ran out.
        fLockedUntil = p[0] == 0 ? 0 : c.NowMicros + static_cast<uint64_t>(p[0]) * w::kLockTimeUnitMs * 1000u;
        return std::vector<uint8_t>{p[0]};
    case w::kTDLBL_ResetCPU:
        Reset(p.empty() ? 0 : p[0]);
        return std::vector<uint8_t>{}; // the reply carries no data
    case w::kTDL_ReadMACAddr: {
        std::vector<uint8_t> out(2);
        w::PutU16LE(out, 0, fMAC);
        return out;
    }
    case w::kTDL_WriteMACAddr:
        if (p.size() < 2) {
            return std::nullopt;
        }
        fMAC = w::GetU16LE(p, 0);
        return std::vector<uint8_t>(p.begin(), p.begin() + 2);
    case w::kTDL_TestMode:
        if (p.size() < 2) {
            return std::nullopt;
        }
        fTestMode = p[0] != 0;
        fDisplayMask = p[1];
        return std::vector<uint8_t>(p.begin(), p.begin() + 2);
    case w::kTDL_TestVersion:
        return TestVersion();
    case w::kTDL_TestSymbol:
        if (p.size() < 2) {
            return std::nullopt;
        }
        fSymbols[p[0]] = p[1] != 0;
        return std::vector<uint8_t>(p.begin(), p.begin() + 2);
    case w::kTDL_TestSymbols:
        if (p.size() < 2) {
            return std::nullopt;
        }
        fGroups[p[0]] = p[1];
        return std::vector<uint8_t>(p.begin(), p.begin() + 2);
    case w::kTDL_TestBrightnessContrast:
        if (p.size() < 2) {
            return std::nullopt;
        }
        fBrightness = p[0];
        fContrast = p[1];
        return std::vector<uint8_t>(p.begin(), p.begin() + 2);
    case w::kTDL_TestReadEEProm:
        return ReadEEProm(p);
    case w::kTDL_TestWriteEEProm:
        return WriteEEProm(p);
    case w::kTDL_TestState:
        return RecordBytes(fConfig.TestState);
    default:
        return std::nullopt; // unknown commands are ignored
    }
}

// The reply confirms that the request was accepted, not that the sector is blank; SectorEmpty
// tells when the erase is done. A sector has at most one entry in the list, and a repeated request
// neither restarts a running erase nor revives a hung one.
std::optional<std::vector<uint8_t>> TSimHandheld::EraseSector(std::span<const uint8_t> p,
                                                              const TSimCommandContext& c) {
    if (p.size() < 4) {
        return std::nullopt;
    }
    const uint32_t adress = w::GetU32LE(p, 0);
    if (adress >= fConfig.TotalSize) {
        return std::nullopt;
    }
    const uint32_t sector = adress / w::kHandheldSectorSize;
    if (c.StuckErase) {
        // A hung erase takes the place of a pending one for the same sector. Appended last with
        // the largest DoneAt, it keeps the order Settle relies on.
        fPendingErases.erase(std::remove_if(fPendingErases.begin(), fPendingErases.end(),
                                            [sector](const TPendingErase& e) { return e.Sector == sector; }),
                             fPendingErases.end());
        fPendingErases.push_back({sector, kNever});
        // Two reasons for doing nothing, each a branch of its own to name it.
        // NOLINTNEXTLINE(bugprone-branch-clone)
    } else if (SectorBusy(sector)) {
        // already being erased: the running erase goes on
    } else if (fFlash.IsBlank(
                   sector * w::kHandheldSectorSize,
                   std::min(w::kHandheldSectorSize, fConfig.TotalSize - sector * w::kHandheldSectorSize))) {
        // blank already: nothing to do
    } else if (fConfig.EraseTimeMicros == 0 && fPendingErases.empty()) {
        // Without an erase time the sector is blank before the reply goes out, but not while
        // another erase is pending: then it has to queue like the rest.
        fFlash.EraseSector(adress);
    } else {
        // Sectors are erased one after the other. With an erase time of 50000, a request at 1000
        // is done at 51000; one for another sector at 2000 starts at 51000 and is done at 101000.
        uint64_t start = c.NowMicros;
        for (const TPendingErase& e : fPendingErases) {
            // Behind a hung erase the start is set back by the erase time, so that the addition
            // below gives exactly kNever instead of wrapping to a small number. The new erase then
            // hangs as well.
            start = std::max(start, e.DoneAt == kNever ? kNever - fConfig.EraseTimeMicros : e.DoneAt);
        }
        fPendingErases.push_back({sector, start + fConfig.EraseTimeMicros});
    }
    return U32(adress);
}

// The payload holds the address, then one XOR byte for each page, then one sum byte for each page.
// The verdict is the index of the first page that fails either check. Unlike an erase, a verify
// needs a whole sector inside the flash, and it does not wait for a pending erase: it compares
// what the flash holds now.
std::optional<std::vector<uint8_t>> TSimHandheld::VerifySector(std::span<const uint8_t> p) {
    constexpr size_t kPages = w::kHandheldPagesPerSector;
    if (p.size() < 4 + 2 * kPages) {
        return std::nullopt;
    }
    const uint32_t adress = w::GetU32LE(p, 0);
    const uint32_t start = adress - adress % w::kHandheldSectorSize;
    if (start >= fConfig.TotalSize || fConfig.TotalSize - start < w::kHandheldSectorSize) {
        return std::nullopt;
    }
    uint8_t verdict = w::kVerifyAllPagesGood;
    // Runs on after the first bad page, because the corrupt pages behind it must have their
    // remaining verifies counted down too.
    for (size_t i = 0; i < kPages; ++i) {
        const uint32_t pageAdress = start + static_cast<uint32_t>(i) * w::kHandheldPageSize;
        // A copy, so the flipped bit below spoils only this check; the flash and what GetData
        // returns stay intact.
        std::array<uint8_t, w::kHandheldPageSize> page{};
        fFlash.Read(pageAdress, page);
        auto corrupt = fCorruptPages.find(pageAdress / w::kHandheldPageSize);
        if (corrupt != fCorruptPages.end()) {
            page[0] ^= 0x01; // one bit that reads back wrong changes the XOR check for sure
            if (--corrupt->second == 0) {
                fCorruptPages.erase(corrupt);
            }
        }
        const bool good = w::PageXor(page) == p[4 + i] && w::PageSum(page) == p[4 + kPages + i];
        if (!good && verdict == w::kVerifyAllPagesGood) {
            verdict = static_cast<uint8_t>(i);
        }
    }
    std::vector<uint8_t> out = U32(adress);
    out.push_back(verdict);
    return out;
}

std::optional<std::vector<uint8_t>> TSimHandheld::SectorEmpty(std::span<const uint8_t> p) {
    if (p.size() < 4) {
        return std::nullopt;
    }
    const uint32_t adress = w::GetU32LE(p, 0);
    if (adress >= fConfig.TotalSize) {
        return std::nullopt;
    }
    const uint32_t sector = adress / w::kHandheldSectorSize;
    const uint32_t start = sector * w::kHandheldSectorSize;
    // A pending erase makes the sector count as not empty even if its bytes are blank, as with a
    // hung erase of a blank sector. The length is cut off where the flash ends inside the last
    // sector.
    const bool empty = !SectorBusy(sector) &&
                       fFlash.IsBlank(start, std::min(w::kHandheldSectorSize, fConfig.TotalSize - start));
    std::vector<uint8_t> out = U32(adress);
    out.push_back(empty ? 1 : 0);
    return out;
}

std::optional<std::vector<uint8_t>> TSimHandheld::PutData(std::span<const uint8_t> p,
                                                          const TSimCommandContext& c) {
    if (p.size() < 6) {
        return std::nullopt;
    }
    const uint32_t adress = w::GetU32LE(p, 0);
    const uint8_t count = p[4];
    const uint8_t mode = p[5];
    if (p.size() < 6u + count || adress > fConfig.TotalSize || count > fConfig.TotalSize - adress) {
        return std::nullopt;
    }
    if (!Locked(c.NowMicros)) {
        ++fUnlockedWrites;
        if (fLockedUntil != 0) {
            ++fWritesAfterLock;
        }
    }
    if (fPendingErases.empty()) {
        fFlash.Program(adress, p.subspan(6, count));
    } // else: the chip is busy erasing and ignores the program operation
    if (mode != w::kPutDataModeVerify) {
        return std::nullopt; // only the verify mode echoes
    }
    ++fVerifiedWrites;
    std::vector<uint8_t> out = U32(adress);
    out.push_back(count);
    out.push_back(mode);
    out.resize(6u + count);
    fFlash.Read(adress, std::span<uint8_t>(out).subspan(6));
    return out;
}

std::optional<std::vector<uint8_t>> TSimHandheld::GetData(std::span<const uint8_t> p) {
    if (p.size() < 5) {
        return std::nullopt;
    }
    const uint32_t adress = w::GetU32LE(p, 0);
    size_t count = std::min<size_t>(p[4], w::kGetDataMaxPiece);
    if (adress > fConfig.TotalSize) {
        return std::nullopt;
    }
    // The count in the reply may be smaller than the one asked for: a read 10 bytes before the end
    // gets at most 10, and one right at the end gets a reply with count 0.
    count = std::min<size_t>(count, fConfig.TotalSize - adress);
    std::vector<uint8_t> out = U32(adress);
    out.push_back(static_cast<uint8_t>(count));
    out.resize(5 + count);
    fFlash.Read(adress, std::span<uint8_t>(out).subspan(5));
    return out;
}

// Both versions are read from the flash, so they follow what has been programmed; a block without
// its tag gives version 0.
std::optional<std::vector<uint8_t>> TSimHandheld::TestVersion() const {
    device::TTestVersion v{};
    const auto res = ResourceControlBlock();
    const auto fw = FirmwareControlBlock();
    v.ResourceVersion = std::memcmp(res.data(), "TDLR", 4) == 0 ? w::GetU32LE(res, 4) : 0;
    v.ResourceRequiredVersion = fConfig.ResourceRequiredVersion;
    v.SPIFlashTotalSize = fConfig.TotalSize;
    v.SPIFlashResourceOffset = fConfig.ResourceOffset;
    v.CPUType = fConfig.CPUType;
    const bool fwValid = fw[0] == 0 && std::memcmp(fw.data() + 1, "QRN", 3) == 0;
    // Only the low 16 bits are reported: 0x00010203 becomes 0x0203.
    v.SoftwareVersion = static_cast<uint16_t>(fwValid ? w::GetU32LE(fw, 4) & 0xFFFF : 0);
    return RecordBytes(v);
}

std::optional<std::vector<uint8_t>> TSimHandheld::ReadEEProm(std::span<const uint8_t> p) const {
    if (p.size() < 2) {
        return std::nullopt;
    }
    const uint16_t offset = w::GetU16LE(p, 0);
    if (offset >= fEEProm.size()) {
        return std::nullopt;
    }
    // The reply has a fixed length; bytes beyond the end of the EEPROM read as 0xFF.
    std::vector<uint8_t> out(2 + w::kEEPromBlock, 0xFF);
    w::PutU16LE(out, 0, offset);
    const size_t n = std::min<size_t>(w::kEEPromBlock, fEEProm.size() - offset);
    std::copy_n(fEEProm.begin() + offset, n, out.begin() + 2);
    return out;
}

std::optional<std::vector<uint8_t>> TSimHandheld::WriteEEProm(std::span<const uint8_t> p) {
    if (p.size() < 2) {
        return std::nullopt;
    }
    const uint16_t offset = w::GetU16LE(p, 0);
    // Data beyond one block is dropped, and the reply repeats only what was stored. A write that
    // would cross the end is refused whole, unlike a read.
    const size_t n = std::min<size_t>(p.size() - 2, w::kEEPromBlock);
    if (offset > fEEProm.size() || n > fEEProm.size() - offset) {
        return std::nullopt;
    }
    std::copy_n(p.begin() + 2, n, fEEProm.begin() + offset);
    return std::vector<uint8_t>(p.begin(), p.begin() + 2 + static_cast<ptrdiff_t>(n));
}

// Flash contents, MAC address and display settings survive a reset, and the marker adds only the
// wiping of the EEPROM.
void TSimHandheld::Reset(uint8_t marker) {
    ++fResets;
    fLastResetPayload = marker;
    if (marker == w::kEEPromResetMarker) {
        std::fill(fEEProm.begin(), fEEProm.end(), 0xFF);
        ++fEEPromResets;
    }
    fLockedUntil = 0;
    fTestMode = false;
    // A restart abandons an erase that hangs; an erase that is running normally completes in the chip.
    fPendingErases.erase(std::remove_if(fPendingErases.begin(), fPendingErases.end(),
                                        [](const TPendingErase& e) { return e.DoneAt == kNever; }),
                         fPendingErases.end());
}

// Drops running erases too, where a reset keeps them. It knows no time, so an erase that is due
// counts as done only if Settle has already run for it.
void TSimHandheld::PowerOff() {
    if (!fPowered) {
        return;
    }
    fPowered = false;
    fPendingErases.clear(); // the sectors keep what they held
    fLockedUntil = 0;
    fTestMode = false;
}

void TSimHandheld::PowerOn() {
    if (fPowered) {
        return;
    }
    fPowered = true;
    ++fPowerCycles;
}

// Calls add up: 2 and then 3 verifies for addresses in the same page make 5. Zero is turned away
// because VerifySector removes an entry when its count drops to 0, and one that starts there would
// be counted past it.
void TSimHandheld::CorruptPageForVerifies(uint32_t flashAdress, uint32_t verifies) {
    if (verifies == 0) {
        return;
    }
    fCorruptPages[flashAdress / w::kHandheldPageSize] += verifies;
}

std::array<uint8_t, 16> TSimHandheld::FirmwareControlBlock() const {
    std::array<uint8_t, 16> b;
    b.fill(0xFF);
    std::copy_n(fFlash.Bytes().begin(), std::min<size_t>(16, fFlash.Size()), b.begin());
    return b;
}

// A resource offset beyond the flash leaves all bytes at 0xFF, so TestVersion finds no tag and
// reports version 0.
std::array<uint8_t, 8> TSimHandheld::ResourceControlBlock() const {
    std::array<uint8_t, 8> b;
    b.fill(0xFF);
    if (fConfig.ResourceOffset < fFlash.Size()) {
        const size_t n = std::min<size_t>(8, fFlash.Size() - fConfig.ResourceOffset);
        std::copy_n(fFlash.Bytes().begin() + fConfig.ResourceOffset, n, b.begin());
    }
    return b;
}

// Compares the stored bytes only: a pending erase or a page marked corrupt makes no difference. An
// empty image matches at any offset up to the flash size.
bool TSimHandheld::FlashEquals(uint32_t offset, std::span<const uint8_t> image) const {
    if (offset > fFlash.Size() || image.size() > fFlash.Size() - offset) {
        return false;
    }
    return std::equal(image.begin(), image.end(), fFlash.Bytes().begin() + offset);
}

} // namespace tandrel::sim
