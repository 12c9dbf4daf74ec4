// How many radio exchanges an update makes when none is lost: the queries before it, the erase and
// blank check of every sector, the pieces of data written, the verify of every sector, the control
// blocks, the unlock and the restart. The link check multiplies them by what one exchange costs on the
// link as it is now; the overall progress of a run weighs its regions by them.
//
// The count follows TUpdateProcedure::ProgramRegion piece by piece (the bytes it skips, the page
// boundaries and the largest piece of one write request), so that it is the run's count exactly when
// nothing is lost; a test compares it with the simulator's count of a full update.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::update {

struct TExchangePlan {
    uint64_t Queries =
        0; // flash information, control blocks, test version, (MAC address,) lock, unlock, restart
    uint64_t Erases = 0;   // erase requests and the blank checks after them
    uint64_t Writes = 0;   // write requests, one per piece of data
    uint64_t Verifies = 0; // sector verifies
    // Of all these, the exchanges that end with the data confirmation and wait for no reply: the writes,
    // unless each is read back (TUpdateOptions::PutDataVerify).
    uint64_t ConfirmedOnly = 0;
    uint64_t Total() const { return Queries + Erases + Writes + Verifies; }
    TExchangePlan& operator+=(const TExchangePlan& other);
};

// The exchanges of ProgramRegion(Buffer, StartAddress, Length, Erase) when every one is answered and
// every sector verifies at the first try (Buffer as ProgramRegion takes it; an empty plan when the
// buffer does not cover the region's sectors).
// Sectors, when given, receives the exchanges of each sector of the region in turn.
TExchangePlan PlanRegion(std::span<const uint8_t> Buffer, uint32_t StartAddress, uint32_t Length, bool Erase,
                         bool PutDataVerify = false, std::vector<uint64_t>* Sectors = nullptr);

// One region of a run: its exchanges, in all and sector by sector.
struct TRegionPlan {
    TExchangePlan Plan;
    std::vector<uint64_t> Sectors;
};

// The exchanges before and after the regions: the queries of the decision (with the MAC address when
// the run reads it, TUpdateOptions::ReadMacAddress), the lock, the unlock and the restart.
TExchangePlan PlanFrame(bool ReadMacAddress = false);

// A full update with the embedded product data: both regions and their control blocks, as a handheld
// with neither current gets it. Nullopt when the embedded data cannot be loaded or built.
std::optional<TExchangePlan> PlanFullUpdate(bool PutDataVerify = false, bool ReadMacAddress = false);

// The regions an update programs, in the order it programs them: the firmware region and its control
// block (firmware), the resource region and its control block (resources). Empty when the embedded
// data cannot be loaded or built.
std::vector<TRegionPlan> PlanRegions(bool firmware, bool resources, bool PutDataVerify);

} // namespace tandrel::update
