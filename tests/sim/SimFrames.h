// Raw report frames for driving the simulator, written from the wire layouts of the station link
// (report-ID byte, length = data + 2, header, data; radio envelope address/header/payload), so that the
// simulator is not only checked against the device layer's own encoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/SimStation.h"

namespace tandrel::sim::testing {

using Bytes = std::vector<uint8_t>;

// One output report exactly as the host writes it to the HID device: 65 bytes.
inline Report Out(uint8_t header, const Bytes& payload = {}) {
    Report r(65, 0);
    r[1] = static_cast<uint8_t>(payload.size() + 2);
    r[2] = header;
    for (size_t i = 0; i < payload.size(); ++i) {
        r[3 + i] = payload[i];
    }
    return r;
}

// A radio request (header 3): address low byte first, handheld header, payload.
inline Report Radio(uint16_t address, uint8_t command, const Bytes& payload = {}) {
    Bytes p{static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), command};
    p.insert(p.end(), payload.begin(), payload.end());
    return Out(0x03, p);
}

inline Bytes LE32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline uint32_t ReadLE32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t ReadLE16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An input report taken apart: length byte, header, the Length - 2 data bytes.
struct TFrame {
    uint8_t Length = 0;
    uint8_t Header = 0;
    Bytes Data;
};

inline TFrame Parse(const Report& r) {
    TFrame f;
    EXPECT_EQ(r.size(), 65u) << "an input report is the report-ID byte and 64 bytes";
    if (r.size() < 3) {
        return f;
    }
    EXPECT_EQ(r[0], 0) << "report ID";
    f.Length = r[1];
    f.Header = r[2];
    const size_t n = f.Length >= 2 ? std::min<size_t>(f.Length - 2, r.size() - 3) : 0;
    f.Data.assign(r.begin() + 3, r.begin() + 3 + static_cast<ptrdiff_t>(n));
    return f;
}

inline std::vector<TFrame> Send(TSimStation& station, const Report& report) {
    std::vector<TFrame> frames;
    for (const Report& r : station.HandleOutputReport(report)) {
        frames.push_back(Parse(r));
    }
    return frames;
}

// The reply data of a complete radio exchange (ack 1, confirmation 1, reply from the address for the
// command), or a test failure.
inline Bytes RadioReply(TSimStation& station, uint16_t address, uint8_t command, const Bytes& payload = {}) {
    const auto frames = Send(station, Radio(address, command, payload));
    EXPECT_EQ(frames.size(), 3u) << "acknowledgement, confirmation, reply";
    if (frames.size() != 3) {
        return {};
    }
    EXPECT_EQ(frames[0].Header, 0x04);
    EXPECT_EQ(frames[0].Data,
              (Bytes{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), command, 1}));
    EXPECT_EQ(frames[1].Header, 0x06);
    EXPECT_EQ(frames[1].Data.at(0), 1);
    EXPECT_EQ(frames[2].Header, 0x05);
    EXPECT_GE(frames[2].Data.size(), 3u);
    EXPECT_EQ(ReadLE16(frames[2].Data, 0), address);
    EXPECT_EQ(frames[2].Data[2], command);
    return Bytes(frames[2].Data.begin() + 3, frames[2].Data.end());
}

// Page checks of a sector as the handheld bootloader compares them: per 256-byte page an XOR seeded
// with 0x55 and a sum seeded with 0xAA (modulo 256).
inline Bytes PageChecks(const Bytes& sector) {
    Bytes x(16), s(16);
    for (size_t page = 0; page < 16; ++page) {
        uint8_t px = 0x55;
        unsigned ps = 0xAA;
        for (size_t i = 0; i < 256; ++i) {
            px ^= sector[page * 256 + i];
            ps += sector[page * 256 + i];
        }
        x[page] = px;
        s[page] = static_cast<uint8_t>(ps);
    }
    return Cat(x, s);
}

// A station in program mode with flag 512 set, no latency and the given handhelds.
inline TSimStationConfig FastStation(std::initializer_list<uint16_t> addresses) {
    TSimStationConfig c;
    c.Latency = TSimLatency::Zero();
    c.AutoInformFlags = 512;
    for (uint16_t a : addresses) {
        TSimHandheldConfig h;
        h.NetworkAddress = a;
        c.Handhelds.push_back(h);
    }
    return c;
}

} // namespace tandrel::sim::testing
