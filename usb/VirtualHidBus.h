// The virtual HID bus (protocol version 1): one SOCK_SEQPACKET Unix-domain socket per device interface
// in a per-user directory, named "hid#vid_xxxx&pid_yyyy#NAME.sock". On connect the device sends one hello
// datagram; afterwards every datagram host -> device is one output report and every datagram device ->
// host one input report (report-ID byte first). The helpers here are shared by the host-side backend
// (CreateVirtualBusBackend) and the device side (TVirtualHidDevice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb/HidBackend.h"

namespace tandrel::usb::vhid {

inline constexpr uint8_t PROTOCOL_VERSION = 1;
inline constexpr size_t HELLO_FIXED_SIZE = 9;        // "VHID", version, input length, output length
inline constexpr uint16_t MAX_REPORT_LENGTH = 32768; // counting the report-ID byte
inline constexpr size_t MAX_HELLO_SIZE = HELLO_FIXED_SIZE + 3 * 256;

#pragma pack(push, 1)
struct THelloHeader {
    char Magic[4];           // "VHID"
    uint8_t Version;         // PROTOCOL_VERSION
    uint8_t InputLength[2];  // little-endian, counting the report-ID byte
    uint8_t OutputLength[2]; // little-endian, counting the report-ID byte
};
#pragma pack(pop)
static_assert(sizeof(THelloHeader) == HELLO_FIXED_SIZE);

struct THello {
    uint16_t InputReportByteLength = 0;
    uint16_t OutputReportByteLength = 0;
    std::string Manufacturer;
    std::string Product;
    std::string SerialNumber;
};

// The hello datagram; strings longer than 255 bytes are cut (at a UTF-8 character boundary).
std::vector<uint8_t> EncodeHello(const THello& hello);
// Parses a received hello; nullopt when it is short, has another magic or version, a length of 0 or
// above 32768, or a string that runs past the datagram's end.
std::optional<THello> DecodeHello(std::span<const uint8_t> datagram);

// "hid#vid_%04x&pid_%04x#NAME.sock"; empty when NAME is empty or holds '#', '/' or a NUL.
std::string SocketName(uint16_t vendorId, uint16_t productId, const std::string& name);
// Parses a socket file name of the bus; false for any other name.
bool ParseSocketName(const std::string& fileName, uint16_t& vendorId, uint16_t& productId,
                     std::string* name = nullptr);

// The bus directory rule: a real directory (no symlink) owned by the calling user with no group or
// other permissions. Any other directory is ignored (lists no device, opens none, reports nothing).
bool DirectoryUsable(const std::string& directory);

// Options of the host-side backend beyond its directory.
struct TBusOptions {
    std::string Directory;     // empty: DefaultVirtualBusDirectory()
    int HelloTimeoutMs = 1000; // how long Open waits for the device's hello
};
std::unique_ptr<IHidBackend> CreateBackend(const TBusOptions& options);

} // namespace tandrel::usb::vhid
