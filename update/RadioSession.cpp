#include "update/RadioSession.h"

#include "device/VSM_ConfigCode.h"
#include "update/UpdateProcedure.h"

namespace tandrel::update {

TRadioSession::TRadioSession(device::TDevice& aDevice, const TRadioOptions& aOptions)
    : TRadioSession(aDevice, std::make_unique<TDeviceCommands>(aDevice), nullptr, aOptions) {}

TRadioSession::TRadioSession(device::TDevice& aDevice, IHandheldCommands& aInner,
                             const TRadioOptions& aOptions)
    : TRadioSession(aDevice, nullptr, &aInner, aOptions) {}

TRadioSession::TRadioSession(device::TDevice& aDevice, std::unique_ptr<TDeviceCommands> aOwnInner,
                             IHandheldCommands* aInner, const TRadioOptions& aOptions)
    : fDevice(aDevice), fOptions(aOptions), fPrevious(aDevice.RadioTimeOutPolicy()),
      fOwnInner(std::move(aOwnInner)), fRetrying(aInner != nullptr ? *aInner : *fOwnInner, aOptions.Retries) {
    if (fOptions.RadioTimeOutMs == 0) {
        fLearned = std::make_unique<device::TLearnedRadioTimeOuts>();
        fDevice.SetRadioTimeOutPolicy(fLearned.get());
    } else {
        fFixed = std::make_unique<device::TFixedRadioTimeOuts>(fOptions.RadioTimeOutMs);
        fDevice.SetRadioTimeOutPolicy(fFixed.get());
    }
}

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
    r.PhasesLost = s.PhasesLost;
    r.CommandsRepeated = s.Repeated;
    r.SectorsSkipped = procedure.SectorsSkipped();
    r.Milliseconds = procedure.ElapsedMilliseconds();
    return r;
}

} // namespace tandrel::update
