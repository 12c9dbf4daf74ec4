// The virtual HID bus protocol, the same on every platform: the hello and the device file names.
#include "usb/VirtualHidBus.h"

#include <cstdio>
#include <cstring>

namespace tandrel::usb::vhid {

namespace {

// Written byte by byte, so the result does not depend on the host's byte order: 0x0140 becomes 40
// 01.
void PutLE16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v & 0xFF);
    out[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetLE16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// At most max bytes, not cutting a UTF-8 sequence in two.
std::string CutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) {
        return s;
    }
    // s[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so n moves back to that character's lead byte. With max 255 and a
    // three-byte character at 254 to 256, n ends at 254 and the whole character is dropped.
    size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) {
        --n;
    }
    return s.substr(0, n);
}

// Upper-case digits are refused, as SocketName writes lower case only. value is set only when all
// four digits are valid.
bool IsLowerHex4(const std::string& s, size_t pos, uint16_t& value) {
    if (pos + 4 > s.size()) {
        return false;
    }
    uint16_t v = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        v = static_cast<uint16_t>((v << 4) | d);
    }
    value = v;
    return true;
}

} // namespace

// A path in both sets gives no change, so a device replaced under the same name between two
// listings does not show up here.
std::vector<HidChange> PresenceChanges(const std::set<std::string>& before,
                                       const std::set<std::string>& now) {
    std::vector<HidChange> changes;
    for (const auto& p : before) {
        if (!now.count(p)) {
            changes.push_back({HidChange::Kind::Removal, p});
        }
    }
    for (const auto& p : now) {
        if (!before.count(p)) {
            changes.push_back({HidChange::Kind::Arrival, p});
        }
    }
    return changes;
}

std::vector<uint8_t> EncodeHello(const THello& hello) {
    std::vector<uint8_t> out(HELLO_FIXED_SIZE);
    THelloHeader h{};
    std::memcpy(h.Magic, "VHID", 4);
    h.Version = PROTOCOL_VERSION;
    PutLE16(h.InputLength, hello.InputReportByteLength);
    PutLE16(h.OutputLength, hello.OutputReportByteLength);
    std::memcpy(out.data(), &h, sizeof h);
    for (const std::string* s : {&hello.Manufacturer, &hello.Product, &hello.SerialNumber}) {
        std::string cut = CutUtf8(*s, 255);
        // The cut to 255 bytes makes the size fit this one length byte; "Tab" is sent as 03 54 61
        // 62.
        out.push_back(static_cast<uint8_t>(cut.size()));
        out.insert(out.end(), cut.begin(), cut.end());
    }
    return out;
}

std::optional<THello> DecodeHello(std::span<const uint8_t> datagram) {
    if (datagram.size() < HELLO_FIXED_SIZE) {
        return std::nullopt;
    }
    THelloHeader h;
    std::memcpy(&h, datagram.data(), sizeof h);
    if (std::memcmp(h.Magic, "VHID", 4) != 0 || h.Version != PROTOCOL_VERSION) {
        return std::nullopt;
    }
    THello hello;
    hello.InputReportByteLength = GetLE16(h.InputLength);
    hello.OutputReportByteLength = GetLE16(h.OutputLength);
    if (hello.InputReportByteLength == 0 || hello.InputReportByteLength > MAX_REPORT_LENGTH ||
        hello.OutputReportByteLength == 0 || hello.OutputReportByteLength > MAX_REPORT_LENGTH) {
        return std::nullopt;
    }
    size_t pos = HELLO_FIXED_SIZE;
    for (std::string* s : {&hello.Manufacturer, &hello.Product, &hello.SerialNumber}) {
        // Even an empty string needs its length byte, so the shortest valid hello has 9 + 3 = 12
        // bytes. Bytes after the third string are ignored.
        if (pos >= datagram.size()) {
            return std::nullopt;
        }
        size_t len = datagram[pos++];
        // pos is at most the datagram's size here, so the subtraction cannot wrap.
        if (len > datagram.size() - pos) {
            return std::nullopt;
        }
        s->assign(reinterpret_cast<const char*>(datagram.data() + pos), len);
        pos += len;
    }
    return hello;
}

std::string SocketName(uint16_t vendorId, uint16_t productId, const std::string& name) {
    // The explicit length 3 puts the NUL into the search set; without it the string would end
    // after the slash.
    if (name.empty() || name.find_first_of(std::string("#/\0", 3)) != std::string::npos) {
        return {};
    }
    // The prefix takes 22 characters plus the terminator, well within the array.
    char ids[32];
    std::snprintf(ids, sizeof ids, "hid#vid_%04x&pid_%04x#", vendorId, productId);
    return std::string(ids) + name + ".sock";
}

bool ParseSocketName(const std::string& fileName, uint16_t& vendorId, uint16_t& productId,
                     std::string* name) {
    // hid#vid_XXXX&pid_YYYY#NAME.sock
    static const std::string prefix = "hid#vid_";
    static const std::string suffix = ".sock";
    // The minimum is 28 characters, a one-letter name included, so the fixed positions read below
    // all exist.
    if (fileName.size() < prefix.size() + 4 + 5 + 4 + 1 + 1 + suffix.size()) {
        return false;
    }
    if (fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    uint16_t v, p;
    // Fixed layout: vendor digits at 8 to 11, "&pid_" at 12 to 16, product digits at 17 to 20, '#'
    // at 21, and the name from 22.
    if (!IsLowerHex4(fileName, 8, v) || fileName.compare(12, 5, "&pid_") != 0 ||
        !IsLowerHex4(fileName, 17, p) || fileName[21] != '#') {
        return false;
    }
    std::string n = fileName.substr(22, fileName.size() - 22 - suffix.size());
    if (n.empty() || n.find_first_of("#/") != std::string::npos) {
        return false;
    }
    // The outputs are assigned only after every check has passed, so a refused name leaves them
    // unchanged.
    vendorId = v;
    productId = p;
    if (name) {
        *name = std::move(n);
    }
    return true;
}

} // namespace tandrel::usb::vhid
