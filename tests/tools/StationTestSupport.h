// What the station tests of tandrel-tool share: HEX text for bytes, a station application for the
// simulator's default map, the headers that change a station, stations in either mode, and the
// station's memory as the simulator holds it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device/VSM_Wire.h"
#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {

using Bytes = std::vector<uint8_t>;

// Intel HEX text for bytes at address (16 per record, an extended linear address record when the
// upper half of the address is not 0), ended by an end-of-file record.
inline std::string HexText(uint32_t address, const Bytes& bytes) {
    auto record = [](uint16_t at, uint8_t type, const uint8_t* data, size_t n) {
        std::vector<uint8_t> b{static_cast<uint8_t>(n), static_cast<uint8_t>(at >> 8),
                               static_cast<uint8_t>(at), type};
        b.insert(b.end(), data, data + n);
        uint8_t sum = 0;
        for (uint8_t x : b) {
            sum = static_cast<uint8_t>(sum + x);
        }
        b.push_back(static_cast<uint8_t>(-sum));
        std::string line = ":";
        char hex[3];
        for (uint8_t x : b) {
            std::snprintf(hex, sizeof hex, "%02X", x);
            line += hex;
        }
        return line + "\r\n";
    };
    std::string text;
    uint32_t upper = 0;
    for (size_t i = 0; i < bytes.size(); i += 16) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            const uint8_t ela[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
            text += record(0, 4, ela, 2);
        }
        text += record(static_cast<uint16_t>(a), 0, bytes.data() + i, std::min<size_t>(16, bytes.size() - i));
    }
    return text + ":00000001FF\r\n";
}

// A station application for the default map: the version header at 0x2000 and data into sector 2.
inline Bytes Application(uint32_t version, size_t size = 9000) {
    Bytes b{'V', 'S', 'M', 'F', static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8), 0, 0};
    for (size_t i = b.size(); i < size; ++i) {
        b.push_back(static_cast<uint8_t>(i * 31 + 5));
    }
    return b;
}

// Every station header that changes something: reset, serial, the three records, flags, erase,
// write, start, finish.
inline uint64_t Changes(sim::TSimStation& s) {
    uint64_t n = 0;
    for (uint8_t h :
         {device::wire::kHdrReset, device::wire::kHdrWriteSerialNumber, device::wire::kHdrWriteSettings,
          device::wire::kHdrWriteSecurity, device::wire::kHdrWriteDCCSettings,
          device::wire::kHdrSetAutoInformFlags, device::wire::kHdrSectorErase, device::wire::kHdrSectorWrite,
          device::wire::kHdrStart, device::wire::kHdrFinish}) {
        n += s.ExchangeCount(h);
    }
    return n;
}

inline sim::TSimStationConfig ProgramStation() {
    sim::TSimHandheldConfig a, b;
    a.NetworkAddress = 9;
    b.NetworkAddress = 10;
    return QuickStation({a, b});
}

inline sim::TSimStationConfig BootStation() {
    sim::TSimStationConfig c = QuickStation();
    c.Mode = device::dmBootLoader;
    c.FirmwareValid = false;
    return c;
}

// Restarts as on USB: off the bus and back after a short delay.
inline sim::TSimBusServer::TOptions Restarting(const std::string& name = "vostrum") {
    sim::TSimBusServer::TOptions o;
    o.Name = name;
    o.Reenumerate = true;
    o.RestartDelay = std::chrono::milliseconds(150);
    return o;
}

// The station's whole map as the simulator holds it, from 0x2000 to the end of the EEPROM.
inline Bytes StationMemory(TToolStation& st) {
    return st.With([](sim::TSimStation& s) {
        Bytes all;
        for (const sim::TSimStationSector& sector : s.Config().Sectors) {
            Bytes part(sector.Size);
            EXPECT_TRUE(s.ReadStationMemory(sector.Adress, part));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    });
}

inline Bytes ExpectedMemory(const Bytes& application) {
    Bytes all(7 * 0x2000 + 0x400, 0xFF);
    std::copy(application.begin(), application.end(), all.begin());
    return all;
}

} // namespace tandrel::tool::testing
