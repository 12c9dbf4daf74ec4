// Named handheld profiles of the simulator, and the text of a handheld's work times.
//
// Real handhelds differ in how long their bootloader works on a command before it answers (an erase of
// a 4 KB sector takes tens to hundreds of milliseconds, a verify sums the whole sector) and in how far
// their radio is. Every command of the handheld may take up to its own time-out for each phase (a
// second for the quick commands); the profiles cover that range from the instant answer to the slow
// edge, for tests, the benchmark and `tandrel-sim --handheld ...,profile=NAME`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "sim/SimHandheld.h"

namespace tandrel::sim {

struct TSimHandheldProfile {
    const char* Name;
    const char* Description; // German, for the simulator's help
    // Work time by command header (microseconds), as TSimHandheldConfig::WorkMicros.
    std::map<uint8_t, uint64_t> WorkMicros;
    // Every radio phase of this handheld (microseconds); absent: the station's latency model.
    std::optional<uint64_t> RadioPhaseMicros;

    // Puts the profile's work times and radio phase on a handheld.
    void ApplyTo(TSimHandheldConfig& handheld) const;
};

// Every named profile, the instant one first.
std::span<const TSimHandheldProfile> HandheldProfiles();
// The profile of that name, or null.
const TSimHandheldProfile* FindHandheldProfile(const std::string& name);

// Parses work times "HH:MS[,HH:MS...]" (command header in hex, milliseconds up to 60000) into
// workMicros (a header given again takes the later time). False with a message on malformed text.
bool ParseWorkTimes(const std::string& text, std::map<uint8_t, uint64_t>& workMicros, std::string& error);

} // namespace tandrel::sim
