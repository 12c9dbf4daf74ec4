// Station configuration commands: auto-inform flags, serial number, EEPROM records, radio module,
// network children, system state, RailCom and RMBus requests. All of them need program mode.
#include <cstring>

#include "device/DeviceInternal.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace w = wire;

// Reads a record that must arrive with exactly RecordSize data bytes.
bool TDevice::ConfigRead(uint8_t RequestHeader, uint8_t ReplyHeader, void* Record, uint16_t RecordSize) {
    // Checked before anything is sent, so a station in bootloader or unknown mode gets no
    // configuration request.
    if (fMode != dmProgram) {
        return false;
    }
    uint16_t n = 0;
    // The exact length test rejects a short record. The transfer gets the caller's buffer itself,
    // so its content counts only when the result is true.
    return TransferEx(RequestHeader, ReplyHeader, nullptr, 0, Record, RecordSize, &n, w::kTimeoutConfig) &&
           n == RecordSize;
}

// Sends a request without awaiting an answer; true once it is queued.
bool TDevice::ConfigWrite(uint8_t Header, const void* Payload, uint16_t PayloadSize) {
    if (fMode != dmProgram) {
        return false;
    }
    // With no reply buffer and a time-out of 0 nothing is read back, so true does not show that
    // the station has applied the data.
    return TransferEx(Header, Header, Payload, PayloadSize, nullptr, 0, nullptr, 0);
}

bool TDevice::VSM_SetAutoInformFlags(uint32_t AutoInformFlags) {
    uint8_t payload[4];
    // Fixes the byte order whatever the host uses: 512 travels as 00 02 00 00.
    w::PutU32LE(payload, 0, AutoInformFlags);
    return ConfigWrite(w::kHdrSetAutoInformFlags, payload, sizeof payload);
}

bool TDevice::VSM_GetAutoInformFlags(uint32_t& AutoInformFlags) {
    // Reading into a local buffer leaves the caller's flags untouched when the read fails.
    uint8_t reply[4] = {};
    if (!ConfigRead(w::kHdrGetAutoInformFlags, w::kHdrGetAutoInformFlags, reply, sizeof reply)) {
        return false;
    }
    AutoInformFlags = w::GetU32LE(reply, 0);
    return true;
}

bool TDevice::VSM_ReadSerialNumber(uint32_t& SerialNumber) {
    uint8_t reply[4] = {};
    if (!ConfigRead(w::kHdrReadSerialNumber, w::kHdrReadSerialNumber, reply, sizeof reply)) {
        return false;
    }
    // Reached only after all four bytes have arrived, so a failed read keeps the caller's old
    // number.
    SerialNumber = w::GetU32LE(reply, 0);
    return true;
}

bool TDevice::VSM_WriteSerialNumber(uint32_t SerialNumber) {
    uint8_t payload[4];
    w::PutU32LE(payload, 0, SerialNumber);
    return ConfigWrite(w::kHdrWriteSerialNumber, payload, sizeof payload);
}

// The security, settings and DCC records travel as raw struct bytes without field conversion.
// Their layout must therefore match the station's record exactly; a changed size makes the read
// fail its length check.
bool TDevice::VSM_ReadSecurity(TEEPromSecurity& Security) {
    return ConfigRead(w::kHdrReadSecurity, w::kHdrReadSecurity, &Security, sizeof Security);
}

bool TDevice::VSM_WriteSecurity(const TEEPromSecurity& Security) {
    return ConfigWrite(w::kHdrWriteSecurity, &Security, sizeof Security);
}

bool TDevice::VSM_ReadSettings(TEEPromSettings& Settings) {
    return ConfigRead(w::kHdrReadSettings, w::kHdrReadSettings, &Settings, sizeof Settings);
}

bool TDevice::VSM_WriteSettings(const TEEPromSettings& Settings) {
    return ConfigWrite(w::kHdrWriteSettings, &Settings, sizeof Settings);
}

bool TDevice::VSM_ReadDCCSettings(TEEPromDCCSettings& DCCSettings) {
    return ConfigRead(w::kHdrReadDCCSettings, w::kHdrReadDCCSettings, &DCCSettings, sizeof DCCSettings);
}

bool TDevice::VSM_WriteDCCSettings(const TEEPromDCCSettings& DCCSettings) {
    return ConfigWrite(w::kHdrWriteDCCSettings, &DCCSettings, sizeof DCCSettings);
}

// Does not use ConfigRead because a reply shorter than the record is accepted here.
bool TDevice::VSM_GetNetworkChildren(TNetworkChildren& NetworkChildren) {
    // Clearing comes before the mode check, so every failure returns a zeroed record, and after a
    // short reply the part that did not arrive stays zero.
    std::memset(&NetworkChildren, 0, sizeof NetworkChildren);
    if (fMode != dmProgram) {
        return false;
    }
    uint16_t n = 0;
    if (!TransferEx(w::kHdrNetworkChildrenRequest, w::kHdrNetworkChildrenReply, nullptr, 0, &NetworkChildren,
                    sizeof NetworkChildren, &n, w::kTimeoutNetworkChildren) ||
        n > sizeof NetworkChildren) {
        // A refused reply leaves no count behind that a careless reader could follow.
        std::memset(&NetworkChildren, 0, sizeof NetworkChildren);
        return false;
    }
    // The record holds 16 entries; a larger count would send consumers past its end.
    if (NetworkChildren.Count > 16) {
        // A reported 20 becomes 16, while 16 itself passes unchanged.
        NetworkChildren.Count = 16;
    }
    return true;
}

// Collects the 66-byte record from two reports of 62 and 4 data bytes, and fails if either part
// has another length.
bool TDevice::VSM_GetWirelessModuleVersion(TWirelessModuleVersion& WirelessModuleVersion) {
    if (fMode != dmProgram) {
        return false;
    }
    // Declared before the read scope, which refers to the endpoint, so it is destroyed after the
    // scope ends.
    usb::TEndPointPtr input = detail::InputEndPoint(fUSB);
    if (!input) {
        return false;
    }
    // Both parts within one raise, so the second report stays queued between the two receives.
    detail::TDirectReadScope direct(*input);
    // Both parts are assembled here, so the caller's record changes only when it is complete.
    uint8_t record[sizeof(TWirelessModuleVersion)] = {};
    uint16_t n = 0;
    if (!Transfer(w::kHdrWirelessModuleVersion, nullptr, 0, record, w::kWirelessModuleVersionPart1, &n,
                  w::kTimeoutConfig) ||
        n != w::kWirelessModuleVersionPart1) {
        return false;
    }
    // Reset so that the 62 from the first part cannot be taken for the length of the second.
    n = 0;
    // The station sends the second report without another request, hence no request header or
    // payload here. It lands at offset 62, directly behind the first part.
    if (!TransferEx(0, w::kHdrWirelessModuleVersion, nullptr, 0, record + w::kWirelessModuleVersionPart1,
                    w::kWirelessModuleVersionPart2, &n, w::kTimeoutConfig) ||
        n != w::kWirelessModuleVersionPart2) {
        return false;
    }
    std::memcpy(&WirelessModuleVersion, record, sizeof record);
    return true;
}

bool TDevice::VSM_GetSystemState(TSystemStateData& SystemStateData) {
    // Request and reply use different headers, 0x85 out and 0x84 back, so both are passed on.
    return ConfigRead(w::kHdrSystemStateRequest, w::kHdrSystemStateReply, &SystemStateData,
                      sizeof SystemStateData);
}

bool TDevice::VSM_GetRailCom(TRailComData& RailComData) {
    // As with the system state, the headers differ: 0x89 asks and 0x88 answers.
    return ConfigRead(w::kHdrRailComRequest, w::kHdrRailComReply, &RailComData, sizeof RailComData);
}

bool TDevice::VSM_RMBus_GetData(uint8_t GroupAddress) {
    // Only sends the one-byte address; true reports the queued request, not any returned data.
    return ConfigWrite(w::kHdrRMBusGetData, &GroupAddress, 1);
}

bool TDevice::VSM_RMBus_ProgramModule(uint8_t ModuleAddress) {
    return ConfigWrite(w::kHdrRMBusProgramModule, &ModuleAddress, 1);
}

bool TDevice::VSM_RailCom_GetData() {
    // Sends the same request as VSM_GetRailCom but returns at once, without the record.
    return ConfigWrite(w::kHdrRailComRequest, nullptr, 0);
}

bool TDevice::VSM_SystemState_GetData() {
    // The counterpart of VSM_GetSystemState that does not wait: same request header, no reply read
    // here.
    return ConfigWrite(w::kHdrSystemStateRequest, nullptr, 0);
}

} // namespace tandrel::device
