// The virtual HID bus (protocol version 1): one SOCK_SEQPACKET Unix-domain socket per device interface
// in a per-user directory, named "hid#vid_xxxx&pid_yyyy#NAME.sock". On connect the device sends one hello
// datagram; afterwards every datagram host -> device is one output report and every datagram device ->
// host one input report (report-ID byte first). The helpers here are shared by the host-side backend
// (CreateVirtualBusBackend) and the device side (TVirtualHidDevice).
//
// On Windows the same protocol runs over message-mode named pipes (one message per datagram): the bus
// is a pipe-name prefix "\\.\pipe\LEAF", a device the pipe "\\.\pipe\LEAF\hid#vid_xxxx&pid_yyyy#NAME"
// that admits only the current user, and the devices present are listed as values of the volatile
// per-user registry key Software\qrn\TandrelVirtualHidBus\LEAF (Windows has no directory of pipes
// that every version lists, nor a way to watch one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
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

#ifndef _WIN32
// A device's liveness lock beside its socket: "." + the socket's file name + ".lock" in the same
// directory. The device holds an exclusive lock on it (flock) for as long as it listens; the kernel
// drops the lock when the process ends in any way, so a socket file left by a killed device is told
// from a live one without connecting to it (a connection would count as a host at the device).
std::string LockPath(const std::string& socketPath);
// False only when the socket's lock file exists and nobody holds its lock: the device is gone and
// its socket file was left behind. A socket without a lock file (another implementation) counts as
// live.
bool SocketHolderAlive(const std::string& socketPath);
#endif

// The bus directory rule: a real directory (no symlink) owned by the calling user with no group or
// other permissions. Any other directory is ignored (lists no device, opens none, reports nothing).
// On Windows: a pipe-name prefix "\\.\pipe\LEAF" whose LEAF is 1 to 200 characters without '\' or '/'.
bool DirectoryUsable(const std::string& directory);

// A new, empty bus of its own for tests and tools: a new directory (mode 0700) in the temporary folder
// on Linux, a pipe-name prefix unique to this process on Windows. Empty on failure.
std::string CreatePrivateBus();
// Removes a bus made by CreatePrivateBus, with whatever its devices left behind.
void RemovePrivateBus(const std::string& bus);

#ifdef _WIN32
// The device's pipe: bus + "\" + "hid#vid_xxxx&pid_yyyy#NAME"; empty for a bad bus or name.
std::string PipePath(const std::string& bus, uint16_t vendorId, uint16_t productId, const std::string& name);
// Parses a pipe path of that bus; false for any other path.
bool ParsePipePath(const std::string& bus, const std::string& path, uint16_t& vendorId, uint16_t& productId);
// Lists the device in the bus's registry key (created when needed); false on failure.
bool RegisterDevice(const std::string& bus, const std::string& pipePath);
void UnregisterDevice(const std::string& bus, const std::string& pipePath);
// Whether a pipe of that name exists now (listening or serving a host).
bool PipeExists(const std::string& pipePath);
#endif

// The arrivals and removals between two listings of the bus (removals first, each in path order).
std::vector<HidChange> PresenceChanges(const std::set<std::string>& before, const std::set<std::string>& now);

// Options of the host-side backend beyond its directory.
struct TBusOptions {
    std::string Directory;     // empty: DefaultVirtualBusDirectory()
    int HelloTimeoutMs = 1000; // how long Open waits for the device's hello
};
std::unique_ptr<IHidBackend> CreateBackend(const TBusOptions& options);

} // namespace tandrel::usb::vhid
