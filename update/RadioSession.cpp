/*
 * Stacks the command layers of one update: the inner commands, the layer that repeats them, and
 * the session that forwards to it. The device and the repeating layer share a single time-out
 * policy, owned by the session and installed on the device until the destructor runs. The closing
 * report gathers its figures from the repeating layer, the device and the procedure.
 */
#include "update/RadioSession.h"

#include "device/VSM_ConfigCode.h"
#include "update/UpdateProcedure.h"

namespace tandrel::update {

TRadioSession::TRadioSession(device::TDevice& aDevice, const TRadioOptions& aOptions)
    : TRadioSession(aDevice, std::make_unique<TDeviceCommands>(aDevice), nullptr, aOptions) {}

TRadioSession::TRadioSession(device::TDevice& aDevice, IHandheldCommands& aInner,
                             const TRadioOptions& aOptions)
    : TRadioSession(aDevice, nullptr, &aInner, aOptions) {}

// Both public constructors end here with exactly one of aOwnInner and aInner set. Members are
// initialised in the order of their declaration: fRetrying must stay last, as its arguments use
// fOwnInner and, through Policy(), fLearned and fFixed.
TRadioSession::TRadioSession(device::TDevice& aDevice, std::unique_ptr<TDeviceCommands> aOwnInner,
                             IHandheldCommands* aInner, const TRadioOptions& aOptions)
    : fDevice(aDevice), fOptions(aOptions), fLearned(MakeLearned(aOptions)), fFixed(MakeFixed(aOptions)),
      fPrevious(aDevice.RadioTimeOutPolicy()), fLateAtStart(aDevice.LateRadioAnswers()),
      fOwnInner(std::move(aOwnInner)),
      fRetrying(aInner != nullptr ? *aInner : *fOwnInner,
                TRetryOptions{aOptions.Retries, aOptions.GiveUpAfterMs, Policy(), {}, [&aDevice] {
                                  return aDevice.LateRadioAnswers();
                              }}) {
    // The base class is built before fRetrying exists, so the forwarding target can only be set
    // here.
    SetInner(fRetrying);
    // Last, because a constructor that throws runs no destructor, and the device would keep a
    // pointer to a destroyed policy.
    fDevice.SetRadioTimeOutPolicy(Policy());
}

// A wait of 0 selects the learned policy; MakeFixed tests the opposite, so exactly one of the two
// exists.
std::unique_ptr<device::TLearnedRadioTimeOuts> TRadioSession::MakeLearned(const TRadioOptions& options) {
    return options.RadioTimeOutMs == 0 ? std::make_unique<device::TLearnedRadioTimeOuts>() : nullptr;
}

std::unique_ptr<device::TFixedRadioTimeOuts> TRadioSession::MakeFixed(const TRadioOptions& options) {
    return options.RadioTimeOutMs != 0 ? std::make_unique<device::TFixedRadioTimeOuts>(options.RadioTimeOutMs)
                                       : nullptr;
}

device::IRadioTimeOutPolicy* TRadioSession::Policy() const {
    return fLearned ? static_cast<device::IRadioTimeOutPolicy*>(fLearned.get()) : fFixed.get();
}

// The device's count does not start with the session: 7 at the start and 10 now give 3.
uint64_t TRadioSession::LateAnswers() const {
    return fDevice.LateRadioAnswers() - fLateAtStart;
}

// This body runs before the members are destroyed, so the device lets go of the policy while it
// still exists.
TRadioSession::~TRadioSession() {
    fDevice.SetRadioTimeOutPolicy(fPrevious);
}

void TRadioSession::Apply(TUpdateOptions& options) const {
    options.Resume = fOptions.Resume;
}

TUpdateReport TRadioSession::Report(const TUpdateProcedure& procedure) const {
    const TRadioStatistics& s = fRetrying.Statistics();
    TUpdateReport r;
    r.RadioExchanges = s.Exchanges;
    r.WaitsExpired = s.WaitsExpired;
    r.LateAnswers = LateAnswers();
    r.NotDelivered = s.NotDelivered;
    r.CommandsRepeated = s.Repeated;
    r.GaveUp = fRetrying.GaveUp();
    r.SectorsSkipped = procedure.SectorsSkipped();
    r.Milliseconds = procedure.ElapsedMilliseconds();
    return r;
}

} // namespace tandrel::update
