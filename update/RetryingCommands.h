// Handheld commands that are sent again when a radio phase was lost, and that give up on a handheld
// that has gone silent.
//
// At the edge of the station's range, or with a weak battery, a request may not reach the handheld
// or its confirmation or reply may not come back. TRetryingCommands passes every command on and, when
// the exchange failed for such a loss (device::IsRadioLoss of the inner commands' last outcome), sends
// the same command again, up to Retries more times, before its caller sees the failure. A refusal (a
// negative acknowledgement, a reply that says no) is passed on at once: a repetition would only meet it
// again. Only commands whose repetition leaves the handheld as one delivery would are repeated; each
// says why. The station's own commands (the auto-inform flags) do not travel by radio and are passed on
// as they are.
//
// Each repetition is announced to the time-out policy (Karn's rule, device/RadioTimeOuts.h): the ones
// made here, and a caller's own next call of the same command at the same address right after one
// that failed on a loss (the procedure's write and erase tries), whose answer may as well be the late
// one of the call before.
//
// The last exchange a command may have (its last repetition, or its only one where it is not repeated
// after the loss at hand) is announced to the policy as the final try: it waits each phase the
// command's own time-out, so a handheld that needs longer than the waits learned so far is not failed
// before it was waited for as long as the command allows.
//
// When nothing has come from the handheld for GiveUpAfterMs (no command answered, no late answer
// either), the handheld is taken as gone
// (power lost, out of range): from then on every command is sent once, without repetitions, so that
// the clean-up that follows (unlock, reset) costs one exchange each; GaveUp() tells the procedure to
// stop.
#pragma once

#include <cstdint>
#include <functional>

#include "device/RadioExchange.h"
#include "update/HandheldCommands.h"

namespace tandrel::update {

// What the radio did during a run, as the commands saw it.
struct TRadioStatistics {
    uint64_t Exchanges = 0;      // radio exchanges made (each repetition is one more)
    uint64_t WaitsExpired = 0;   // exchanges that ended because a phase's wait ran out
    uint64_t NotDelivered = 0;   // exchanges whose delivery the station reported as failed
    uint64_t Repeated = 0;       // commands sent again after one of these two
    uint64_t LossesPassedOn = 0; // losses that remained after the last repetition

    bool operator==(const TRadioStatistics&) const = default;
};

struct TRetryOptions {
    unsigned Retries = 2;
    // Milliseconds without an answer from the handheld after which it is given up (0: never).
    uint32_t GiveUpAfterMs = 0;
    // Told which exchanges repeat a command (not owned; may be null).
    device::IRadioTimeOutPolicy* Policy = nullptr;
    // Milliseconds of a monotonic clock (the steady clock when empty).
    std::function<uint64_t()> NowMs;
    // How many answers of the handheld came after their wait had run out, so far (none when empty):
    // a late answer is a sign of life as much as one in time.
    std::function<uint64_t()> LateAnswers;
};

class TRetryingCommands final : public IHandheldCommands {
public:
    // aInner (not owned) must outlive this object and tell its last outcome (TDeviceCommands does).
    TRetryingCommands(IHandheldCommands& aInner, TRetryOptions aOptions);
    TRetryingCommands(IHandheldCommands& aInner, unsigned aRetries)
        : TRetryingCommands(aInner, TRetryOptions{aRetries, 0, nullptr, {}, {}}) {}

    const TRadioStatistics& Statistics() const { return fStatistics; }
    unsigned Retries() const { return fOptions.Retries; }
    // The handheld has not answered for GiveUpAfterMs: the run should stop.
    bool GaveUp() const { return fGaveUp; }
    // Milliseconds since the handheld last answered a command (or since this object was made).
    uint64_t SilentForMs() const;
    // Told before each repetition which one it is (1..Retries) and of how many (may be empty).
    void SetRepetitionNotice(std::function<void(unsigned repetition, unsigned retries)> notice) {
        fNotice = std::move(notice);
    }

    bool VSM_GetAutoInformFlags(uint32_t& Flags) override { return fInner.VSM_GetAutoInformFlags(Flags); }
    bool VSM_SetAutoInformFlags(uint32_t Flags) override { return fInner.VSM_SetAutoInformFlags(Flags); }
    bool TDLBL_GetInfo(uint16_t NetworkAddress, device::TFlashInfo& FlashInfo) override;
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer,
                      uint16_t DataSize) override;
    bool TDL_TestVersion(uint16_t NetworkAddress, device::TTestVersion& TestVersion) override;
    bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) override;
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) override;
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) override;
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) override;
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) override;
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify) override;
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage) override;
    device::TWirelessOutcome LastWirelessOutcome() const override { return fInner.LastWirelessOutcome(); }
    bool StationLost() const override { return fInner.StationLost(); }
    bool HandheldSilent() const override { return fGaveUp; }

    // A command of the caller's own on the same station object (the tool's test commands) whose second
    // delivery leaves the handheld as one would (a query, or setting the same value again): repeated
    // after a lost phase as the commands above are. command is a letter of the caller's, not one of
    // those above ('I', 'G', 'T', 'L', 'R', 'E', 'S', 'P', 'V', 'M'); adress 0 where it has none.
    bool Repeatable(char command, uint32_t adress, const std::function<bool()>& call);
    // The same for a command that returns a byte count (-1 on failure).
    int RepeatableCount(char command, uint32_t adress, const std::function<int()>& call);

private:
    // Which lost exchanges a command may be sent again after.
    enum class TRepeat { AfterAnyLoss, OnlyUndelivered, Never };
    // Runs call until it succeeds, fails other than by a lost phase, or the repetitions are used up.
    // A command and the flash address it works on (0 where it has none).
    struct TKey {
        char Command = 0;
        uint32_t Adress = 0;
        bool operator==(const TKey&) const = default;
    };
    template <typename TCall, typename TSucceeded>
    auto Repeat(TKey key, TCall&& call, TSucceeded&& succeeded, TRepeat repeat);
    uint64_t Now() const;

    IHandheldCommands& fInner;
    TRetryOptions fOptions;
    TRadioStatistics fStatistics;
    uint64_t fLastAnswerMs = 0;
    uint64_t fLateSeen = 0; // LateAnswers() when last looked at
    bool fGaveUp = false;
    TKey fLastLost; // the command whose last call ended on a loss (Command 0: none)
    std::function<void(unsigned, unsigned)> fNotice;
};

} // namespace tandrel::update
