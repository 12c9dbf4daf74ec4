// Wire constants of the station link, shared by the host (TDevice) and the station/handheld
// simulator. Header-only, no dependencies beyond the standard library.
//
// Report frame (both directions, as the device layer composes and reads it, i.e. behind the HID
// report-ID byte): byte 0 length (= data size + 2), byte 1 header, then up to 62 data bytes.
// Multi-byte numbers are little-endian unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandrel::device::wire {

// ---- Report frame -------------------------------------------------------------------------------
inline constexpr size_t kReportSize = 64;      // frame bytes in one report (length + header + data)
inline constexpr size_t kFrameOverhead = 2;    // length byte and header byte
inline constexpr size_t kMaxReportData = 62;   // data bytes one report carries
inline constexpr uint8_t kInputEndpoint = 1;   // endpoint address of the station's input reports
inline constexpr uint8_t kOutputEndpoint = 1;  // endpoint address for output reports
inline constexpr size_t kEnvelopeBuffer = 86;  // host buffer of each radio envelope part
inline constexpr size_t kMaxRadioPayload = 59; // handheld payload per direction (62 - 3)

// ---- Station report headers ---------------------------------------------------------------------
inline constexpr uint8_t kHdrDeviceInfo = 0x01;
inline constexpr uint8_t kHdrReset = 0x02;
inline constexpr uint8_t kHdrRadioRequest = 0x03;
inline constexpr uint8_t kHdrRadioAck = 0x04;
inline constexpr uint8_t kHdrRadioReply = 0x05;
inline constexpr uint8_t kHdrRadioConfirm = 0x06;
inline constexpr uint8_t kHdrReadSerialNumber = 0x10;
inline constexpr uint8_t kHdrWriteSerialNumber = 0x11;
inline constexpr uint8_t kHdrReadSettings = 0x12;
inline constexpr uint8_t kHdrWriteSettings = 0x13;
inline constexpr uint8_t kHdrReadSecurity = 0x14;
inline constexpr uint8_t kHdrWriteSecurity = 0x15;
inline constexpr uint8_t kHdrReadDCCSettings = 0x16;
inline constexpr uint8_t kHdrWriteDCCSettings = 0x17;
inline constexpr uint8_t kHdrWirelessModuleVersion = 0x20;
inline constexpr uint8_t kHdrXBus = 0x41;
inline constexpr uint8_t kHdrSetAutoInformFlags = 0x50;
inline constexpr uint8_t kHdrGetAutoInformFlags = 0x51;
inline constexpr uint8_t kHdrRMBusGetData = 0x81;
inline constexpr uint8_t kHdrRMBusProgramModule = 0x82;
inline constexpr uint8_t kHdrSystemStateReply = 0x84;
inline constexpr uint8_t kHdrSystemStateRequest = 0x85;
inline constexpr uint8_t kHdrNetworkChildrenReply = 0x86;
inline constexpr uint8_t kHdrNetworkChildrenRequest = 0x87;
inline constexpr uint8_t kHdrRailComReply = 0x88;
inline constexpr uint8_t kHdrRailComRequest = 0x89;
inline constexpr uint8_t kHdrSectorInfo = 0xF8;
inline constexpr uint8_t kHdrSectorErase = 0xF9;
inline constexpr uint8_t kHdrSectorRead = 0xFA;
inline constexpr uint8_t kHdrSectorWrite = 0xFB;
inline constexpr uint8_t kHdrStart = 0xFC;
inline constexpr uint8_t kHdrFinish = 0xFD;

// ---- Radio envelope -----------------------------------------------------------------------------
// Request (host, header 3): address(2) handheld-header(1) payload(0..59).
// Acknowledgement (station, header 4): exactly 4 data bytes: address(2) header(1) status(1).
// Data confirmation (station, header 6): byte 0 status; further bytes ignored.
// Reply (station, header 5): address(2) header(1) reply data(0..59).
inline constexpr uint8_t kRadioAckAccepted = 1;      // acknowledgement status: request accepted
inline constexpr uint8_t kRadioAckRejected = 0;      // e.g. unknown handheld address
inline constexpr uint8_t kRadioConfirmDelivered = 1; // confirmation status: delivered to the handheld
inline constexpr uint8_t kRadioConfirmFailed = 0;    // radio delivery failed
inline constexpr size_t kRadioAckSize = 4;
inline constexpr size_t kRadioReplyMin = 3;

// Auto-inform flag that switches on the radio data confirmation (header 6 reports).
inline constexpr uint32_t kAutoInformRFDataConfirmation = 512;

// ---- Handheld command headers (inside the radio envelope) ---------------------------------------
inline constexpr uint8_t kTDL_TestMode = 0xE0;
inline constexpr uint8_t kTDL_TestVersion = 0xE1;
inline constexpr uint8_t kTDL_TestSymbol = 0xE2;
inline constexpr uint8_t kTDL_TestSymbols = 0xE3;
inline constexpr uint8_t kTDL_TestReadEEProm = 0xE4;
inline constexpr uint8_t kTDL_TestWriteEEProm = 0xE5;
inline constexpr uint8_t kTDL_TestState = 0xE6;
inline constexpr uint8_t kTDL_TestBrightnessContrast = 0xE7;
inline constexpr uint8_t kTDLBL_GetInfo = 0xF0;
inline constexpr uint8_t kTDLBL_EraseSector = 0xF1;
inline constexpr uint8_t kTDLBL_VerifySector = 0xF2;
inline constexpr uint8_t kTDLBL_SectorEmpty = 0xF3;
inline constexpr uint8_t kTDLBL_PutData = 0xF4;
inline constexpr uint8_t kTDLBL_GetData = 0xF5;
inline constexpr uint8_t kTDLBL_LockUI = 0xF6;
inline constexpr uint8_t kTDLBL_ResetCPU = 0xF7;
inline constexpr uint8_t kTDL_ReadMACAddr = 0xF8;
inline constexpr uint8_t kTDL_WriteMACAddr = 0xF9;

// TDLBL_PutData request: address(4) count(1) mode(1) data(count). Mode 2 asks for the full echo.
inline constexpr uint8_t kPutDataModePlain = 0;
inline constexpr uint8_t kPutDataModeVerify = 2;
inline constexpr size_t kPutDataMaxPiece = 53; // 53 + 6 + 3 = 62, one report
inline constexpr size_t kGetDataMaxPiece = 54; // reply 54 + 5 + 3 = 62
inline constexpr size_t kEEPromBlock = 48;     // test EEPROM read/write block
// The Tandrel's EEPROM: 1024 bytes from offset 0. The handheld does not answer a read or write beyond
// it, so a host refuses such a request instead of waiting out the reply's time-out.
inline constexpr uint32_t kHandheldEEPromSize = 1024;
inline constexpr uint8_t kVerifyAllPagesGood = 255; // TDLBL_VerifySector verdict

// Handheld flash geometry.
inline constexpr uint32_t kHandheldSectorSize = 4096;
inline constexpr uint32_t kHandheldPageSize = 256;
inline constexpr size_t kHandheldPagesPerSector = kHandheldSectorSize / kHandheldPageSize;
inline constexpr uint8_t kPageXorSeed = 0x55; // X[i] = 0x55 ^ page bytes
inline constexpr uint8_t kPageSumSeed = 0xAA; // S[i] = (0xAA + page bytes) mod 256

// The one value that asks for a reset with clearing: the station's reset command (header 2) with
// this payload clears its firmware-valid flag, and TDLBL_ResetCPU with this payload resets the
// handheld's EEPROM as well. Chosen once for host and simulator.
inline constexpr uint8_t kClearMarker = 0xA5;
inline constexpr uint8_t kEEPromResetMarker = kClearMarker;

// Unit of TDLBL_LockUI's LockTime: one unit is one second. The handheld keeps its user interface
// locked for LockTime seconds from the command on (50 before programming, 1 afterwards to release).
inline constexpr uint32_t kLockTimeUnitMs = 1000;

// ---- Station flash programming (bootloader mode) ------------------------------------------------
// Read request (header FA, 6 bytes): count(1) reserved(1)=0 address(4). Reply: the data bytes.
// Write request (header FB, always 62 bytes): count(1) reserved(1)=0 address(4) data(56, tail 0).
// Write reply: 2 bytes: byte 0 not interpreted, byte 1 bytes written.
inline constexpr size_t kStationBlockMax = 54;
inline constexpr size_t kReadRequestSize = 6;
inline constexpr size_t kWriteRequestSize = 62;
inline constexpr size_t kWriteReplySize = 2;
inline constexpr uint8_t kStatusOk = 1;              // status byte of reset, start, finish
inline constexpr uint8_t kMaxFlashSectorIndex = 254; // the host scans flash sectors 1..254 at most

// ---- Device info (header 01) --------------------------------------------------------------------
// Reply: mode(1) firmware-valid(1) bootloader-version(4) firmware-version(4), then two UTF-16LE texts,
// each ended by a zero unit (manufacturer, description). One report: at most 62 data bytes.
inline constexpr size_t kDeviceInfoTextOffset = 10;
inline constexpr size_t kDeviceInfoBuffer = 114;

// ---- Radio module version (header 20): how the 66-byte record travels -----------------------------
// One report carries at most 62 data bytes, so the station answers the request (header 20, no
// payload) with TWO consecutive reports of header 20: the first carries record bytes 0..61 (62 data
// bytes: Version and Name[0..59]), the second record bytes 62..65 (4 data bytes: Name[60..63]). The
// host accepts the record only when the first part has exactly 62 and the second exactly 4 data bytes.
inline constexpr size_t kWirelessModuleVersionPart1 = 62;
inline constexpr size_t kWirelessModuleVersionPart2 = 4;

// ---- Legacy X-Bus frames (header 41) ------------------------------------------------------------
// Frame: header (high nibble group, low nibble n = data count), n data bytes, XOR check byte.
// The station acknowledges every frame with a header-41 report of exactly 2 data bytes 00 00, then
// passes the handheld's answer frame on as a further header-41 report when there is one.
inline constexpr uint8_t kXBusGroupMask = 0xF0;
inline constexpr uint8_t kXBusGroupPLU = 0xD0;
inline constexpr size_t kXBusMaxFrame = 17;
inline constexpr uint8_t kPLU_TestMode = 0x00;      // D2 0x/00: enter (01) / exit (00) test mode
inline constexpr uint8_t kPLU_ResetCPU = 0x09;      // D1 09
inline constexpr uint8_t kPLU_VersionInfo = 0x0B;   // D1 0B
inline constexpr uint8_t kPLU_EnterBootMode = 0xD0; // D1 D0
inline constexpr uint8_t kPLU_InitData = 0xD1;      // D1 D1
inline constexpr uint8_t kPLU_SendData = 0xD2;      // D(1+n) D2 data...
inline constexpr uint8_t kPLU_WriteData = 0xD3;     // D3 D3 segment checksum
inline constexpr uint8_t kPLU_ExitBootMode = 0xD4;  // D1 D4
inline constexpr size_t kPLU_SendDataMax = 14;
inline constexpr size_t kPLU_BlockSize = 128;

// ---- Time-outs (ms, per phase for radio commands) -----------------------------------------------
inline constexpr uint32_t kTimeoutDeviceInfo = 100;
inline constexpr uint32_t kTimeoutSectorInfo = 1000;
inline constexpr uint32_t kTimeoutReset = 500;
inline constexpr uint32_t kTimeoutSectorErase = 5000;
inline constexpr uint32_t kTimeoutSectorRead = 500;
inline constexpr uint32_t kTimeoutSectorWrite = 100;
inline constexpr uint32_t kTimeoutStart = 100;
inline constexpr uint32_t kTimeoutFinish = 2500;
inline constexpr uint32_t kTimeoutConfig = 500;
inline constexpr uint32_t kTimeoutNetworkChildren = 100;
inline constexpr uint32_t kTimeoutXBus = 500;
inline constexpr uint32_t kTimeoutPLUResetPoll = 5000;
inline constexpr uint32_t kTimeoutMACAddr = 5000;
inline constexpr uint32_t kTimeoutGetInfo = 7500;
inline constexpr uint32_t kTimeoutHandheld = 1000;

// ---- Little-endian access on byte spans (bounds-checked by the caller's span) ---------------------
inline uint16_t GetU16LE(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t GetU32LE(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void PutU16LE(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32LE(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
    }
}

// XOR check byte of an X-Bus frame's header and data bytes.
inline uint8_t XBusCheck(std::span<const uint8_t> headerAndData) {
    uint8_t x = 0;
    for (uint8_t c : headerAndData) {
        x ^= c;
    }
    return x;
}

// Page checksums of one handheld page (256 bytes).
inline uint8_t PageXor(std::span<const uint8_t> page) {
    uint8_t x = kPageXorSeed;
    for (uint8_t c : page) {
        x ^= c;
    }
    return x;
}
inline uint8_t PageSum(std::span<const uint8_t> page) {
    uint32_t s = kPageSumSeed;
    for (uint8_t c : page) {
        s += c;
    }
    return static_cast<uint8_t>(s & 0xFF);
}

} // namespace tandrel::device::wire
