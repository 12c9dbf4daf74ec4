// Arbitrary output reports from a hostile host into the simulated stations (program mode with two
// handhelds, the X-Bus handheld and fault probabilities; bootloader mode with its memory map), and
// arbitrary command lines into tandrel-sim's option parser. Every input report the simulator makes
// must be a well-formed report; nothing may read or write outside its buffers.
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimStation.h"

namespace {

using namespace tandrel::sim;

TSimStationConfig Station(tandrel::device::TDeviceMode mode) {
    TSimStationConfig c;
    c.Mode = mode;
    c.Latency = TSimLatency::Zero();
    c.AutoInformFlags = 512;
    for (uint16_t a : {10, 11}) {
        TSimHandheldConfig h;
        h.NetworkAddress = a;
        h.TotalSize = 16 * 1024; // small, so that random addresses reach the ends
        h.ResourceOffset = 8 * 1024;
        h.EEPromSize = 256;
        h.EraseTimeMicros = a == 11 ? 5 : 0;
        c.Handhelds.push_back(h);
    }
    c.Faults.DropReply.Probability = 0.05;
    c.Faults.StuckErase.Probability = 0.05;
    c.Faults.CorruptPages.push_back({10, 0x100, 3});
    c.Faults.PowerLosses.push_back({11, 5, 7});
    return c;
}

void Check(const std::vector<TTimedReport>& reports) {
    uint64_t last = 0;
    for (const TTimedReport& r : reports) {
        // 65 bytes, report ID 0, a length that counts itself and the header and stays inside the
        // report (the 66-byte radio module record travels in two reports), delays that never decrease.
        if (r.Bytes.size() != kSimReportLength || r.Bytes[0] != 0 || r.Bytes[1] < 2 || r.Bytes[1] > 64 ||
            r.DelayMicros < last) {
            std::abort();
        }
        last = r.DelayMicros;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1) != 0) {
        // A command line: arguments separated by NUL bytes.
        std::vector<std::string> args{"tandrel-sim"};
        std::string current;
        for (size_t i = 1; i < size; ++i) {
            if (data[i] == 0) {
                args.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        args.push_back(current);
        std::vector<const char*> argv;
        for (const std::string& a : args) {
            argv.push_back(a.c_str());
        }
        TSimOptions options;
        std::string error;
        if (ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error) == TParseResult::Error &&
            error.empty()) {
            std::abort();
        }
        return 0;
    }
    // Reports: a length byte, then that many bytes, one output report each.
    TSimStation program(Station(tandrel::device::dmProgram));
    TSimStation bootloader(Station(tandrel::device::dmBootLoader));
    uint64_t now = 0;
    program.SetClock([&now] { return now; });
    bootloader.SetClock([&now] { return now; });
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const std::span<const uint8_t> report(data + at + 1, n);
        Check(program.Exchange(report));
        Check(bootloader.Exchange(report));
        now += 3;
        at += n + 1;
    }
    return 0;
}
