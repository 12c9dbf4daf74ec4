#include "wizard/Wizard.h"

#include <algorithm>
#include <utility>

#include "device/VSM_ConfigCode.h"
#include "station/FlagsNote.h"
#include "update/Messages.h"
#include "update/NetworkChildren.h"
#include "update/StationCheck.h"
#include "wizard/UpdateRun.h"
#include "wizard/WizardTexts.h"

namespace tandrel::wizard {

const char* PageCaption(TPage page) {
    switch (page) {
    case TPage::Introduction:
        return kCaptionIntroduction;
    case TPage::Connection:
        return kCaptionConnection;
    case TPage::Selection:
        return kCaptionSelection;
    case TPage::Update:
        return kCaptionUpdate;
    case TPage::Success:
        return kCaptionSuccess;
    case TPage::Fail:
        return kCaptionFail;
    }
    return "";
}

TWizard::TWizard(IWizardFace& aFace, const usb::TUsbOptions& aUsbOptions)
    : fFace(aFace), fSearchUSB(std::make_unique<usb::THidUsb>(aUsbOptions)),
      fContainers(std::make_unique<update::TUpdateContainers>()), fSleep(update::RealSleep()) {
    // The station's transport: its identifiers, no handlers. An unplugged station closes it (in
    // HandleDeviceChanges); the next search finds whatever is there then.
    fSearchUSB->SetVendorID(kStationVendorID);
    fSearchUSB->SetProductID(kStationProductID);
    fSearchUSB->SetSyncDataReceived(false);
    fSearchUSB->SetDropReceivedPackages(false);

    // The window as it opens: the introduction page, "Abbrechen" and "&Starten" (default, focused).
    fScreen.Button(TButton::Cancel) = {true, true, kButtonCancel};
    fScreen.Button(TButton::ReStart) = {false, true, kButtonReStart};
    fScreen.Button(TButton::Next) = {true, true, kButtonStart};
    fScreen.Button(TButton::Close) = {false, true, kButtonClose};
    fScreen.Default = TButton::Next;
    fScreen.Focus = TButton::Next;
    fScreen.FocusRequests = 1;
    fScreen.FailMessage = kFailPlaceholder;
    fScreen.UpdateInfo = kUpdateInfoPlaceholder;
}

TWizard::~TWizard() {
    // The station object before the transport it uses. (The face has let any run end before.)
    fDevice.reset();
}

void TWizard::Refresh(TRepaint repaint) {
    fFace.Refresh(repaint);
}

void TWizard::SetDefault(TButton button) {
    fScreen.Default = button;
}

void TWizard::GiveFocus(TButton button) {
    fScreen.Focus = button;
    ++fScreen.FocusRequests;
}

void TWizard::SetSleepFunction(update::TSleepFunction sleep) {
    fSleep = sleep ? std::move(sleep) : update::RealSleep();
}

// ---- what the user did ------------------------------------------------------------------------------

void TWizard::Press(TButton button) {
    if (!fScreen.Usable(button))
        return;
    switch (button) {
    case TButton::Next:
        switch (fScreen.Page) {
        case TPage::Introduction:
            ShowPage(TPage::Connection);
            GiveFocus(TButton::Next);
            fScreen.Button(TButton::Next).Caption = kButtonNext;
            // The options keep their state; the update reads them when it starts.
            break;
        case TPage::Connection:
            SearchStation();
            break;
        case TPage::Selection:
            StartSelectedUpdate();
            break;
        default:
            break;
        }
        break;
    case TButton::ReStart:
        // The caption of "Weiter", the options and the selection list stay as they are.
        ShowPage(TPage::Connection);
        fScreen.Button(TButton::ReStart).Visible = false;
        fScreen.Button(TButton::Close).Visible = false;
        fScreen.Button(TButton::Cancel).Visible = true;
        fScreen.Button(TButton::Next).Visible = true;
        SetDefault(TButton::Next);
        GiveFocus(TButton::Next);
        break;
    case TButton::Cancel:
    case TButton::Close:
        fFace.CloseWindow();
        return;
    }
    Refresh();
}

std::optional<TButton> TWizard::EnterButton(std::optional<TButton> focused) const {
    const TButton target = focused.value_or(fScreen.Default);
    if (!fScreen.Usable(target))
        return std::nullopt;
    return target;
}

std::optional<TButton> TWizard::EscapeButton() const {
    for (const TButton button : {TButton::Cancel, TButton::Close})
        if (fScreen.Usable(button))
            return button;
    return std::nullopt;
}

void TWizard::SetOption(TOption option, bool checked) {
    switch (option) {
    case TOption::UpdateSameFirmware:
        fScreen.Options.UpdateSameFirmware = checked;
        break;
    case TOption::UpdateSameResource:
        fScreen.Options.UpdateSameResource = checked;
        break;
    case TOption::PutDataVerify:
        fScreen.Options.PutDataVerify = checked;
        break;
    }
}

void TWizard::Select(int index) {
    if (index >= 0 && static_cast<size_t>(index) < fScreen.Items.size())
        fScreen.Selected = index;
}

bool TWizard::QueryClose() {
    if (fScreen.Page != TPage::Update)
        return true;
    fFace.ShowMessage(kCloseRefusedText);
    return false;
}

// ---- the end of the session -------------------------------------------------------------------------

std::string TWizard::SessionEndRefusal() const {
    return fScreen.Page == TPage::Update ? kCloseRefusedText : "";
}

bool TWizard::EndSession(int limitMs) {
    if (fRunStop != nullptr)
        fRunStop->Requested = true;
    return fFace.WaitForWorkerAtMost(limitMs);
}

// ---- page switching and the presentations ------------------------------------------------------------

void TWizard::ShowPage(TPage page) {
    // The header label follows with the page, in one change of the screen.
    fScreen.Page = page;
    Refresh();
}

void TWizard::ShowFailure(const std::string& message) {
    fScreen.Page = TPage::Fail;
    fScreen.FailMessage = message;
    fScreen.Button(TButton::Cancel).Enabled = true;
    fScreen.Button(TButton::Next).Enabled = true;
    fScreen.Button(TButton::Cancel).Visible = true;
    fScreen.Button(TButton::Close).Visible = false;
    fScreen.Button(TButton::Next).Visible = false;
    fScreen.Button(TButton::ReStart).Visible = true;
    SetDefault(TButton::ReStart);
    GiveFocus(TButton::ReStart);
    Refresh(TRepaint::Window);
}

void TWizard::FillSelection(const std::vector<uint16_t>& networkAddresses) {
    std::vector<TSelectionItem> items;
    items.reserve(networkAddresses.size());
    for (const uint16_t address : networkAddresses)
        items.push_back({SelectionItemText(address), address});
    // A sorted list keeps its items in text order: "Addresse 10" before "Addresse 9".
    std::stable_sort(items.begin(), items.end(),
                     [](const TSelectionItem& a, const TSelectionItem& b) { return a.Text < b.Text; });
    fScreen.Items = std::move(items);
    fScreen.Selected = fScreen.Items.empty() ? -1 : 0;
    ++fScreen.ItemsVersion;
    Refresh();
}

void TWizard::ShowStatus(const std::string& text) {
    fScreen.UpdateInfo = text;
    Refresh(TRepaint::Window);
}

void TWizard::ShowProgressBar() {
    fScreen.ProgressPosition = 0;
    fScreen.ProgressShown = true;
    Refresh();
}

void TWizard::UpdateProgressBar(std::optional<int> barPosition) {
    if (barPosition)
        fScreen.ProgressPosition = std::clamp(*barPosition, 0, 100);
    Refresh(TRepaint::ProgressBar);
}

void TWizard::HideProgressBar() {
    fScreen.ProgressShown = false;
    Refresh();
}

void TWizard::ShowSuccessPage() {
    fScreen.Page = TPage::Success;
    fScreen.Button(TButton::Cancel).Enabled = true;
    fScreen.Button(TButton::Next).Enabled = true;
    fScreen.Button(TButton::Cancel).Visible = false;
    fScreen.Button(TButton::Next).Visible = false;
    fScreen.Button(TButton::Close).Visible = true;
    SetDefault(TButton::Close);
    GiveFocus(TButton::Close);
    fScreen.Button(TButton::ReStart).Visible = true;
    Refresh(TRepaint::Window);
}

void TWizard::ShowFailurePage(const std::string& text) {
    // Without a text the presentation is the same and the previous message stays.
    ShowFailure(text.empty() ? fScreen.FailMessage : text);
}

void TWizard::WorkerEnded() {
    if (fScreen.Page == TPage::Update)
        ShowFailure(update::kUnexpectedFaultText);
    // The run is over and the final page needs no station: it is let go, so that another program
    // (a connection is exclusive) may work on it while this window stays open. "Erneut starten"
    // searches again.
    ReleaseStation();
}

void TWizard::ReleaseStation() {
    fDevice.reset();
    fStationListing = {};
    fSearchUSB->Close();
}

// ---- the station search and the start of an update ----------------------------------------------------

void TWizard::HandleDeviceChanges() {
    fSearchUSB->HandleNotifications();
}

namespace {

// What the search found, handed from its thread to the main thread.
struct TSearchResult {
    station::TSearchVerdict Verdict = station::TSearchVerdict::NoStation;
    std::unique_ptr<device::TDevice> Device;
    station::TStationListing Listing;
    bool Accepted = false;
    std::string Refusal;
    bool ChildrenRead = false;
    std::vector<uint16_t> Handhelds;
    bool Fault = false; // something outside the search's own failures (memory exhaustion)
};

} // namespace

void TWizard::SearchStation() {
    // A run that has shown its final page may still be winding down; it must be gone before its
    // station object is released.
    fFace.WaitForWorker();
    fDevice.reset();
    fStationListing = {};

    // Every exchange of the search off the main thread: the pauses, the opening of the interfaces, the
    // station's identity and its network children.
    TSearchResult result;
    fFace.RunOffMainThread([this, &result] {
        try {
            result.Verdict = station::SearchStation(*fSearchUSB, fSleep);
            if (result.Verdict != station::TSearchVerdict::OneStation)
                return;
            result.Device = std::make_unique<device::TDevice>(fSearchUSB.get(), nullptr);
            result.Device->Update(false);
            // Flags that a program of this project left changed when it was killed (the station is
            // this wizard's now: nobody else works on it) are put back before anything reads them
            // as the station's own; silently, as the wizard has nothing the user could do about it.
            result.Listing.Path = fSearchUSB->DeviceName();
            result.Listing.SerialNumber = fSearchUSB->SerialNumberStr();
            station::RestoreLeftFlags(*result.Device, result.Listing);
            result.Accepted = update::AcceptStation(*result.Device, result.Refusal);
            if (result.Accepted)
                result.ChildrenRead = update::ReadNetworkChildren(*result.Device, result.Handhelds);
        } catch (...) {
            result.Fault = true;
        }
    });

    if (result.Fault) {
        ShowFailure(update::kUnexpectedFaultText);
        return;
    }
    if (result.Verdict != station::TSearchVerdict::OneStation) {
        ShowFailure(result.Verdict == station::TSearchVerdict::SeveralStations ? update::kSeveralStationsText
                                                                               : update::kNoStationText);
        return;
    }
    fDevice = std::move(result.Device);
    fStationListing = std::move(result.Listing);
    // A station the wizard cannot work with is let go at once (a connection is exclusive).
    if (!result.Accepted) {
        ReleaseStation();
        ShowFailure(result.Refusal);
        return;
    }
    if (!result.ChildrenRead || result.Handhelds.empty()) {
        ReleaseStation();
        ShowFailure(update::kNoHandheldText);
        return;
    }
    if (result.Handhelds.size() == 1) {
        StartUpdate(result.Handhelds.front());
        return;
    }
    FillSelection(result.Handhelds);
    ShowPage(TPage::Selection);
}

void TWizard::StartSelectedUpdate() {
    const int index = fScreen.Selected;
    if (index < 0 || static_cast<size_t>(index) >= fScreen.Items.size() || fDevice == nullptr)
        return; // nothing to update: the list is empty or the station is gone
    StartUpdate(fScreen.Items[static_cast<size_t>(index)].NetworkAddress);
}

void TWizard::ShowUpdatePage() {
    fScreen.Page = TPage::Update;
    fScreen.Button(TButton::Cancel).Enabled = false;
    fScreen.Button(TButton::Next).Enabled = false;
    Refresh();
}

void TWizard::StartUpdate(uint16_t networkAddress) {
    ShowUpdatePage();
    fFace.StartWorker(NewUpdateRun(fDevice.get(), networkAddress));
}

std::unique_ptr<TUpdateRun> TWizard::NewUpdateRun(device::TDevice* aDevice, uint16_t aNetworkAddress) {
    fRunStop = std::make_shared<TRunStop>();
    return std::make_unique<TUpdateRun>(*this, fFace, aDevice, aNetworkAddress, fRunStop);
}

} // namespace tandrel::wizard
