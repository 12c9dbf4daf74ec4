// One percentage over a whole update run, and the time left, from its exchanges: the queries before
// the regions, every region the run programs (its erases, writes and verifies, update/UpdatePlan.h),
// the unlock and restart after them. Within a region the share of its bytes gone is the share of its
// exchanges done. The time left comes from the run's own rate since its first region began.
//
// The percentage never goes backwards (a page written again after a verify leaves it standing), and
// it reaches 100 only when the run has succeeded.
//
// Used on the procedure's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "update/UpdatePlan.h"

namespace tandrel::update {

struct TRunProgress {
    int Percent = 0;                     // 0..100 over the whole run
    std::optional<uint64_t> RemainingMs; // once enough of the run is measured
};

class TRunProgressMeter {
public:
    // nowMs: a monotonic clock in milliseconds (the steady clock when empty).
    explicit TRunProgressMeter(std::function<uint64_t()> nowMs = {});

    // The run's plan: the exchanges around the regions (PlanFrame) and the regions in the order they
    // will be programmed. Before it, nothing is known (Active() false).
    void Begin(const TExchangePlan& frame, const std::vector<TRegionPlan>& regions);
    bool Active() const { return fTotal > 0; }
    // A region begins (the next in the plan's order).
    void RegionBegins();
    // The region under way has reached position of max (its bytes from its start): the sectors before
    // count in full, the one under way by its share of bytes.
    TRunProgress RegionAt(int64_t max, int64_t position);
    // The region under way is complete.
    TRunProgress RegionDone();
    // The run has succeeded: 100.
    TRunProgress Succeeded();

private:
    TRunProgress At(double done);
    uint64_t Now() const;

    std::function<uint64_t()> fNowMs;
    std::vector<TRegionPlan> fRegions;
    double fTotal = 0;
    double fBefore = 0; // exchanges of the queries and the lock before the first region
    double fDoneRegions = 0;
    size_t fCurrent = 0; // 1-based index of the region under way (0: none yet)
    bool fCurrentDone = false;
    int fPercent = 0;
    std::optional<uint64_t> fStartMs; // when the first region began
};

} // namespace tandrel::update
