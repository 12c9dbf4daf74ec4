// The loss-tolerant way of driving an update over a weak radio link, as tandrel-tool does: commands
// repeated after a lost phase, phase waits learned from the round trips of the run (or fixed), and
// optionally resuming where an interrupted run stopped. The wizard uses none of it.
//
//   update::TRadioSession radio(device, radioOptions);
//   update::TUpdateOptions options = ...;
//   radio.Apply(options);
//   update::TUpdateProcedure procedure(view, radio.Commands(), address, options, containers);
//   procedure.Execute();
//   const update::TUpdateReport report = radio.Report(procedure);
#pragma once

#include <cstdint>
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

struct TRadioOptions {
    unsigned Retries = 2;        // repetitions of a command after a lost radio phase
    uint32_t RadioTimeOutMs = 0; // 0: learned per command and phase; otherwise this wait for every phase
    bool Resume = false;         // leave sectors that hold the image already as they are
};

// The largest repetition count and fixed wait the options accept.
inline constexpr unsigned kMaxRetries = 20;
inline constexpr uint32_t kMaxRadioTimeOutMs = 60000;

// What happened during one handheld's update.
struct TUpdateReport {
    uint64_t RadioExchanges = 0;
    uint64_t PhasesLost = 0;
    uint64_t CommandsRepeated = 0;
    uint32_t SectorsSkipped = 0; // by TRadioOptions::Resume
    uint64_t Milliseconds = 0;
};

// One handheld's update on one station object. Puts its time-out policy on the device for its
// lifetime (the device must outlive it and run no other exchange meanwhile); the destructor takes it
// off again.
class TRadioSession {
public:
    TRadioSession(device::TDevice& aDevice, const TRadioOptions& aOptions);
    ~TRadioSession();
    TRadioSession(const TRadioSession&) = delete;
    TRadioSession& operator=(const TRadioSession&) = delete;

    // The commands to hand to the procedure.
    IHandheldCommands& Commands() { return fRetrying; }
    // Sets what the procedure itself does differently (resuming).
    void Apply(TUpdateOptions& options) const;
    // The figures of the run, once procedure.Execute() has returned.
    TUpdateReport Report(const TUpdateProcedure& procedure) const;
    const TRadioStatistics& Statistics() const { return fRetrying.Statistics(); }
    // The learned waits (null with a fixed wait).
    const device::TLearnedRadioTimeOuts* LearnedTimeOuts() const { return fLearned.get(); }

private:
    device::TDevice& fDevice;
    TRadioOptions fOptions;
    std::unique_ptr<device::TLearnedRadioTimeOuts> fLearned;
    std::unique_ptr<device::TFixedRadioTimeOuts> fFixed;
    device::IRadioTimeOutPolicy* fPrevious;
    TDeviceCommands fDeviceCommands;
    TRetryingCommands fRetrying;
};

} // namespace tandrel::update
