// The Qt face of the wizard, TMainForm: builds the window's controls, draws the core's screen
// (wizard/Wizard.h) whenever the core asks, and forwards what the user does. Every decision (page
// flow, buttons, station search, the update worker's presentations, closing) lives in the core.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/UpdateThread.h"
#include "update/UpdateProcedure.h"
#include "usb/USB.h"
#include "wizard/Wizard.h"
#include "wizard/WizardTexts.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStackedWidget;

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::app {

using wizard::HexDigit;
using wizard::kApplicationTitle;
using wizard::kStationProductID;
using wizard::kStationVendorID;
using wizard::kVersionMajor;
using wizard::kVersionMinor;

// The core's caption as the window shows it.
QString WindowCaption();

// A text as the window shows it: UTF-8 to QString, every "\r" (alone or before "\n") a line break.
QString DisplayText(const std::string& text);
QString DisplayText(const QString& text);

class TMainForm : public QWidget, private wizard::IWizardFace {
    Q_OBJECT

public:
    // Shows the modal information box of a refused close; tests put a recorder in its place.
    using TMessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

    // aUsbOptions chooses the platform layers of the station's transport; the program passes the
    // defaults, tests a virtual bus of their own.
    explicit TMainForm(const usb::TUsbOptions& aUsbOptions = {}, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    wizard::TWizard& Core() const { return *fCore; }

    // Page switching and the failure presentation (the core's, on the page widget given).
    void ShowPage(QWidget* Page);
    void ShowFailure(const QString& Message);
    // The one click handler of the four buttons.
    void BitBtnClick(QObject* Sender);
    // Asked before the window closes (every way of closing goes through closeEvent).
    void FormCloseQuery(bool& CanClose);

    // The presentations the update worker hands to the main thread (the core's).
    void ShowStatus(const QString& text);
    void ShowProgressBar();
    void UpdateProgressBar(std::optional<int> barPosition);
    void HideProgressBar();
    void ShowSuccessPage();
    void ShowFailurePage(const QString& text);

    // The synchronous hand-over of the update worker: the worker parks one call with SetHandOver and
    // has RunHandOver run on the main thread (QMetaObject::invokeMethod, BlockingQueuedConnection);
    // RunHandOver takes the call under the hand-over lock, runs it and marks it done under the lock,
    // and the worker passes the lock once more with HandOverDone. The call's data and everything the
    // main thread did meanwhile are thereby published through a standard mutex as well, which race
    // checkers see (they do not see inside the toolkit's own queue).
    void SetHandOver(std::function<void()> call);
    Q_INVOKABLE void RunHandOver();
    void HandOverDone();

    QWidget* ActivePage() const;
    // The three check boxes of the introduction page, as the core keeps them.
    update::TUpdateOptions Options() const { return fCore->Options(); }
    update::TSleepFunction SleepFunction() const { return fCore->SleepFunction(); }
    usb::THidUsb& SearchUSB() const { return fCore->SearchUSB(); }
    // The station object of the latest search (null when it found none, or before the first one).
    device::TDevice* Device() const { return fCore->Device(); }
    update::TUpdateContainers& Containers() const { return fCore->Containers(); }
    // The update worker of the current run (null when none runs).
    TUpdateThread* UpdateThread() const { return fUpdateThread.data(); }

    // The pauses of the search (100 ms per interface) and of the update procedure. The program sleeps
    // for real; tests pass a function that only records.
    void SetSleepFunction(update::TSleepFunction sleep) { fCore->SetSleepFunction(std::move(sleep)); }
    void SetMessageBoxFunction(TMessageBoxFunction show);
    // The modal information box (the one a refused close shows).
    void ShowInformation(const QString& text);

    // The button the Enter key presses when no button has the focus.
    QPushButton* DefaultButton() const { return fDefaultButton; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // wizard::IWizardFace
    void Refresh(wizard::TRepaint repaint) override;
    void ShowMessage(const std::string& text) override;
    void CloseWindow() override;
    void StartWorker(std::unique_ptr<wizard::TUpdateRun> run) override;
    void WaitForWorker() override;
    bool WaitForWorkerAtMost(int limitMs) override;
    void RunOnMainThread(const std::function<void()>& call) override;
    void RunOffMainThread(const std::function<void()>& job) override;

    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void RestorePlacement();
    void SavePlacement();
    void SetDefaultButton(QPushButton* button);
    QWidget* PageWidget(wizard::TPage page) const;
    QPushButton* ButtonWidget(wizard::TButton button) const;

    // Header bar.
    QFrame* PanelPageControl = nullptr;
    QLabel* LabelPageControl = nullptr;
    QLabel* ImagePageControl = nullptr;
    // Page area.
    QStackedWidget* PageControl = nullptr;
    QWidget* TabSheetIntroduction = nullptr;
    QWidget* TabSheetConnection = nullptr;
    QWidget* TabSheetSelection = nullptr;
    QWidget* TabSheetUpdate = nullptr;
    QWidget* TabSheetSuccess = nullptr;
    QWidget* TabSheetFail = nullptr;
    QLabel* LabelIntroduction = nullptr;
    QCheckBox* CheckBoxUpdateSameFirmware = nullptr;
    QCheckBox* CheckBoxUpdateSameResource = nullptr;
    QCheckBox* CheckBoxPutDataVerify = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ComboBoxSelection = nullptr;
    QLabel* LabelUpdate = nullptr;
    QProgressBar* ProgressBarUpdate = nullptr;
    QLabel* LabelUpdateInfo = nullptr;
    QLabel* LabelSuccess = nullptr;
    QLabel* LabelFail = nullptr;
    QLabel* LabelFailInfo = nullptr;
    // Button bar.
    QFrame* PanelButtons = nullptr;
    QPushButton* BitBtnCancel = nullptr;
    QPushButton* BitBtnReStart = nullptr;
    QPushButton* BitBtnNext = nullptr;
    QPushButton* BitBtnClose = nullptr;
    QPushButton* fDefaultButton = nullptr;

    std::unique_ptr<wizard::TWizard> fCore;
    QSocketNotifier* fNotifier = nullptr;
    // What of the core's screen is drawn already (the rest is compared with the widgets themselves).
    uint32_t fFocusRequestsShown = 0;
    uint32_t fItemsVersionShown = 0;
    QPointer<TUpdateThread> fUpdateThread;
    std::mutex fHandOverLock;
    std::function<void()> fHandOver;
    TMessageBoxFunction fMessageBox;
};

} // namespace tandrel::app
