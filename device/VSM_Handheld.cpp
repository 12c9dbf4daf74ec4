// Handheld commands inside the radio envelope: bootloader, address and version commands, and the
// test commands.
#include <algorithm>
#include <cstring>

#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace w = wire;

// Cuts the sector into kHandheldPagesPerSector consecutive pages and stores the XOR and the sum of
// page i at index i of X and S. No length is passed: SectorData must hold that many full pages,
// and the page count must not exceed the 16 entries of the arrays.
void CalcPageChecksums(const uint8_t* SectorData, uint8_t (&X)[16], uint8_t (&S)[16]) {
    for (size_t i = 0; i < w::kHandheldPagesPerSector; ++i) {
        std::span<const uint8_t> page(SectorData + i * w::kHandheldPageSize, w::kHandheldPageSize);
        X[i] = w::PageXor(page);
        S[i] = w::PageSum(page);
    }
}

// A command whose reply must carry at least PayloadSize bytes equal to the payload.
bool TDevice::WirelessEcho(uint16_t NetworkAddress, uint8_t Header, const uint8_t* Payload,
                           uint16_t PayloadSize) {
    uint8_t reply[2] = {};
    uint16_t n = 0;
    // The whole payload has to come back, so the two reply bytes limit its size. A longer one is
    // refused here, before RadioExchange is given PayloadSize as the capacity of reply.
    if (PayloadSize > sizeof reply) {
        return NoExchange(false);
    }
    return RadioExchange(NetworkAddress, Header, Payload, PayloadSize, reply, PayloadSize, &n,
                         w::kTimeoutHandheld, std::span<const uint8_t>(Payload, PayloadSize)) &&
           n >= PayloadSize && std::memcmp(reply, Payload, PayloadSize) == 0;
}

// A command with a reply of at least ReplySize bytes received into Reply.
bool TDevice::WirelessQuery(uint16_t NetworkAddress, uint8_t Header, const void* Payload,
                            uint16_t PayloadSize, void* Reply, uint16_t ReplySize, uint16_t& Received,
                            uint32_t TimeOut, std::span<const uint8_t> ReplyEcho) {
    Received = 0;
    // The received count is looked at once the exchange has succeeded; an answer shorter than
    // ReplySize turns success into false. Callers can therefore read ReplySize bytes of Reply
    // without checking the count again.
    return RadioExchange(NetworkAddress, Header, Payload, PayloadSize, Reply, ReplySize, &Received, TimeOut,
                         ReplyEcho) &&
           Received >= ReplySize;
}

bool TDevice::TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
    uint8_t reply[2] = {};
    uint16_t n = 0;
    if (!WirelessQuery(NetworkAddress, w::kTDL_ReadMACAddr, nullptr, 0, reply, sizeof reply, n,
                       w::kTimeoutMACAddr)) {
        return false;
    }
    MACAddr = w::GetU16LE(reply, 0);
    return true;
}

// Succeeds when the handheld sends the same two bytes back. WirelessEcho compares alike but waits
// with kTimeoutHandheld, while the two address commands use kTimeoutMACAddr.
bool TDevice::TDL_WriteMACAddr(uint16_t NetworkAddress, uint16_t MACAddr) {
    uint8_t payload[2];
    w::PutU16LE(payload, 0, MACAddr);
    uint8_t reply[2] = {};
    uint16_t n = 0;
    return RadioExchange(NetworkAddress, w::kTDL_WriteMACAddr, payload, 2, reply, 2, &n, w::kTimeoutMACAddr,
                         payload) &&
           n >= 2 && std::memcmp(reply, payload, 2) == 0;
}

// The reply goes straight into the packed record, whose layout is the wire layout, so there is no
// parsing step. FlashInfo may be partly overwritten when false is returned. The Valid byte is left
// for the caller to check.
bool TDevice::TDLBL_GetInfo(uint16_t NetworkAddress, TFlashInfo& FlashInfo) {
    uint16_t n = 0;
    return WirelessQuery(NetworkAddress, w::kTDLBL_GetInfo, nullptr, 0, &FlashInfo, sizeof FlashInfo, n,
                         w::kTimeoutGetInfo);
}

bool TDevice::TDL_TestVersion(uint16_t NetworkAddress, TTestVersion& TestVersion) {
    uint16_t n = 0;
    return WirelessQuery(NetworkAddress, w::kTDL_TestVersion, nullptr, 0, &TestVersion, sizeof TestVersion, n,
                         w::kTimeoutHandheld);
}

bool TDevice::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    uint8_t payload[4];
    w::PutU32LE(payload, 0, Adress);
    uint8_t reply[4] = {};
    uint16_t n = 0;
    // The address sent has to return in the first four reply bytes, so an answer about another
    // sector does not count as success.
    return WirelessQuery(NetworkAddress, w::kTDLBL_EraseSector, payload, 4, reply, 4, n, w::kTimeoutHandheld,
                         payload) &&
           w::GetU32LE(reply, 0) == Adress;
}

// True means that the handheld answered for this address, not that the sector matches; the verdict
// is in ErrorPage. Read ErrorPage after true only, because it is preset to kVerifyAllPagesGood and
// keeps that value when the exchange fails.
bool TDevice::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                                 uint8_t& ErrorPage) {
    ErrorPage = w::kVerifyAllPagesGood;
    if (SectorData == nullptr) {
        return NoExchange(false);
    }
    uint8_t x[16];
    uint8_t s[16];
    CalcPageChecksums(SectorData, x, s);
    // The 36 bytes are the address at 0..3, the 16 page XORs at 4..19 and the 16 page sums at
    // 20..35. The sector data itself is not sent.
    uint8_t request[36];
    w::PutU32LE(request, 0, Adress);
    std::memcpy(request + 4, x, 16);
    std::memcpy(request + 20, s, 16);
    uint8_t reply[5] = {};
    uint16_t n = 0;
    if (!WirelessQuery(NetworkAddress, w::kTDLBL_VerifySector, request, sizeof request, reply, sizeof reply,
                       n, w::kTimeoutHandheld, std::span<const uint8_t>(request, 4)) ||
        w::GetU32LE(reply, 0) != Adress) {
        return false;
    }
    ErrorPage = reply[4];
    return true;
}

// The return value tells whether the handheld replied for this address, Empty whether the fifth
// reply byte was 1. Other byte values read as not empty.
bool TDevice::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    Empty = false;
    uint8_t payload[4];
    w::PutU32LE(payload, 0, Adress);
    uint8_t reply[5] = {};
    uint16_t n = 0;
    if (!WirelessQuery(NetworkAddress, w::kTDLBL_SectorEmpty, payload, 4, reply, sizeof reply, n,
                       w::kTimeoutHandheld, payload) ||
        w::GetU32LE(reply, 0) != Adress) {
        return false;
    }
    Empty = reply[4] == 1;
    return true;
}

// Sends one piece and returns how many bytes it held, or -1. The piece can be smaller than
// DataSize, so a caller with more data has to advance Adress and DataPointer by the result and
// call again.
int TDevice::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                           uint16_t DataSize, bool Verify) {
    uint32_t count = std::min<uint32_t>(DataSize, w::kPutDataMaxPiece);
    // A piece stays inside one page. When Adress lies 10 bytes before a page end, toBoundary is 10
    // and a DataSize of 50 is cut to at most 10.
    const uint32_t toBoundary = w::kHandheldPageSize - (Adress % w::kHandheldPageSize);
    count = std::min(count, toBoundary);
    if (count == 0 || DataPointer == nullptr) {
        return NoExchange(-1);
    }
    // Layout: four address bytes, count, mode, then the data from offset 6. kPutDataMaxPiece must
    // leave these six bytes free in kMaxRadioPayload and fit the one-byte count.
    uint8_t request[w::kMaxRadioPayload];
    w::PutU32LE(request, 0, Adress);
    request[4] = static_cast<uint8_t>(count);
    request[5] = Verify ? w::kPutDataModeVerify : w::kPutDataModePlain;
    std::memcpy(request + 6, DataPointer, count);
    const uint16_t requestSize = static_cast<uint16_t>(count + 6);

    // No reply bytes are taken in this mode, so the returned count says that the transfer
    // succeeded, not that the data was compared.
    if (!Verify) {
        return TransferWireless(NetworkAddress, w::kTDLBL_PutData, request, requestSize, nullptr, 0, nullptr,
                                w::kTimeoutHandheld)
                   ? static_cast<int>(count)
                   : -1;
    }
    uint8_t reply[w::kMaxRadioPayload];
    uint16_t n = 0;
    // The echo begins with address, count and mode as sent.
    if (!RadioExchange(NetworkAddress, w::kTDLBL_PutData, request, requestSize, reply, sizeof reply, &n,
                       w::kTimeoutHandheld, std::span<const uint8_t>(request, 6))) {
        return -1;
    }
    // Lengths come before contents, since reply starts uninitialised: n < 6 guards the header
    // fields and n != count + 6 guards the memcmp. With count 10 exactly 16 bytes must come back.
    if (n < 6 || w::GetU32LE(reply, 0) != Adress || reply[5] != w::kPutDataModeVerify || reply[4] != count ||
        n != count + 6 || std::memcmp(reply + 6, DataPointer, count) != 0) {
        return -1;
    }
    return static_cast<int>(count);
}

int TDevice::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                           uint16_t DataSize) {
    const uint32_t count = std::min<uint32_t>(DataSize, w::kGetDataMaxPiece);
    // A null DataPointer is accepted for DataSize 0; the request then still goes out with count 0.
    if (count > 0 && DataPointer == nullptr) {
        return NoExchange(-1);
    }
    uint8_t request[5];
    w::PutU32LE(request, 0, Adress);
    request[4] = static_cast<uint8_t>(count);
    uint8_t reply[w::kMaxRadioPayload];
    uint16_t n = 0;
    // The reply length follows the count asked for, even when fewer bytes in it are valid: asking
    // for 8 requires n to be 13, and a reply[4] of 5 then yields 5 bytes.
    if (!TransferWireless(NetworkAddress, w::kTDLBL_GetData, request, sizeof request, reply, sizeof reply, &n,
                          w::kTimeoutHandheld) ||
        n != count + 5) {
        return -1;
    }
    // The cap keeps the copy inside DataPointer if the handheld reports more bytes than were asked
    // for.
    const uint32_t got = std::min<uint32_t>(reply[4], count);
    if (got > 0) {
        std::memcpy(DataPointer, reply + 5, got);
    }
    return static_cast<int>(got);
}

bool TDevice::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return WirelessEcho(NetworkAddress, w::kTDLBL_LockUI, &LockTime, 1);
}

// Success is an empty reply. A buffer is passed all the same, so that reply data shows up in n and
// makes the result false.
bool TDevice::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    const uint8_t payload = ResetEEProm ? w::kEEPromResetMarker : 0;
    uint8_t reply[w::kEnvelopeBuffer];
    uint16_t n = 0;
    return TransferWireless(NetworkAddress, w::kTDLBL_ResetCPU, &payload, 1, reply, sizeof reply, &n,
                            w::kTimeoutHandheld) &&
           n == 0;
}

// ---- Test commands ------------------------------------------------------------------------------

bool TDevice::TDL_TestMode(uint16_t NetworkAddress, bool EnableTestMode, uint8_t DisplayMask) {
    // The flag goes out as exactly 1 or 0 because WirelessEcho compares the reply byte for byte
    // with this payload.
    const uint8_t payload[2] = {static_cast<uint8_t>(EnableTestMode ? 1 : 0), DisplayMask};
    return WirelessEcho(NetworkAddress, w::kTDL_TestMode, payload, 2);
}

bool TDevice::TDL_TestSymbol(uint16_t NetworkAddress, uint8_t SymbolIndex, bool SymbolState) {
    const uint8_t payload[2] = {SymbolIndex, static_cast<uint8_t>(SymbolState ? 1 : 0)};
    return WirelessEcho(NetworkAddress, w::kTDL_TestSymbol, payload, 2);
}

bool TDevice::TDL_TestSymbols(uint16_t NetworkAddress, uint8_t GroupIndex, uint8_t GroupState) {
    const uint8_t payload[2] = {GroupIndex, GroupState};
    return WirelessEcho(NetworkAddress, w::kTDL_TestSymbols, payload, 2);
}

bool TDevice::TDL_TestBrightnessContrast(uint16_t NetworkAddress, uint8_t Brightness, uint8_t Contrast) {
    const uint8_t payload[2] = {Brightness, Contrast};
    return WirelessEcho(NetworkAddress, w::kTDL_TestBrightnessContrast, payload, 2);
}

int TDevice::TDL_TestReadEEProm(uint16_t NetworkAddress, uint16_t Offset, uint8_t* ReadData,
                                uint16_t ReadBufferSize) {
    const uint32_t wanted = std::min<uint32_t>(ReadBufferSize, w::kEEPromBlock);
    if (wanted > 0 && ReadData == nullptr) {
        return NoExchange(-1);
    }
    uint8_t request[2];
    w::PutU16LE(request, 0, Offset);
    uint8_t reply[2 + w::kEEPromBlock];
    uint16_t n = 0;
    // The reply must hold the offset and a full kEEPromBlock even if the caller wants less: with
    // ReadBufferSize 3 a whole block arrives, 3 bytes are copied and 3 is returned. Longer reads
    // need further calls with a higher Offset.
    if (!WirelessQuery(NetworkAddress, w::kTDL_TestReadEEProm, request, 2, reply, sizeof reply, n,
                       w::kTimeoutHandheld, request) ||
        w::GetU16LE(reply, 0) != Offset) {
        return -1;
    }
    if (wanted > 0) {
        std::memcpy(ReadData, reply + 2, wanted);
    }
    return static_cast<int>(wanted);
}

int TDevice::TDL_TestWriteEEProm(uint16_t NetworkAddress, uint16_t Offset, const uint8_t* WriteData,
                                 uint16_t WriteBufferSize) {
    const uint32_t count = std::min<uint32_t>(WriteBufferSize, w::kEEPromBlock);
    if (count > 0 && WriteData == nullptr) {
        return NoExchange(-1);
    }
    uint8_t request[2 + w::kEEPromBlock];
    w::PutU16LE(request, 0, Offset);
    if (count > 0) {
        std::memcpy(request + 2, WriteData, count);
    }
    uint8_t reply[2 + w::kEEPromBlock];
    uint16_t n = 0;
    // The handheld has to repeat offset and data: with count 4 the reply must be 6 bytes long and
    // equal to the request. The length test comes first so that memcmp reads received bytes.
    if (!RadioExchange(NetworkAddress, w::kTDL_TestWriteEEProm, request, static_cast<uint16_t>(count + 2),
                       reply, sizeof reply, &n, w::kTimeoutHandheld, std::span<const uint8_t>(request, 2)) ||
        n != count + 2 || std::memcmp(reply, request, count + 2) != 0) {
        return -1;
    }
    return static_cast<int>(count);
}

bool TDevice::TDL_TestState(uint16_t NetworkAddress, TTestState& TestState) {
    uint16_t n = 0;
    return WirelessQuery(NetworkAddress, w::kTDL_TestState, nullptr, 0, &TestState, sizeof TestState, n,
                         w::kTimeoutHandheld);
}

} // namespace tandrel::device
