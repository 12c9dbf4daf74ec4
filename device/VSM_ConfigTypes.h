// Records and enumerations of the station link.
//
// Every record travels byte for byte as it lies in memory: packed, no gaps. Multi-byte fields are
// stored as explicit little-endian byte pairs/quads (TLE16, TLE32, ...), so the layout is the wire
// layout on any host and a record can be filled with memcpy from a received report. Fields that the
// station calls Boolean are plain bytes (0 = no, anything else = yes): a received 2 must not become an
// invalid bool value in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tandrel::device {

// A little-endian integer of sizeof(T) bytes with alignment 1. Reads and writes convert explicitly,
// independent of the host's byte order.
template <typename T>
struct TLittleEndian {
    static_assert(std::is_integral_v<T>, "integral types only");
    using value_type = T;
    uint8_t Bytes[sizeof(T)];

    constexpr T Get() const {
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (size_t i = sizeof(T); i-- > 0;) {
            v = static_cast<U>((v << 8) | Bytes[i]);
        }
        return static_cast<T>(v);
    }
    constexpr void Set(T value) {
        using U = std::make_unsigned_t<T>;
        U v = static_cast<U>(value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            Bytes[i] = static_cast<uint8_t>(v & 0xFFu);
            v = static_cast<U>(v >> 8);
        }
    }
    constexpr operator T() const { return Get(); }
    constexpr TLittleEndian& operator=(T value) {
        Set(value);
        return *this;
    }
};

using TLE16 = TLittleEndian<uint16_t>;
using TLE16S = TLittleEndian<int16_t>;
using TLE32 = TLittleEndian<uint32_t>;

static_assert(sizeof(TLE16) == 2 && alignof(TLE16) == 1);
static_assert(sizeof(TLE16S) == 2 && alignof(TLE16S) == 1);
static_assert(sizeof(TLE32) == 4 && alignof(TLE32) == 1);
static_assert(std::is_trivially_copyable_v<TLE32>);

// Mode of the station, one byte. Unscoped with a fixed underlying type so that a mode byte the
// station sends outside 0..2 is kept as received.
enum TDeviceMode : uint8_t {
    dmUnknown = 0,
    dmBootLoader = 1,
    dmProgram = 2,
};

enum TSpeedSteps : uint8_t { ss14 = 0, ss28 = 1, ss128 = 2 };
enum TKeyStopMode : uint8_t { ksmTrackPowerToggle = 0, ksmEmergencyStopToggle = 1 };
enum TProgrammingType : uint8_t { ptNothing = 0, ptBitOnly = 1, ptByteOnly = 2, ptBoth = 3 };
enum TWirelessLostMode : uint8_t { wlmTrackPowerOff = 0, wlmEmergencyStop = 1, wlmNothing = 2 };

#pragma pack(push, 1)

// The handhelds logged on to the station's radio network.
struct TNetworkChildren {
    uint8_t Count;
    TLE16 NetworkAddress[16];
};
static_assert(sizeof(TNetworkChildren) == 33);

// The station's radio module.
struct TWirelessModuleVersion {
    TLE16 Version;
    uint8_t Name[64]; // fixed field; the station's text, zero-padded (encoding is the station's)
};
static_assert(sizeof(TWirelessModuleVersion) == 66);

struct TSystemStateData {
    TLE16S Current;
    TLE16S FilteredCurrent;
    TLE16S Temperature;
    uint8_t CentralState;
    uint8_t CentralStateEx;
    uint8_t LastXBusAddress;
    uint8_t LastRSSI;
    uint8_t LastLQI;
    uint8_t ActiveChannel;
    TLE16 LastNetworkAddress;
};
static_assert(sizeof(TSystemStateData) == 14);

struct TRailComData {
    uint8_t State;
    uint8_t Reserved;
    TLE16 Address;
    uint8_t Temperature;
    uint8_t Speed;
};
static_assert(sizeof(TRailComData) == 6);

struct TEEPromSecurity {
    TLE16 MaxWorkingTemperature;
    TLE16 CoolingTemperature;
    TLE16 HighCurrentLimit;
    uint8_t UseForProduction; // Boolean byte
    uint8_t Code;
};
static_assert(sizeof(TEEPromSecurity) == 8);

struct TEEPromSettings {
    TSpeedSteps DefaultSpeedSteps;
    uint8_t EnableRailCom;                // Boolean byte
    uint8_t EnableBitModifyOnLongAddress; // Boolean byte
    TKeyStopMode KeyStopMode;
    TProgrammingType ProgrammingType;
    TWirelessLostMode WirelessLostMode;
    uint8_t WirelessLostTime;
    uint8_t ChannelCount;
    uint8_t Reserved[8]; // passed through unchanged
};
static_assert(sizeof(TEEPromSettings) == 16);

struct TEEPromDCCSettings {
    uint8_t StartupResetPackageCount;
    uint8_t ContinueResetPackageCount;
    uint8_t ProgramPackageCount;
    uint8_t BitVerifyToOne; // Boolean byte
    uint8_t ExternalSCDIncrement;
    uint8_t InternalSCDIncrement;
    TLE16 ExternalSCDLimit;
    TLE16 InternalSCDLimit;
    TLE16 ProgrammingSCDLimit;
};
static_assert(sizeof(TEEPromDCCSettings) == 12);

// Flash layout of a handheld (bootloader command F0).
struct TFlashInfo {
    TLE32 TotalSize;
    TLE32 ResourceOffset;
    uint8_t Valid; // 1 = valid
};
static_assert(sizeof(TFlashInfo) == 9);

// Versions of a handheld (test command E1).
struct TTestVersion {
    TLE32 ResourceVersion;
    TLE32 ResourceRequiredVersion;
    TLE32 SPIFlashTotalSize;
    TLE32 SPIFlashResourceOffset;
    TLE32 CPUType;
    TLE16 SoftwareVersion;
};
static_assert(sizeof(TTestVersion) == 22);

// Test state of a handheld (test command E6).
struct TTestState {
    TLE16 ADC_PositionValue;
    TLE16 ADC_BatteryValue;
    TLE16 NumberButtonState;
    uint8_t FunctionButtonState;
    uint8_t Position;
    uint8_t LQI;
    uint8_t RSSI;
};
static_assert(sizeof(TTestState) == 10);

// One sector of the station's memory map; also the exact sector-info reply (command F8).
struct TSectorInfo {
    uint8_t Index; // 255 = the EEPROM sector
    uint8_t Flags; // see the kSectorFlag* masks
    TLE32 SectorNumber;
    TLE32 SectorAdress;
    TLE32 SectorSize;
};
static_assert(sizeof(TSectorInfo) == 14);

#pragma pack(pop)

static_assert(std::is_trivially_copyable_v<TNetworkChildren> && std::is_trivially_copyable_v<TSectorInfo>);
static_assert(std::is_standard_layout_v<TFlashInfo> && std::is_standard_layout_v<TTestVersion>);

// Bits of TSectorInfo::Flags.
inline constexpr uint8_t kSectorFlagValid = 0x80;
inline constexpr uint8_t kSectorFlagErased = 0x08;
inline constexpr uint8_t kSectorFlagEraseable = 0x04;
inline constexpr uint8_t kSectorFlagWriteable = 0x02;
inline constexpr uint8_t kSectorFlagReadable = 0x01;

// Index of the EEPROM sector in the map.
inline constexpr uint8_t kEEPromSectorIndex = 255;

} // namespace tandrel::device
