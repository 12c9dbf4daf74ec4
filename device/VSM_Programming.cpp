// Programming of the station's own flash through its bootloader: download, verify, erase, finish,
// start and reset, and the sector read/write commands under them.
#include <algorithm>
#include <cstring>

#include "device/DeviceInternal.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace w = wire;

namespace {

std::string WithNumber(const char* before, uint32_t number, const char* after = "") {
    return std::string(before) + std::to_string(number) + after;
}

// The next block start: skip erased bytes, round down to a multiple of 4 (the station's write and read
// grid). Positions at or beyond the image's end count as erased; Total when nothing is left.
uint32_t NextBlockStart(std::span<const uint8_t> image, uint32_t total, uint32_t position) {
    // The minimum is taken in 64 bits, so a large image size is not cut off before the comparison.
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(total, image.size()));
    while (position < limit && image[position] == 0xFF) {
        ++position;
    }
    if (position >= limit) {
        return total;
    }
    // Rounding down can return a start before the position passed in. If bytes 0..4 are 0xFF and
    // byte 5 is not, the scan stops at 5 and the block starts at 4.
    return position & ~3u;
}

// A station that moved fewer than 4 bytes leaves the rounded start where the previous block began;
// going on would send the same block for ever, and moving off the grid is not what the station takes.
bool RepeatsPreviousBlock(bool havePrevious, uint32_t previousStart, uint32_t position) {
    // After a block at 8 of which 2 bytes were moved, position 10 is rounded back to 8 and this
    // returns true. With 4 bytes moved the next start is 12 and the loop goes on.
    return havePrevious && position <= previousStart;
}

} // namespace

// Reads one block of at most kStationBlockMax bytes from an absolute flash address, so longer
// ranges need a loop in the caller. Returns the size the transfer reported, or -1.
int32_t TSector::ReadSectorData(uint8_t* Buffer, uint16_t BufferSize, uint32_t Address, uint32_t Count) {
    if (!Readable() || fDevice == nullptr || Buffer == nullptr) {
        return -1;
    }
    const uint32_t count = std::min<uint32_t>(Count, w::kStationBlockMax);
    // Byte 0 holds the count, byte 1 is 0 and the address follows from byte 2.
    uint8_t request[w::kReadRequestSize] = {};
    request[0] = static_cast<uint8_t>(count);
    request[1] = 0;
    w::PutU32LE(request, 2, Address);
    uint16_t n = 0;
    if (!fDevice->Transfer(w::kHdrSectorRead, request, sizeof request, Buffer, BufferSize, &n,
                           w::kTimeoutSectorRead)) {
        return -1;
    }
    // This is the received size, not the count asked for; VerifyEx and ReadMemory therefore limit
    // it to what they asked for before they use the bytes.
    return n;
}

// Writes one block and returns the number of bytes the station confirms, which may be less than
// Count or even 0. Writeable() is not tested here; Download does that before the call. Data must
// hold the smaller of Count and kStationBlockMax bytes.
int32_t TSector::WriteSectorData(const uint8_t* Data, uint32_t Address, uint32_t Count) {
    if (fDevice == nullptr || Data == nullptr) {
        return -1;
    }
    const uint32_t count = std::min<uint32_t>(Count, w::kStationBlockMax);
    // The request has a fixed size whatever the count is; the zero initialisation makes unused
    // data bytes go out as 0.
    uint8_t request[w::kWriteRequestSize] = {};
    request[0] = static_cast<uint8_t>(count);
    request[1] = 0;
    w::PutU32LE(request, 2, Address);
    std::memcpy(request + 6, Data, count);
    uint8_t reply[w::kWriteReplySize] = {};
    uint16_t n = 0;
    if (!fDevice->Transfer(w::kHdrSectorWrite, request, sizeof request, reply, sizeof reply, &n,
                           w::kTimeoutSectorWrite)) {
        return -1;
    }
    // A reply without its count byte, or one that claims more than was sent, is a failed write:
    // advancing past data that was never written would report a failure as success.
    if (n < w::kWriteReplySize || reply[1] > count) {
        return -1;
    }
    return reply[1];
}

bool TSector::Erase(std::string& Error) {
    if (!Eraseable()) {
        Error = WithNumber("Der Sektor ", Number(), " kann nicht gelöscht werden");
        return false;
    }
    uint8_t reply = 0;
    uint16_t n = 0;
    // The station confirms an erase by sending the sector's index back; a different byte or a
    // missing one is handled as a failed erase. After the confirmation the result is that of
    // Update().
    if (fDevice != nullptr &&
        fDevice->Transfer(w::kHdrSectorErase, &fIndex, 1, &reply, 1, &n, w::kTimeoutSectorErase) && n == 1 &&
        reply == fIndex) {
        return Update();
    }
    Error = WithNumber("Fehler beim Löschen des Sektors ", Number());
    return false;
}

bool TDevice::FinishProgram(std::string& Error) {
    uint8_t status = 0;
    uint16_t n = 0;
    if (Transfer(w::kHdrFinish, nullptr, 0, &status, 1, &n, w::kTimeoutFinish) && n == 1) {
        return status == w::kStatusOk;
    }
    Error = "Fehler beim Übertragen der Finalisierungssequenz";
    return false;
}

// Uses the same GetFlashStart() and GetTotalSize() values that Download and VerifyEx walk over.
// The callers here give either a file name or a container and leave the other one empty or null.
TFlashImage TDevice::BuildFirmware(const std::string& FileName,
                                   const containers::TStringContainer* FirmwareContainer,
                                   std::string& Error) {
    return BuildFirmwareEx(GetFlashStart(), 0, GetTotalSize(), FileName, FirmwareContainer, Error);
}

bool TDevice::DownloadEx(std::span<const uint8_t> Buffer, std::string& Error) {
    return Download(Buffer, true, Error);
}

// Writes the blocks as DownloadEx does but does not send the finish command; a caller that needs
// it has to call FinishProgram afterwards.
bool TDevice::WriteImage(std::span<const uint8_t> Buffer, std::string& Error) {
    return Download(Buffer, false, Error);
}

// Byte i of Buffer belongs at flash address base + i. The loop skips 0xFF bytes, finds the sector
// of the next block, erases it if needed and writes as much as the station takes. Failures leave
// the loop with break rather than return, so that StopProgress and Update run on those paths too.
// A Buffer with null data writes nothing, sends no finish command and returns true.
bool TDevice::Download(std::span<const uint8_t> Buffer, bool Finish, std::string& Error) {
    bool result = true;
    const uint32_t base = GetFlashStart();
    const uint32_t total = GetTotalSize();
    StartProgress(static_cast<int32_t>(total));
    if (Buffer.data() != nullptr) {
        for (auto& sector : fItems) {
            // Marks the sectors that still hold data. The erase itself waits until the first block
            // falls into a sector, so sectors the image does not touch keep their contents.
            sector->fEraseFlag = !sector->Erased();
        }
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(total, Buffer.size()));
        uint32_t position = 0;
        bool havePrevious = false;
        uint32_t previousStart = 0;
        while (position < total && result) {
            position = NextBlockStart(Buffer, total, position);
            SetProgress(static_cast<int32_t>(position));
            if (position >= total) {
                // Nothing but erased bytes is left, which is the normal end of a complete
                // download.
                break;
            }
            const uint32_t address = base + position;
            TSector* sector = FindSector(address);
            // The sector is needed for the message, so a null sector passes this test and is
            // handled by the next one.
            if (sector != nullptr && RepeatsPreviousBlock(havePrevious, previousStart, position)) {
                Error = WithNumber("Fehler beim Schreiben auf Sektor ", sector->Number(), " (Adresse=0x") +
                        detail::Hex(address, 8) + ")\r" + Error;
                result = false;
                break;
            }
            if (sector == nullptr) {
                Error = "Die Adresse 0x" + detail::Hex(address, 8) +
                        " liegt in keinem Sektor und kann nicht beschrieben werden";
                result = false;
                break;
            }
            if (!sector->Writeable()) {
                Error = WithNumber("Der Sektor ", sector->Number(), " kann nicht beschrieben werden");
                result = false;
                break;
            }
            if (sector->fEraseFlag && sector->Eraseable()) {
                if (sector->Erase(Error)) {
                    // Without clearing the flag the next block in this sector would erase it
                    // again, together with the blocks just written.
                    sector->fEraseFlag = false;
                } else {
                    result = false;
                    break;
                }
            }
            // Up to the end of the sector, and never beyond the image's bytes.
            const uint64_t toSectorEnd = static_cast<uint64_t>(sector->Adress()) + sector->Size() - address;
            // With a sector at 0x8000 of size 0x1000 and address 0x8FF0, 16 bytes are left in the
            // sector, even if the image goes on. limit - position cannot wrap, because
            // NextBlockStart returned a start below limit. WriteSectorData cuts the value down to
            // one block.
            const uint32_t remaining =
                static_cast<uint32_t>(std::min<uint64_t>(toSectorEnd, limit - position));
            const int32_t written = sector->WriteSectorData(Buffer.data() + position, address, remaining);
            if (written > 0) {
                havePrevious = true;
                previousStart = position;
                // The step is what the station confirmed, not what was offered. If 6 bytes went
                // out from 8, position becomes 14; unless bytes from there on are 0xFF, the next
                // block starts at 12 and sends two bytes again.
                position += static_cast<uint32_t>(written);
            } else {
                Error = WithNumber("Fehler beim Schreiben auf Sektor ", sector->Number(), " (Adresse=0x") +
                        detail::Hex(address, 8) + ")\r" + Error;
                result = false;
            }
        }
        // The finish command goes out after the last block has been written; a failed or partial
        // download does not reach it.
        if (result && Finish) {
            result = FinishProgram(Error);
        }
    }
    StopProgress();
    Update(false);
    return result;
}

// Shared by VerifyEx and ReadMemory, so that a stop leaves the same check state and text in both.
// TDevice::Erase tests StopRequested() itself, because it does not touch fLastMemoryCheck.
bool TDevice::StoppedHere(std::string& Error) {
    if (!StopRequested()) {
        return false;
    }
    fLastMemoryCheck = TMemoryCheck::Stopped;
    Error = "Abgebrochen";
    return true;
}

// Walks the image in the same blocks as Download and compares instead of writing. Error gets the
// text and fLastMemoryCheck the kind of failure. Stretches of 0xFF are not read, so flash contents
// there have no influence on the result. A Buffer with null data returns true.
bool TDevice::VerifyEx(std::span<const uint8_t> Buffer, std::string& Error) {
    fLastMemoryCheck = TMemoryCheck::Ok;
    bool result = true;
    const uint32_t base = GetFlashStart();
    const uint32_t total = GetTotalSize();
    StartProgress(static_cast<int32_t>(total));
    if (Buffer.data() != nullptr) {
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(total, Buffer.size()));
        uint32_t position = 0;
        bool havePrevious = false;
        uint32_t previousStart = 0;
        uint8_t received[wire::kReportSize];
        while (position < total && result) {
            position = NextBlockStart(Buffer, total, position);
            SetProgress(static_cast<int32_t>(position));
            if (position >= total) {
                break;
            }
            // Tested after the end of the image, so a stop request that comes when the last block
            // is done does not turn a finished verify into a stopped one.
            if (StoppedHere(Error)) {
                result = false;
                break;
            }
            const uint32_t address = base + position;
            TSector* sector = FindSector(address);
            if (sector != nullptr && RepeatsPreviousBlock(havePrevious, previousStart, position)) {
                fLastMemoryCheck = TMemoryCheck::ReadFailed;
                Error = WithNumber("Fehler beim Lesen aus Sektor ", sector->Number(), " (Adresse=0x") +
                        detail::Hex(address, 8) + ")\r" + Error;
                result = false;
                break;
            }
            if (sector == nullptr) {
                fLastMemoryCheck = TMemoryCheck::UnknownSector;
                Error = "Ein unbekannter Sektor kann nicht gelesen werden";
                result = false;
                break;
            }
            if (!sector->Readable()) {
                fLastMemoryCheck = TMemoryCheck::Unreadable;
                Error = WithNumber("Der Sektor ", sector->Number(), " kann nicht gelesen werden");
                result = false;
                break;
            }
            const uint64_t toSectorEnd = static_cast<uint64_t>(sector->Adress()) + sector->Size() - address;
            // Three limits apply: the end of the sector, the end of the image and the largest
            // block the station reads. The middle one keeps Buffer[position + i] inside the image.
            const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(
                {toSectorEnd, limit - position, static_cast<uint64_t>(w::kStationBlockMax)}));
            const int32_t got = sector->ReadSectorData(received, sizeof received, address, asked);
            if (got > 0) {
                // Only bytes that were asked for, that were received and that the image holds.
                const uint32_t compare = std::min<uint32_t>(
                    {static_cast<uint32_t>(got), asked, static_cast<uint32_t>(sizeof received)});
                for (uint32_t i = 0; i < compare; ++i) {
                    const uint8_t expected = Buffer[position + i];
                    // 0xFF in the image means that nothing was specified there, so whatever the
                    // flash holds is accepted. Such bytes also occur inside a block and, through
                    // rounding, up to three of them before its first real byte. The first real
                    // difference ends the verify with its exact address.
                    if (expected != 0xFF && expected != received[i]) {
                        fLastMemoryCheck = TMemoryCheck::Differs;
                        Error = WithNumber("Unterschiedliche Daten in Sektor ", sector->Number(),
                                           " (Adresse=0x") +
                                detail::Hex(address + i, 8) + ", Erwartet=0x" + detail::Hex(expected, 2) +
                                ", Gelesen=0x" + detail::Hex(received[i], 2) + ")";
                        result = false;
                        break;
                    }
                }
                if (result) {
                    havePrevious = true;
                    previousStart = position;
                    // Moves on by the bytes compared; the rounding in NextBlockStart may compare a
                    // few of them again.
                    position += compare;
                }
            } else {
                fLastMemoryCheck = TMemoryCheck::ReadFailed;
                Error = WithNumber("Fehler beim Lesen aus Sektor ", sector->Number(), " (Adresse=0x") +
                        detail::Hex(address, 8) + ")\r" + Error;
                result = false;
            }
        }
    }
    StopProgress();
    return result;
}

// Collects the bytes from Address up to Address + Count in Data. On failure Data keeps what was
// read before it, so the return value has to be checked. Count 0 gives an empty Data and true
// without a read.
bool TDevice::ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t>& Data, std::string& Error) {
    fLastMemoryCheck = TMemoryCheck::Ok;
    Data.clear();
    // In 64 bits 0xFFFFFFF0 + 0x20 does not wrap to 0x10; the loop instead reaches a position
    // beyond 32 bits and ends there.
    const uint64_t end = uint64_t{Address} + Count;
    // The progress value is a signed 32-bit number, so a larger Count is capped.
    StartProgress(static_cast<int32_t>(std::min<uint32_t>(Count, INT32_MAX)));
    bool result = true;
    // The blocks start on the 4-byte grid like those of the verify; bytes before Address are dropped.
    uint64_t position = Address & ~3u;
    bool havePrevious = false;
    uint64_t previousStart = 0;
    // Address 0x1006 with Count 4 starts reading at 0x1004 and asks for 6 bytes; the first two are
    // dropped and 0x1006..0x1009 are kept. Throughout the loop Data.size() equals have - Address,
    // and position is not above have.
    uint64_t have = Address; // the next byte the caller still needs
    uint8_t received[wire::kReportSize];
    while (have < end && result) {
        if (StoppedHere(Error)) {
            result = false;
            break;
        }
        const uint32_t address = static_cast<uint32_t>(position);
        // The range test comes before the lookup, because the 32-bit address has lost the upper
        // bits of a position past the end of the address space.
        TSector* sector = position <= UINT32_MAX ? FindSector(address) : nullptr;
        // A read of fewer than 4 bytes from a grid start is rounded back to the same start;
        // without this test the loop would ask for the same block for ever.
        if (sector != nullptr && havePrevious && position <= previousStart) {
            fLastMemoryCheck = TMemoryCheck::ReadFailed;
            Error = WithNumber("Fehler beim Lesen aus Sektor ", sector->Number(), " (Adresse=0x") +
                    detail::Hex(address, 8) + ")\r" + Error;
            result = false;
            break;
        }
        if (sector == nullptr) {
            fLastMemoryCheck = TMemoryCheck::UnknownSector;
            Error = "Ein unbekannter Sektor kann nicht gelesen werden";
            result = false;
            break;
        }
        if (!sector->Readable()) {
            fLastMemoryCheck = TMemoryCheck::Unreadable;
            Error = WithNumber("Der Sektor ", sector->Number(), " kann nicht gelesen werden");
            result = false;
            break;
        }
        const uint64_t toSectorEnd = uint64_t{sector->Adress()} + sector->Size() - address;
        const uint32_t asked = static_cast<uint32_t>(
            std::min<uint64_t>({toSectorEnd, end - position, static_cast<uint64_t>(w::kStationBlockMax)}));
        const int32_t got = sector->ReadSectorData(received, sizeof received, address, asked);
        if (got <= 0) {
            fLastMemoryCheck = TMemoryCheck::ReadFailed;
            Error = WithNumber("Fehler beim Lesen aus Sektor ", sector->Number(), " (Adresse=0x") +
                    detail::Hex(address, 8) + ")\r" + Error;
            result = false;
            break;
        }
        // Only what was asked for and received, and only bytes not taken yet (the block starts on the
        // grid, so it may begin before Address or re-read the tail of the previous block).
        const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(got), asked);
        for (uint32_t i = 0; i < taken; ++i) {
            // Because have moves up by one with each byte taken, an address enters Data once and
            // in rising order, however the blocks overlap.
            if (position + i == have) {
                Data.push_back(received[i]);
                ++have;
            }
        }
        havePrevious = true;
        previousStart = position;
        // Six bytes read at 0x1000 move position to 0x1004 while have is 0x1006. The next block
        // reads 0x1004 and 0x1005 again and drops them.
        position = (position + taken) & ~uint64_t{3};
        SetProgress(static_cast<int32_t>(Data.size()));
    }
    StopProgress();
    return result;
}

bool TDevice::DownloadFile(const std::string& FileName, std::string& Error) {
    // The image is a local that outlives the DownloadEx call below, which works on its bytes. If
    // building fails, no sector is erased or written.
    TFlashImage image = BuildFirmware(FileName, nullptr, Error);
    if (!image) {
        return false;
    }
    return DownloadEx(image.Bytes(), Error);
}

bool TDevice::DownloadContainer(const containers::TStringContainer* StringContainer, std::string& Error) {
    // The empty file name goes with the container here; DownloadFile passes a null container
    // instead.
    TFlashImage image = BuildFirmware(std::string(), StringContainer, Error);
    if (!image) {
        return false;
    }
    return DownloadEx(image.Bytes(), Error);
}

bool TDevice::VerifyFile(const std::string& FileName, std::string& Error) {
    TFlashImage image = BuildFirmware(FileName, nullptr, Error);
    if (!image) {
        return false;
    }
    return VerifyEx(image.Bytes(), Error);
}

bool TDevice::VerifyContainer(const containers::TStringContainer* StringContainer, std::string& Error) {
    TFlashImage image = BuildFirmware(std::string(), StringContainer, Error);
    if (!image) {
        return false;
    }
    return VerifyEx(image.Bytes(), Error);
}

// Erases the flash sectors that can be erased and are not erased yet, and ends at the first
// failure. A stop request is noticed between two sectors, so those already done stay erased.
bool TDevice::Erase(std::string& Error) {
    StartProgress(static_cast<int32_t>(fItems.size()));
    Error.clear();
    bool result = true;
    for (size_t i = 0; i < fItems.size() && result; ++i) {
        if (StopRequested()) {
            Error = "Abgebrochen";
            result = false;
            break;
        }
        SetProgress(static_cast<int32_t>(i + 1));
        TSector& sector = *fItems[i];
        // Sectors for which IsFlash() is false are left alone even if they could be erased.
        if (sector.Eraseable() && !sector.Erased() && sector.IsFlash()) {
            result = sector.Erase(Error);
        }
    }
    StopProgress();
    // Also runs after a failure or a stop, when some sectors may already have changed.
    Update(true);
    return result;
}

bool TDevice::Start(std::string& Error) {
    uint8_t status = 0;
    uint16_t n = 0;
    if (Transfer(w::kHdrStart, nullptr, 0, &status, 1, &n, w::kTimeoutStart) && n == 1) {
        if (status == w::kStatusOk) {
            // Once the station has accepted the start, the mode known so far no longer holds. A
            // refused start leaves it as it was.
            SetMode(dmUnknown);
            return true;
        }
        Error = "Die Applikation ist nicht gültig!";
        return false;
    }
    Error = "Fehler beim Übertragen der Startsequenz";
    return false;
}

// The payload byte decides whether the station is also asked to clear its firmware mark:
// kClearMarker for yes, 0 for a plain reset. As in Start, the error text tells a station that
// answered with another status from one that did not answer properly.
bool TDevice::Reset(bool ClearFirmwareValid, std::string& Error) {
    const uint8_t payload = ClearFirmwareValid ? w::kClearMarker : 0;
    uint8_t status = 0;
    uint16_t n = 0;
    if (Transfer(w::kHdrReset, &payload, 1, &status, 1, &n, w::kTimeoutReset) && n == 1) {
        if (status == w::kStatusOk) {
            SetMode(dmUnknown);
            return true;
        }
        Error = "Unbekannter Fehler (Valid!=1)!";
        return false;
    }
    Error = "Fehler beim Übertragen der Resetsequenz";
    return false;
}

} // namespace tandrel::device
