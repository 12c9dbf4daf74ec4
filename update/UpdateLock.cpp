// The handheld's user-interface lock during a run: taken before the first erase, kept while the run
// writes.
#include <chrono>

#include "device/VSM_Wire.h"
#include "update/HandheldCommands.h"
#include "update/UpdateProcedure.h"

namespace tandrel::update {

namespace {

// The lock of kLockTimeProgramming seconds is renewed (with the same time) before an erase or write
// once it is older than half of it, so a run that a weak link makes longer than the lock never
// writes to a handheld whose user interface has come back: the user could start a train or change a
// setting while its firmware is half written. A renewal that fails is tried again before the next
// request; no request is sent any more once the lock is so old that the request and its repetitions
// (each up to about two seconds) could outlast it.
constexpr uint64_t kLockRenewAfterMs = uint64_t(kLockTimeProgramming) * device::wire::kLockTimeUnitMs / 2;
constexpr uint64_t kLockWriteLimitMs = uint64_t(kLockTimeProgramming) * device::wire::kLockTimeUnitMs - 15000;

} // namespace

uint64_t TUpdateProcedure::NowMs() const {
    if (fNowMs) {
        return fNowMs();
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool TUpdateProcedure::KeepLocked() {
    if (!fLockedAtMs || fLockLost) {
        return !fLockLost; // not locked by this run (a region programmed on its own)
    }
    if (NowMs() - *fLockedAtMs < kLockRenewAfterMs) {
        return true;
    }
    // Measured from before the request: the handheld's lock begins when one of its tries arrives.
    const uint64_t sent = NowMs();
    if (fDevice.TDLBL_LockUI(fNetworkAddress, kLockTimeProgramming)) {
        fLockedAtMs = sent;
        ++fLockRenewals;
        return true;
    }
    if (NowMs() - *fLockedAtMs < kLockWriteLimitMs) {
        return true; // still locked long enough for this request; renewed again before the next
    }
    fLockLost = true;
    Fail(HandheldCause(), kProgrammingModeText);
    return false;
}

} // namespace tandrel::update
