#include "update/RetryingCommands.h"

namespace tandrel::update {

template <typename TCall, typename TSucceeded>
auto TRetryingCommands::Repeat(TCall&& call, TSucceeded&& succeeded, unsigned retries) {
    for (unsigned repetition = 0;; ++repetition) {
        auto result = call();
        const device::TWirelessOutcome outcome = fInner.LastWirelessOutcome();
        if (outcome != device::TWirelessOutcome::None) {
            ++fStatistics.Exchanges;
        }
        const bool lost = !succeeded(result) && device::IsRadioLoss(outcome);
        if (lost) {
            ++fStatistics.PhasesLost;
        }
        if (!lost) {
            return result;
        }
        if (repetition >= retries) {
            ++fStatistics.LossesPassedOn;
            return result;
        }
        ++fStatistics.Repeated;
    }
}

namespace {

auto IsTrue = [](bool ok) { return ok; };
auto IsCount = [](int n) { return n >= 0; };
auto IsPiece = [](int n) { return n > 0; };

} // namespace

// A query: reading the flash information changes nothing on the handheld.
bool TRetryingCommands::TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) {
    return Repeat([&] { return fInner.TDLBL_GetInfo(NetworkAddress, FlashInfo); }, IsTrue, fRetries);
}

// A read of flash bytes changes nothing; the buffer is written only by the one that succeeds.
int TRetryingCommands::TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                                     uint16_t DataSize) {
    return Repeat([&] { return fInner.TDLBL_GetData(NetworkAddress, Adress, DataPointer, DataSize); },
                  IsCount, fRetries);
}

// A query of the versions and the processor type changes nothing.
bool TRetryingCommands::TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) {
    return Repeat([&] { return fInner.TDL_TestVersion(NetworkAddress, TestVersion); }, IsTrue, fRetries);
}

// Locking again with the same time only starts the same lock again: the user interface stays locked
// for LockTime from the last request that arrived, as it would from a single one.
bool TRetryingCommands::TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
    return Repeat([&] { return fInner.TDLBL_LockUI(NetworkAddress, LockTime); }, IsTrue, fRetries);
}

// A restart that is asked for again restarts the handheld again with the flash it has: nothing that
// lasts differs. Only the plain restart is repeated; one that also resets the EEPROM could wipe what
// the handheld wrote there after the first restart.
bool TRetryingCommands::TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
    return Repeat([&] { return fInner.TDLBL_ResetCPU(NetworkAddress, ResetEEProm); }, IsTrue,
                  ResetEEProm ? 0 : fRetries);
}

// Erasing a sector again leaves it erased: an erase of an erased sector, or of one whose erase is
// still running, ends in the same erased sector. The caller checks with TDLBL_SectorEmpty.
bool TRetryingCommands::TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
    return Repeat([&] { return fInner.TDLBL_EraseSector(NetworkAddress, Adress); }, IsTrue, fRetries);
}

// A query: whether the sector is blank.
bool TRetryingCommands::TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
    return Repeat([&] { return fInner.TDLBL_SectorEmpty(NetworkAddress, Adress, Empty); }, IsTrue, fRetries);
}

// Programming the same bytes at the same address again leaves the same bytes: flash programming can
// only clear bits, and the bits these bytes clear are cleared already by the first delivery.
int TRetryingCommands::TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer,
                                     uint16_t DataSize, bool Verify) {
    return Repeat([&] { return fInner.TDLBL_PutData(NetworkAddress, Adress, DataPointer, DataSize, Verify); },
                  IsPiece, fRetries);
}

// A query: the page checksums of the sector are compared, nothing is written.
bool TRetryingCommands::TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress,
                                           const uint8_t* SectorData, uint8_t& ErrorPage) {
    return Repeat([&] { return fInner.TDLBL_VerifySector(NetworkAddress, Adress, SectorData, ErrorPage); },
                  IsTrue, fRetries);
}

} // namespace tandrel::update
