// TWizard: everything the wizard window does that is not drawing. The page flow and its buttons, the
// station search and the acceptance of the station, the handheld list and the choice, the options, the
// start of the update worker and the presentations it hands to the main thread, the refusal to close
// during the update, the station's transport with its device-change notifications.
//
// A face (the Qt window, the Win32 window) builds its controls, draws Screen() whenever Refresh asks,
// and tells the core what the user did. Every method runs on the main thread (the face's). The station
// search with its exchanges runs on a thread of its own (IWizardFace::RunOffMainThread) while the main
// thread keeps the window painted, and an update worker calls IWizardFace::RunOnMainThread to have the
// presentations run there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/StationFinder.h"
#include "update/UpdateProcedure.h"
#include "usb/USB.h"
#include "wizard/WizardScreen.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::wizard {

class TUpdateRun;
struct TRunStop;

// How long a face lets a running update clean up when the session ends or a signal ends the program:
// the stop comes at the next step, and an exchange under way (at most a few seconds on a bad radio
// link) is finished first. Windows ends a program that takes longer after WM_ENDSESSION itself.
inline constexpr int kSessionEndCleanUpLimitMs = 10000;

// The station's identity on the bus.
using station::kStationProductID;
using station::kStationVendorID;

// What the core needs of a face.
class IWizardFace {
public:
    virtual ~IWizardFace() = default;
    // Draws TWizard::Screen(): whatever changed since the last call, the focus only when its
    // FocusRequests moved. repaint: what is to be painted at once.
    virtual void Refresh(TRepaint repaint) = 0;
    // A modal information box with the single button OK; returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
    // Closes the window the way the close box does (which asks TWizard::QueryClose first).
    virtual void CloseWindow() = 0;
    // Starts a thread that runs run->Execute() one priority step below normal, and calls
    // TWizard::WorkerEnded on the main thread once it has finished.
    virtual void StartWorker(std::unique_ptr<TUpdateRun> run) = 0;
    // Returns once the worker started last has ended (at once when none runs), running the worker's
    // hand-overs meanwhile but no user input.
    virtual void WaitForWorker() = 0;
    // The same, but returns after limitMs at the latest; true when no worker runs any more (it has
    // ended and been joined), false when it still runs.
    virtual bool WaitForWorkerAtMost(int limitMs) = 0;
    // Called by the worker: runs call on the main thread and returns once it has run there.
    virtual void RunOnMainThread(const std::function<void()>& call) = 0;
    // Runs job on a thread of its own and returns once it has ended. Meanwhile the window is repainted
    // and the transport's notifications are served; user input waits until it has returned. job never
    // throws and changes nothing on the screen (the station search with its exchanges).
    virtual void RunOffMainThread(const std::function<void()>& job) = 0;
};

class TWizard {
public:
    // aUsbOptions chooses the platform layers of the station's transport: the program passes the
    // defaults, tests a private bus.
    TWizard(IWizardFace& aFace, const usb::TUsbOptions& aUsbOptions = {});
    ~TWizard();
    TWizard(const TWizard&) = delete;
    TWizard& operator=(const TWizard&) = delete;

    const TWizardScreen& Screen() const { return fScreen; }
    TPage ActivePage() const { return fScreen.Page; }

    // ---- what the user did ----
    // A button was pressed (clicked, its access key, Enter or Escape). A hidden or disabled button does
    // nothing.
    void Press(TButton button);
    // The button Enter presses: the focused one (if the face knows one), else the default; none when
    // that one is hidden or disabled.
    std::optional<TButton> EnterButton(std::optional<TButton> focused) const;
    // The button Escape presses: the first of "Abbrechen" and "Schließen" that is shown and enabled.
    std::optional<TButton> EscapeButton() const;
    // A check box of the introduction page changed.
    void SetOption(TOption option, bool checked);
    // The user chose item index of the selection list.
    void Select(int index);
    // Asked before the window closes, whichever way: refused (with the message box) while the update
    // page is shown.
    bool QueryClose();

    // ---- the end of the session ----
    // While an update runs, the text that refuses the end of the session (logging off, shutting down,
    // the restart for system updates): the same as the close refusal's. Empty otherwise.
    std::string SessionEndRefusal() const;
    // The session ends (or the program is told to end by a signal) whatever the user wants. A running
    // update is asked to stop at its next step: it still unlocks and resets the handheld and restores
    // the station's flags, which then have reached the station. Waits up to limitMs for that while the
    // worker's hand-overs are served (the page shows how the run ended); true when no run is left.
    bool EndSession(int limitMs);

    // ---- page switching and the presentations ----
    void ShowPage(TPage page);
    void ShowFailure(const std::string& message);
    // The update page as a run starts: "Abbrechen" and "Weiter" greyed (the first half of starting an
    // update; the worker follows).
    void ShowUpdatePage();
    // The selection list from a search that found several handhelds: one item per address, kept in
    // text order, the first selected.
    void FillSelection(const std::vector<uint16_t>& networkAddresses);
    // Run on the main thread for the worker (see update::IUpdateView).
    void ShowStatus(const std::string& text);
    void ShowProgressBar();
    void UpdateProgressBar(std::optional<int> barPosition);
    void HideProgressBar();
    void ShowSuccessPage();
    void ShowFailurePage(const std::string& text);
    // The face's worker thread has finished: a run that showed no final page must not leave the window
    // on the update page, and the station is let go (another program may use it now).
    void WorkerEnded();

    // ---- the station ----
    usb::THidUsb& SearchUSB() { return *fSearchUSB; }
    // The station object of the latest search while the wizard works with it (null before the first
    // search, when it found none or none it could use, and once a run has ended).
    device::TDevice* Device() const { return fDevice.get(); }
    // That station as the flags note knows it (path and serial number; empty without a station).
    const station::TStationListing& StationListing() const { return fStationListing; }
    update::TUpdateContainers& Containers() { return *fContainers; }
    update::TUpdateOptions Options() const { return fScreen.Options; }
    // Device changes of the station's transport, to be run on the main thread whenever its notification
    // handle is ready.
    void HandleDeviceChanges();

    // The pauses of the search (100 ms per interface) and of the update procedure: real sleeps unless a
    // test records them.
    void SetSleepFunction(update::TSleepFunction sleep);
    update::TSleepFunction SleepFunction() const { return fSleep; }

    // The worker of one run on the station object of the latest search (the face starts it).
    std::unique_ptr<TUpdateRun> NewUpdateRun(device::TDevice* aDevice, uint16_t aNetworkAddress);

private:
    void Refresh(TRepaint repaint = TRepaint::None);
    void SetDefault(TButton button);
    void GiveFocus(TButton button);
    void SearchStation();
    // Lets go of the station of the latest search: the station object and the connection.
    void ReleaseStation();
    void StartSelectedUpdate();
    void StartUpdate(uint16_t networkAddress);

    IWizardFace& fFace;
    TWizardScreen fScreen;
    std::unique_ptr<usb::THidUsb> fSearchUSB;
    std::unique_ptr<device::TDevice> fDevice;
    station::TStationListing fStationListing;
    std::unique_ptr<update::TUpdateContainers> fContainers;
    update::TSleepFunction fSleep;
    // The stop of the run started last (shared with it; null before the first run).
    std::shared_ptr<TRunStop> fRunStop;
};

} // namespace tandrel::wizard
