#include "update/RunProgress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "update/UpdateConstants.h"

namespace tandrel::update {

namespace {

// Exchanges to have done since the first region before the rate is worth a time: a few sectors' worth
// of writes, so that the erases and the first pieces do not decide it alone.
constexpr double kExchangesBeforeEstimate = 40;
// The exchanges of the frame after the regions: the unlock and the restart.
constexpr double kExchangesAfter = 2;

} // namespace

TRunProgressMeter::TRunProgressMeter(std::function<uint64_t()> nowMs) : fNowMs(std::move(nowMs)) {}

uint64_t TRunProgressMeter::Now() const {
    if (fNowMs) {
        return fNowMs();
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void TRunProgressMeter::Begin(const TExchangePlan& frame, const std::vector<TRegionPlan>& regions) {
    fRegions = regions;
    double sum = 0;
    for (const TRegionPlan& r : regions) {
        sum += double(r.Plan.Total());
    }
    fBefore = std::max(0.0, double(frame.Total()) - kExchangesAfter);
    fTotal = sum == 0 ? 0 : fBefore + sum + kExchangesAfter;
    fDoneRegions = 0;
    fCurrent = 0;
    fCurrentDone = false;
    fPercent = 0;
    fStartMs.reset();
}

void TRunProgressMeter::RegionBegins() {
    if (!fStartMs) {
        fStartMs = Now();
    }
    ++fCurrent;
    fCurrentDone = false;
}

TRunProgress TRunProgressMeter::RegionAt(int64_t max, int64_t position) {
    if (!Active() || fCurrent == 0 || fCurrent > fRegions.size() || fCurrentDone || max <= 0) {
        return At(fBefore + fDoneRegions);
    }
    const TRegionPlan& region = fRegions[fCurrent - 1];
    const int64_t at = std::clamp<int64_t>(position, 0, max);
    const auto sector = size_t(at / kSectorSize);
    double done = 0;
    for (size_t i = 0; i < sector && i < region.Sectors.size(); ++i) {
        done += double(region.Sectors[i]);
    }
    if (sector < region.Sectors.size()) {
        const int64_t inSector = std::min<int64_t>(kSectorSize, max - int64_t(sector) * kSectorSize);
        done += double(region.Sectors[sector]) * double(at % kSectorSize) /
                double(std::max<int64_t>(1, inSector));
    }
    return At(fBefore + fDoneRegions + std::min(done, double(region.Plan.Total())));
}

TRunProgress TRunProgressMeter::RegionDone() {
    if (Active() && fCurrent >= 1 && fCurrent <= fRegions.size() && !fCurrentDone) {
        fDoneRegions += double(fRegions[fCurrent - 1].Plan.Total());
        fCurrentDone = true; // counted once, whatever is reported of it afterwards
    }
    return At(fBefore + fDoneRegions);
}

TRunProgress TRunProgressMeter::Succeeded() {
    fPercent = 100;
    return {100, uint64_t(0)};
}

TRunProgress TRunProgressMeter::At(double done) {
    TRunProgress p;
    if (!Active()) {
        p.Percent = fPercent;
        return p;
    }
    // Short of success the run is never complete: 99 at most.
    const int percent = std::min(99, int(std::floor(done * 100.0 / fTotal)));
    fPercent = std::max(fPercent, percent);
    p.Percent = fPercent;
    const double since = done - fBefore;
    if (fStartMs && since >= kExchangesBeforeEstimate) {
        const double elapsed = double(Now() - *fStartMs);
        p.RemainingMs = uint64_t(std::llround(elapsed / since * std::max(0.0, fTotal - done)));
    }
    return p;
}

} // namespace tandrel::update
