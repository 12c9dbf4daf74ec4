#include "update/RetryingCommands.h"

#include <chrono>

namespace tandrel::update {

TRetryingCommands::TRetryingCommands(IHandheldCommands& aInner, TRetryOptions aOptions)
    : fInner(aInner), fOptions(std::move(aOptions)) {
    fLastAnswerMs = Now();
    if (fOptions.LateAnswers) {
        fLateSeen = fOptions.LateAnswers();
    }
}

uint64_t TRetryingCommands::Now() const {
    if (fOptions.NowMs) {
        return fOptions.NowMs();
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

uint64_t TRetryingCommands::SilentForMs() const {
    const uint64_t now = Now();
    return now > fLastAnswerMs ? now - fLastAnswerMs : 0;
}

template <typename TCall, typename TSucceeded>
auto TRetryingCommands::Repeat(TKey key, TCall&& call, TSucceeded&& succeeded, TRepeat repeat) {
    // Tells the policy which exchanges repeat a command, and that the next command is a new one.
    struct TRepetitionScope {
        device::IRadioTimeOutPolicy* Policy;
        TRepetitionScope(device::IRadioTimeOutPolicy* policy, bool repeated, bool final) : Policy(policy) {
            if (Policy != nullptr) {
                Policy->SetRepetition(repeated);
                Policy->SetFinalTry(final);
            }
        }
        ~TRepetitionScope() {
            if (Policy != nullptr) {
                Policy->SetRepetition(false);
                Policy->SetFinalTry(false);
            }
        }
    };
    for (unsigned repetition = 0;; ++repetition) {
        if (!fGaveUp && fOptions.GiveUpAfterMs != 0 && SilentForMs() >= fOptions.GiveUpAfterMs) {
            fGaveUp = true;
        }
        // The caller's call again of what just failed on a loss is a repetition as well.
        const bool repeated = repetition > 0 || (fLastLost.Command != 0 && fLastLost == key);
        // A handheld given up is no longer waited for long: what the run still sends goes once, quickly.
        const bool final = !fGaveUp && (repeat != TRepeat::AfterAnyLoss || repetition >= fOptions.Retries);
        auto result = [&] {
            TRepetitionScope scope(fOptions.Policy, repeated, final);
            return call();
        }();
        const device::TWirelessOutcome outcome = fInner.LastWirelessOutcome();
        if (outcome != device::TWirelessOutcome::None) {
            ++fStatistics.Exchanges;
        }
        if (fOptions.LateAnswers) {
            const uint64_t late = fOptions.LateAnswers();
            if (late != fLateSeen) {
                fLateSeen = late;
                fLastAnswerMs = Now(); // an answer came, if late: the handheld is there
            }
        }
        if (outcome == device::TWirelessOutcome::Ok) {
            fLastAnswerMs = Now(); // every phase came: the handheld is there
            if (fOptions.Policy != nullptr) {
                fOptions.Policy->CommandAnswered(repeated);
            }
        }
        const bool lost = !succeeded(result) && device::IsRadioLoss(outcome);
        fLastLost = lost ? key : TKey{};
        if (!lost) {
            return result;
        }
        if (outcome == device::TWirelessOutcome::NotDelivered) {
            ++fStatistics.NotDelivered;
        } else {
            ++fStatistics.WaitsExpired;
        }
        const bool allowed =
            repeat == TRepeat::AfterAnyLoss ||
            (repeat == TRepeat::OnlyUndelivered && outcome == device::TWirelessOutcome::NotDelivered);
        // A silent handheld is given up between two exchanges: what the run still sends goes once.
        if (!fGaveUp && fOptions.GiveUpAfterMs != 0 && SilentForMs() >= fOptions.GiveUpAfterMs) {
            fGaveUp = true;
        }
        if (!allowed || repetition >= fOptions.Retries || fGaveUp) {
            ++fStatistics.LossesPassedOn;
            return result;
        }
        ++fStatistics.Repeated;
        if (fNotice) {
            fNotice(repetition + 1, fOptions.Retries);
        }
    }
}

namespace {

auto IsTrue = [](bool ok) { return ok; };
auto IsCount = [](int n) { return n >= 0; };
auto IsPiece = [](int n) { return n > 0; };

} // namespace

// A query: reading the flash information changes nothing on the handheld.
bool TRetryingCommands::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return Repeat(
        {'I'}, [&] { return fInner.TDLBL_GetInfo(NetworkAddress, FlashInfo); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

// A read of flash bytes changes nothing; the buffer is written only by the one that succeeds.
int TRetryingCommands::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                                     uint16_t DataSize) {
    return Repeat(
        {'G', Adress}, [&] { return fInner.TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize); },
        IsCount, TRepeat::AfterAnyLoss);
}

// A query of the versions and the processor type changes nothing.
bool TRetryingCommands::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return Repeat(
        {'T'}, [&] { return fInner.TDL_TestVersion(NetworkAddress, TestVersion); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

bool TRetryingCommands::Repeatable(char command, uint32_t adress, const std::function<bool()>& call) {
    return Repeat(
        {command, adress}, [&] { return call(); }, IsTrue, TRepeat::AfterAnyLoss);
}

int TRetryingCommands::RepeatableCount(char command, uint32_t adress, const std::function<int()>& call) {
    return Repeat(
        {command, adress}, [&] { return call(); }, IsCount, TRepeat::AfterAnyLoss);
}

// Reading the MAC address changes nothing.
bool TRetryingCommands::TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
    return Repeat(
        {'M'}, [&] { return fInner.TDL_ReadMACAddr(NetworkAddress, MACAddr); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

// Locking again with the same time only starts the same lock again: the user interface stays locked
// for LockTime from the last request that arrived, as it would from a single one.
bool TRetryingCommands::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return Repeat(
        {'L', LockTime}, [&] { return fInner.TDLBL_LockUI(NetworkAddress, LockTime); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

// A restart is sent again only when the station reported that it never reached the handheld. Once it
// may have arrived (its confirmation or its reply was lost) the handheld may already run the new
// firmware, and what that firmware makes of a second restart request nobody can say: it is not sent.
// The firmware and the control blocks are complete by then; a handheld that did not restart is
// restarted by taking its batteries out for a few seconds, which the procedure's reset text asks for.
// A restart that also resets the EEPROM is never repeated: it could wipe what the handheld wrote there
// after the first one.
bool TRetryingCommands::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    return Repeat(
        {'R'}, [&] { return fInner.TDLBL_ResetCPU(NetworkAddress, ResetEEProm); }, IsTrue,
        ResetEEProm ? TRepeat::Never : TRepeat::OnlyUndelivered);
}

// Erasing a sector again leaves it erased: an erase of an erased sector, or of one whose erase is
// still running, ends in the same erased sector. The caller checks with TDLBL_SectorEmpty.
bool TRetryingCommands::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return Repeat(
        {'E', Adress}, [&] { return fInner.TDLBL_EraseSector(NetworkAddress, Adress); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

// A query: whether the sector is blank.
bool TRetryingCommands::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    return Repeat(
        {'S', Adress}, [&] { return fInner.TDLBL_SectorEmpty(NetworkAddress, Adress, Empty); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

// Programming the same bytes at the same address again leaves the same bytes: flash programming can
// only clear bits, and the bits these bytes clear are cleared already by the first delivery.
int TRetryingCommands::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                                     uint16_t DataSize, bool Verify) {
    return Repeat(
        {'P', Adress},
        [&] { return fInner.TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify); }, IsPiece,
        TRepeat::AfterAnyLoss);
}

// A query: the page checksums of the sector are compared, nothing is written.
bool TRetryingCommands::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress,
                                           const uint8_t* SectorData, uint8_t& ErrorPage) {
    return Repeat(
        {'V', Adress},
        [&] { return fInner.TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage); }, IsTrue,
        TRepeat::AfterAnyLoss);
}

} // namespace tandrel::update
