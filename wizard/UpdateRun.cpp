#include "wizard/UpdateRun.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "device/VSM_ConfigCode.h"
#include "station/FlagsNote.h"
#include "update/Messages.h"
#include "update/RadioSession.h"
#include "update/ResumeJournal.h"
#include "update/UserState.h"
#include "wizard/Wizard.h"
#include "wizard/WizardTexts.h"

namespace tandrel::wizard {

namespace {

// The procedure's view: every call runs the core's presentation on the main thread and returns once it
// has run there. The worker never touches the screen itself.
class TMainThreadView final : public update::IUpdateView {
public:
    TMainThreadView(TWizard& aWizard, IWizardFace& aFace) : fWizard(aWizard), fFace(aFace) {}

    void ShowStatus(const std::string& text) override {
        fFace.RunOnMainThread([&] { fWizard.ShowStatus(text); });
    }
    void ShowProgressBar() override {
        fFace.RunOnMainThread([&] { fWizard.ShowProgressBar(); });
    }
    void UpdateProgressBar(std::optional<int> barPosition) override {
        fFace.RunOnMainThread([&] { fWizard.UpdateProgressBar(barPosition); });
    }
    void HideProgressBar() override {
        fFace.RunOnMainThread([&] { fWizard.HideProgressBar(); });
    }
    void ShowSuccessPage() override {
        fFinalPageShown = true;
        fFace.RunOnMainThread([&] { fWizard.ShowSuccessPage(); });
    }
    void ShowFailurePage(const std::string& text) override {
        fFinalPageShown = true;
        fFace.RunOnMainThread([&] { fWizard.ShowFailurePage(text); });
    }

    bool FinalPageShown() const { return fFinalPageShown; }

private:
    TWizard& fWizard;
    IWizardFace& fFace;
    bool fFinalPageShown = false;
};

} // namespace

TUpdateRun::TUpdateRun(TWizard& aWizard, IWizardFace& aFace, device::TDevice* aDevice,
                       uint16_t aNetworkAddress, std::shared_ptr<TRunStop> aStop)
    : fWizard(aWizard), fFace(aFace), fDevice(aDevice), fNetworkAddress(aNetworkAddress),
      fOptions(aWizard.Options()), fContainers(aWizard.Containers()), fSleep(aWizard.SleepFunction()),
      fStation(aWizard.StationListing()), fStop(std::move(aStop)) {}

TUpdateRun::~TUpdateRun() = default;

void TUpdateRun::Execute() noexcept {
    TMainThreadView view(fWizard, fFace);
    try {
        if (fDevice == nullptr) {
            view.ShowFailurePage(update::kUnexpectedFaultText);
            return;
        }
        // The one place where a run meets the procedure. Over the same radio layer as tandrel-tool with
        // its defaults: a lost radio phase is sent again instead of failing the run with a text that
        // blames something else (a lost reply to the version query reads as "no matching firmware"),
        // and the phases are waited for as long as this run has seen them take, backing off when they
        // slow down, so that a lost phase costs a round trip instead of a second; a handheld silent for
        // ten seconds is given up. No resume: every run writes what it decided to write. Without a loss
        // the run sends exactly the requests it sent before.
        // Under it the flags note (station/FlagsNote.h), as in every face: killed in the middle, the
        // wizard leaves the station's own flags to the next program that opens the station.
        update::TDeviceCommands station(*fDevice);
        station::TFlagsNoteCommands noted(station, fStation);
        update::TRadioSession radio(*fDevice, noted, update::TRadioOptions{});
        update::TUpdateProcedure procedure(view, radio, fNetworkAddress, fOptions, fContainers, fSleep);
        // The wizard resumes nothing, but what it writes ends the resume journals of the regions it
        // touches (tandrel-tool's, of an interrupted run): each region it begins replaces its journal
        // with one of this run's, removed with the region's control block. A journal left behind would
        // tell a later `update --resume` that sectors hold what they held before this run. A station
        // whose serial number cannot be read names no journal; the run goes on without.
        std::unique_ptr<update::TResumeJournal> journal;
        const std::filesystem::path folder = update::UserStateDirectory();
        if (uint32_t serial = 0; !folder.empty() && fDevice->VSM_ReadSerialNumber(serial)) {
            journal = std::make_unique<update::TResumeJournal>(folder, serial, fNetworkAddress);
            procedure.SetResumeJournal(journal.get());
        }
        procedure.SetStopRequest(&fStop->Requested);
        procedure.Execute();
        if (procedure.Stopped()) {
            // The session is ending and the process may be ended as soon as this run has: the restore of
            // the station's flags is written without an answer, so one question behind it makes sure it
            // has reached the station (the station answers in order).
            uint32_t flags = 0;
            (void)fDevice->VSM_GetAutoInformFlags(flags);
        }
        if (!view.FinalPageShown())
            view.ShowFailurePage(update::kUnexpectedFaultText);
    } catch (...) {
        // Only reached when the procedure could not even be set up (Execute itself never throws). If
        // this fails too, the core's check after the worker has ended (WorkerEnded) takes over.
        try {
            if (!view.FinalPageShown())
                view.ShowFailurePage(update::kUnexpectedFaultText);
        } catch (...) {
        }
    }
}

} // namespace tandrel::wizard
