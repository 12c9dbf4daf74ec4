// A write to the station that is read back until the station shows it took: the way a face changes a
// value it must be sure of (a record of the station's settings, its flags, its serial number). Setting a
// value is a write without an answer; the station answers in order, so a read after it waits until
// the write has gone out, and a station still storing the value in its EEPROM may answer with the old
// one for a moment, which a few reads a short pause apart ride over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tandrel::station {

// How a confirmed write ended.
enum class TConfirmedWrite {
    Confirmed, // a read showed the value written
    NotSent,   // the write failed; nothing was read
    NotRead,   // the last read got no answer
    Differs,   // every read answered with another value
};

struct TReadBackOptions {
    int Reads = 1;        // reads at most, the first at once after the write
    uint32_t PauseMs = 0; // between two reads
    // Waits PauseMs (a wait the caller can end early); empty: no wait.
    std::function<void(uint32_t ms)> Pause;
};

// Runs write, then readBack until it shows the value (true), at most options.Reads times. readBack
// gives nullopt when the station did not answer, false when it answered with another value.
TConfirmedWrite WriteAndReadBack(const std::function<bool()>& write,
                                 const std::function<std::optional<bool>()>& readBack,
                                 const TReadBackOptions& options);

} // namespace tandrel::station
