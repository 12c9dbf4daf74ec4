// Shared vocabulary of the station and handheld simulator: reports as they cross the HID layer, the
// clock the simulated devices read, and the timed replies of one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tandrel::sim {

// One HID report as it crosses the HID layer: the report-ID byte (0) first, then 64 bytes of frame
// (length, header, data, zero padding).
using Report = std::vector<uint8_t>;

// Report length on the wire, counting the report-ID byte (input and output alike).
inline constexpr size_t kSimReportLength = 65;

// Microseconds on a monotonic clock. The simulated devices read time only through this, so tests can
// drive erase times and lock times without waiting.
using TSimClock = std::function<uint64_t()>;

// The steady clock of the machine, in microseconds.
uint64_t SteadyMicros();

// An input report together with the time after the request at which the device sends it.
struct TTimedReport {
    uint64_t DelayMicros = 0; // from the arrival of the output report that caused it
    Report Bytes;
};

} // namespace tandrel::sim
