// The loss-tolerant way of driving an update over a weak radio link: commands repeated after a lost
// phase, phase waits learned from the round trips of the run (or fixed), a handheld that has gone
// silent given up, and (tandrel-tool only) resuming where an interrupted run stopped.
//
//   update::TRadioSession radio(device, radioOptions);
//   update::TUpdateOptions options = ...;
//   radio.Apply(options);
//   update::TUpdateProcedure procedure(view, radio, address, options, containers);
//   procedure.Execute();
//   const update::TUpdateReport report = radio.Report(procedure);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "device/RadioTimeOuts.h"
#include "update/HandheldCommands.h"
#include "update/RetryingCommands.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

class TUpdateProcedure;
struct TUpdateOptions;

// How long a handheld may stay silent before it is given up (ten seconds: a handheld that answers
// nothing that long has lost its power or left the range, and the user should hear so soon).
inline constexpr uint32_t kDefaultGiveUpAfterMs = 10000;
// Repetitions of a command after a lost phase: with one phase in ten lost, four repetitions leave a
// command failing about once in four thousand (the procedure then pauses half a second and calls it
// again), two left one in a hundred and fifty.
inline constexpr unsigned kDefaultRetries = 4;

struct TRadioOptions {
    unsigned Retries = kDefaultRetries; // repetitions of a command after a lost radio phase
    uint32_t RadioTimeOutMs = 0; // 0: learned per command and phase; otherwise this wait for every phase
    uint32_t GiveUpAfterMs = kDefaultGiveUpAfterMs; // no answer from the handheld for this long: give up
    bool Resume = false;                            // skip sectors the resume journal knows as written
};

// The largest repetition count, fixed wait and silence the options accept.
inline constexpr unsigned kMaxRetries = 20;
inline constexpr uint32_t kMaxRadioTimeOutMs = 60000;
inline constexpr uint32_t kMaxGiveUpAfterMs = 600000;

// What happened during one handheld's update.
struct TUpdateReport {
    uint64_t RadioExchanges = 0;
    uint64_t WaitsExpired = 0; // exchanges that ended because a phase's wait ran out
    uint64_t LateAnswers = 0;  // answers that came after their wait had run out (or twice)
    uint64_t NotDelivered = 0; // exchanges whose delivery to the handheld the station reported as failed
    uint64_t CommandsRepeated = 0;
    uint32_t SectorsSkipped = 0; // by TRadioOptions::Resume
    uint64_t Milliseconds = 0;
    bool GaveUp = false; // the handheld went silent
};

// The command set of one handheld's update on one station object: the inner commands, repeated after
// lost phases. Puts its time-out policy on the device for its lifetime (the device must outlive it and
// run no other exchange meanwhile); the destructor puts the previous one back. Every command goes to
// the repeating layer.
class TRadioSession : public TForwardingCommands {
public:
    // On the device's own commands.
    TRadioSession(device::TDevice& aDevice, const TRadioOptions& aOptions);
    // On a command set of the caller's that works on aDevice (not owned; it must outlive the session).
    TRadioSession(device::TDevice& aDevice, IHandheldCommands& aInner, const TRadioOptions& aOptions);
    ~TRadioSession() override;
    TRadioSession(const TRadioSession&) = delete;
    TRadioSession& operator=(const TRadioSession&) = delete;

    // Sets what the procedure itself does differently (resuming).
    void Apply(TUpdateOptions& options) const;
    // The figures of the run, once procedure.Execute() has returned.
    TUpdateReport Report(const TUpdateProcedure& procedure) const;
    const TRadioStatistics& Statistics() const { return fRetrying.Statistics(); }
    // Answers that came after their wait had run out, during this session.
    uint64_t LateAnswers() const;
    // The handheld has not answered for GiveUpAfterMs.
    bool GaveUp() const { return fRetrying.GaveUp(); }
    // A command of the caller's own on the device, repeated after a lost phase (TRetryingCommands).
    bool Repeatable(char command, uint32_t adress, const std::function<bool()>& call) {
        return fRetrying.Repeatable(command, adress, call);
    }
    int RepeatableCount(char command, uint32_t adress, const std::function<int()>& call) {
        return fRetrying.RepeatableCount(command, adress, call);
    }
    const TRadioOptions& Options() const { return fOptions; }
    // Told before each repetition of a command which one it is and of how many (a view shows it).
    void SetRepetitionNotice(std::function<void(unsigned repetition, unsigned retries)> notice) {
        fRetrying.SetRepetitionNotice(std::move(notice));
    }
    // The learned waits (null with a fixed wait).
    const device::TLearnedRadioTimeOuts* LearnedTimeOuts() const { return fLearned.get(); }

private:
    TRadioSession(device::TDevice& aDevice, std::unique_ptr<TDeviceCommands> aOwnInner,
                  IHandheldCommands* aInner, const TRadioOptions& aOptions);
    static std::unique_ptr<device::TLearnedRadioTimeOuts> MakeLearned(const TRadioOptions& options);
    static std::unique_ptr<device::TFixedRadioTimeOuts> MakeFixed(const TRadioOptions& options);
    device::IRadioTimeOutPolicy* Policy() const;

    device::TDevice& fDevice;
    TRadioOptions fOptions;
    std::unique_ptr<device::TLearnedRadioTimeOuts> fLearned;
    std::unique_ptr<device::TFixedRadioTimeOuts> fFixed;
    device::IRadioTimeOutPolicy* fPrevious;
    uint64_t fLateAtStart;
    std::unique_ptr<TDeviceCommands> fOwnInner; // when built on the device's own commands
    TRetryingCommands fRetrying;
};

} // namespace tandrel::update
