// The wizard window TMainForm: six pages, the button bar, the placement store, the station search and
// the hand-over methods the update worker runs on the main thread.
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

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStackedWidget;

#include "usb/USB.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::app {

// The application title and the window caption's fixed part.
inline constexpr const char* kApplicationTitle = "Tandrel Aktualisierungsprogramm";

// The program version shown in the caption: major as one hexadecimal digit, minor as two.
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 0x05;

// The low four bits of a byte as one upper-case hexadecimal digit.
char HexDigit(uint8_t value);

// "Tandrel Aktualisierungsprogramm V" + HexDigit(major) + "." + HexDigit(minor >> 4) + HexDigit(minor).
QString WindowCaption();

// A text as the window shows it: UTF-8 to QString, every "\r" (alone or before "\n") a line break.
QString DisplayText(const std::string& text);
QString DisplayText(const QString& text);

// The station's identity on the bus.
inline constexpr uint16_t kStationVendorID = 5840;
inline constexpr uint16_t kStationProductID = 1235;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Shows the modal information box of a refused close; tests put a recorder in its place.
    using TMessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

    // aUsbOptions chooses the platform layers of SearchUSB; the program passes the defaults, tests a
    // virtual bus of their own.
    explicit TMainForm(usb::TUsbOptions aUsbOptions = {}, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Page switching and the two end-of-run presentations.
    void ShowPage(QWidget* Page);
    void ShowFailure(const QString& Message);
    // The one click handler of the four buttons.
    void BitBtnClick(QObject* Sender);
    // Asked before the window closes (every way of closing goes through closeEvent).
    void FormCloseQuery(bool& CanClose);

    // Run on the main thread by the update worker (synchronous hand-over).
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
    // The three check boxes of the introduction page, read on the main thread when a run starts.
    update::TUpdateOptions Options() const;
    update::TSleepFunction SleepFunction() const { return fSleep; }
    usb::THidUsb& SearchUSB() const { return *fSearchUSB; }
    // The station object of the latest search (null when it found none, or before the first one).
    device::TDevice* Device() const { return fDevice.get(); }
    update::TUpdateContainers& Containers() const { return *fContainers; }
    // The update worker of the current run (null when none runs).
    TUpdateThread* UpdateThread() const { return fUpdateThread.data(); }

    // The pauses of the search (100 ms per interface) and of the update procedure. The program sleeps
    // for real; tests pass a function that only records.
    void SetSleepFunction(update::TSleepFunction sleep);
    void SetMessageBoxFunction(TMessageBoxFunction show);

    // The button the Enter key presses when no button has the focus.
    QPushButton* DefaultButton() const { return fDefaultButton; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void RestorePlacement();
    void SavePlacement();
    void SetDefaultButton(QPushButton* button);
    QString PageCaption(QWidget* page) const;

    void SearchStation();
    void StartSelectedUpdate();
    void StartUpdate(uint16_t networkAddress);
    void WaitForUpdateThread();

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

    std::unique_ptr<usb::THidUsb> fSearchUSB;
    QSocketNotifier* fNotifier = nullptr;
    std::unique_ptr<device::TDevice> fDevice;
    std::unique_ptr<update::TUpdateContainers> fContainers;
    QPointer<TUpdateThread> fUpdateThread;
    std::mutex fHandOverLock;
    std::function<void()> fHandOver;
    update::TSleepFunction fSleep;
    TMessageBoxFunction fMessageBox;
};

} // namespace tandrel::app
