// Command line of tandrel-sim: the station, its handhelds, the faults and the latency model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/ProductData.h"
#include "sim/SimStation.h"

namespace tandrel::sim {

struct TSimHandheldOption {
    uint16_t Address = 0;
    THandheldState Firmware = THandheldState::Current;
    THandheldState Resources = THandheldState::Current;
};

struct TSimOptions {
    std::string BusDirectory; // empty: the per-user default
    std::string Name = "vostrum";
    bool Verbose = false;
    // Reset and start take the station off the bus for RestartDelayMs, as the real station drops off
    // USB; --restart-in-place keeps it on the bus and changes the mode at once.
    bool Reenumerate = true;
    uint32_t RestartDelayMs = 1000;
    // The station is presented to the kernel through uhid instead of the virtual bus.
    bool Uhid = false;
    std::string UhidDevice = "/dev/uhid";
    // The station is a USB device through a USB HID gadget on a USB device controller (empty: the first
    // free one); StallAfter: it takes no more output reports after that many.
    bool Gadget = false;
    std::string Udc;
    std::optional<uint64_t> StallAfter;
    // Station, latency and faults; Handhelds are filled from HandheldStates once the flash contents
    // are known (they need the product data).
    TSimStationConfig Station;
    std::vector<TSimHandheldOption> HandheldStates;
};

enum class TParseResult { Ok, Help, Error };

// Parses argv[1..]. Error: `error` holds a one-line message naming the option.
TParseResult ParseOptions(int argc, const char* const* argv, TSimOptions& options, std::string& error);

// The text of --help.
std::string UsageText();

} // namespace tandrel::sim
