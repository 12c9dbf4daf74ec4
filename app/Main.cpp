#include "app/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <utility>

#include "app/UpdateThread.h"
#include "usb/USB.h"
#include "wizard/Placement.h"

namespace tandrel::app {

namespace {

// A core text as the window shows it.
QString T(const char* text) {
    return DisplayText(std::string(text));
}

// The placement store: the registry key "\Software\qrn\VSM_BootLoader\Forms" on Windows, an INI file
// of the same path elsewhere; the values live in the subkey named after the window.
QSettings::Format PlacementFormat() {
#ifdef Q_OS_WIN
    return QSettings::NativeFormat;
#else
    return QSettings::IniFormat;
#endif
}

// The subkey of an open store, as the core reads and writes it.
class TSettingsPlacement final : public wizard::IPlacementStore {
public:
    // Only a reference is kept, so the settings object must outlive the store, and its group must
    // be open first because names are looked up relative to it.
    explicit TSettingsPlacement(QSettings& settings) : fSettings(settings) {}
    std::optional<std::string> Read(const std::string& name) override {
        const QVariant value = fSettings.value(QString::fromStdString(name));
        // An invalid variant means the name is not stored, which differs from a stored empty text.
        if (!value.isValid())
            return std::nullopt;
        return value.toString().toStdString();
    }
    void Write(const std::string& name, const std::string& value) override {
        fSettings.setValue(QString::fromStdString(name), QString::fromStdString(value));
    }

private:
    QSettings& fSettings;
};

// The slash is the settings' own separator for nested groups, so one beginGroup call enters both
// levels.
QString PlacementGroup() {
    return QString::fromLatin1(wizard::kPlacementGroup) + QLatin1Char('/') +
           QString::fromLatin1(wizard::kPlacementSubkey);
}

} // namespace

QString WindowCaption() {
    return QString::fromUtf8(wizard::WindowCaption());
}

QString DisplayText(const QString& text) {
    QString shown = text;
    // Pairs go first: with the single "\r" replaced before them, "a\r\nb" would become "a\n\nb"
    // and show an empty line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString DisplayText(const std::string& text) {
    return DisplayText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

TMainForm::TMainForm(const usb::TUsbOptions& aUsbOptions, QWidget* parent)
    : QWidget(parent),
      fCore(std::make_unique<wizard::TWizard>(static_cast<wizard::IWizardFace&>(*this), aUsbOptions)),
      fMessageBox([](QWidget* owner, const QString& text) {
          QMessageBox box(QMessageBox::Information, T(wizard::kMessageBoxTitle), text, QMessageBox::Ok,
                          owner);
          box.exec();
      }) {
    setObjectName(QStringLiteral("MainForm"));
    CreateControls();

    // What the user does goes to the core.
    const std::pair<QCheckBox*, wizard::TOption> options[] = {
        {CheckBoxUpdateSameFirmware, wizard::TOption::UpdateSameFirmware},
        {CheckBoxUpdateSameResource, wizard::TOption::UpdateSameResource},
        {CheckBoxPutDataVerify, wizard::TOption::PutDataVerify}};
    // option = option: clang 14 (clang-tidy's) cannot capture a structured binding by its name.
    for (const auto& [box, option] : options)
        connect(box, &QCheckBox::toggled, this,
                [this, option = option](bool checked) { fCore->SetOption(option, checked); });
    connect(ComboBoxSelection, &QComboBox::currentIndexChanged, this,
            [this](int index) { fCore->Select(index); });

    // Device changes of the station's transport arrive on its notification descriptor, which the event
    // loop watches.
    const int notification = fCore->SearchUSB().NotificationFd();
    if (notification >= 0) {
        fNotifier = new QSocketNotifier(static_cast<qintptr>(notification), QSocketNotifier::Read, this);
        connect(fNotifier, &QSocketNotifier::activated, this, [this] { fCore->HandleDeviceChanges(); });
    }

    FormCreate();
}

TMainForm::~TMainForm() {
    // A run that is still going uses the station object and the containers: let it end first.
    WaitForWorker();
    // The position and window state are read here, while the widget is still whole.
    FormDestroy();
    // The notifier before the descriptor it watches; the core (station object, transport) last.
    delete fNotifier;
    fNotifier = nullptr;
    fCore.reset();
}

// The option captions and the title are set only here, while texts that change come from the
// core's screen through Refresh.
void TMainForm::FormCreate() {
    setWindowTitle(WindowCaption());
    CheckBoxUpdateSameFirmware->setText(T(wizard::kOptionUpdateSameFirmware));
    CheckBoxUpdateSameResource->setText(T(wizard::kOptionUpdateSameResource));
    CheckBoxPutDataVerify->setText(T(wizard::kOptionPutDataVerify));
    RestorePlacement();
    // The introduction page with "&Starten" focused, as the core starts.
    Refresh(wizard::TRepaint::None);
}

void TMainForm::FormDestroy() {
    SavePlacement();
}

void TMainForm::RestorePlacement() {
    QSettings settings(PlacementFormat(), QSettings::UserScope,
                       QString::fromLatin1(wizard::kPlacementOrganisation),
                       QString::fromLatin1(wizard::kPlacementApplication));
    // The store must open as for writing (the key is opened with creation allowed); otherwise the
    // window keeps the place the window system gives it.
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QSize screenSize = screen->geometry().size();
    const QRect outer = frameGeometry();
    // The group must be open before RestorePlace reads, or the names would be looked up at the top
    // of the store.
    settings.beginGroup(PlacementGroup());
    TSettingsPlacement store(settings);
    const wizard::TPlace place =
        wizard::RestorePlace(store, screenSize.width(), screenSize.height(), outer.width(), outer.height());
    // move() places the window including its frame, the same corner that pos() gives to
    // SavePlacement, so both sides use one measure.
    move(place.Left, place.Top);
    settings.endGroup();
}

void TMainForm::SavePlacement() {
    QSettings settings(PlacementFormat(), QSettings::UserScope,
                       QString::fromLatin1(wizard::kPlacementOrganisation),
                       QString::fromLatin1(wizard::kPlacementApplication));
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    settings.beginGroup(PlacementGroup());
    TSettingsPlacement store(settings);
    // The maximized and minimized states go along with the position, as pos() alone does not tell
    // whether the window is in its normal state.
    wizard::SavePlace(store, {pos().x(), pos().y()}, isMaximized(), isMinimized());
    settings.endGroup();
    // setValue may only cache a value; sync() writes it out now.
    settings.sync(); // errors while writing are of no consequence for the closing window
}

// Maps a core page to its widget; ShowPage uses it in reverse by trying every page. A new page
// needs a case here, since Refresh passes the result on without testing for null.
QWidget* TMainForm::PageWidget(wizard::TPage page) const {
    switch (page) {
    case wizard::TPage::Introduction:
        return TabSheetIntroduction;
    case wizard::TPage::Connection:
        return TabSheetConnection;
    case wizard::TPage::Selection:
        return TabSheetSelection;
    case wizard::TPage::Update:
        return TabSheetUpdate;
    case wizard::TPage::Success:
        return TabSheetSuccess;
    case wizard::TPage::Fail:
        return TabSheetFail;
    }
    return nullptr;
}

// Each button number below kButtonCount needs a case here, because Refresh and keyPressEvent use
// the result without testing for null.
QPushButton* TMainForm::ButtonWidget(wizard::TButton button) const {
    switch (button) {
    case wizard::TButton::Cancel:
        return BitBtnCancel;
    case wizard::TButton::ReStart:
        return BitBtnReStart;
    case wizard::TButton::Next:
        return BitBtnNext;
    case wizard::TButton::Close:
        return BitBtnClose;
    }
    return nullptr;
}

QWidget* TMainForm::ActivePage() const {
    return PageControl->currentWidget();
}

// Marks one button and clears the other three, then remembers it so that Refresh can skip an
// unchanged default. In a plain QWidget the mark does not make Enter press the button;
// keyPressEvent does that.
void TMainForm::SetDefaultButton(QPushButton* button) {
    for (QPushButton* each : {BitBtnCancel, BitBtnReStart, BitBtnNext, BitBtnClose})
        each->setDefault(each == button);
    fDefaultButton = button;
}

// An empty function is ignored, so fMessageBox can be called without a test.
void TMainForm::SetMessageBoxFunction(TMessageBoxFunction show) {
    if (show)
        fMessageBox = std::move(show);
}

// ---- Drawing the core's screen ---------------------------------------------------------------------

void TMainForm::Refresh(wizard::TRepaint repaint) {
    // Each widget is compared with the screen before it is set, so a second call with the same
    // screen changes nothing and causes no needless repaint.
    const wizard::TWizardScreen& screen = fCore->Screen();
    {
        // One change without intermediate paints; redrawing resumes however it ends.
        struct TResume {
            QWidget* Window;
            ~TResume() { Window->setUpdatesEnabled(true); }
        };
        setUpdatesEnabled(false);
        TResume resume{this};

        const QString header = T(screen.Header());
        if (LabelPageControl->text() != header)
            LabelPageControl->setText(header);
        QWidget* page = PageWidget(screen.Page);
        if (PageControl->currentWidget() != page)
            PageControl->setCurrentWidget(page);

        for (size_t k = 0; k < wizard::kButtonCount; ++k) {
            const auto which = static_cast<wizard::TButton>(k);
            const wizard::TButtonState& state = screen.Button(which);
            QPushButton* button = ButtonWidget(which);
            if (button->isEnabled() != state.Enabled)
                button->setEnabled(state.Enabled);
            // Equal values mean a mismatch: hidden and wanted visible, or shown and not wanted.
            // isVisible() would not do, as it is also false for each button while the window
            // itself is not yet shown.
            if (button->isHidden() == state.Visible)
                button->setVisible(state.Visible);
            const QString caption = T(state.Caption.c_str());
            if (button->text() != caption)
                button->setText(caption);
        }
        if (fDefaultButton != ButtonWidget(screen.Default))
            SetDefaultButton(ButtonWidget(screen.Default));

        const QString fail = DisplayText(screen.FailMessage);
        if (LabelFail->text() != fail)
            LabelFail->setText(fail);
        const QString info = DisplayText(screen.UpdateInfo);
        if (LabelUpdateInfo->text() != info)
            LabelUpdateInfo->setText(info);
        if (ProgressBarUpdate->value() != screen.ProgressPosition)
            ProgressBarUpdate->setValue(screen.ProgressPosition);
        if (ProgressBarUpdate->isHidden() == screen.ProgressShown)
            ProgressBarUpdate->setVisible(screen.ProgressShown);
        if (LabelUpdate->isHidden() == screen.ProgressShown)
            LabelUpdate->setVisible(screen.ProgressShown);

        const std::pair<QCheckBox*, bool> options[] = {
            {CheckBoxUpdateSameFirmware, screen.Options.UpdateSameFirmware},
            {CheckBoxUpdateSameResource, screen.Options.UpdateSameResource},
            {CheckBoxPutDataVerify, screen.Options.PutDataVerify}};
        for (const auto& [box, checked] : options)
            if (box->isChecked() != checked)
                box->setChecked(checked);

        // The list is rebuilt only when the core's version number has moved on; otherwise at most
        // the selected row is changed.
        if (fItemsVersionShown != screen.ItemsVersion) {
            // One batch: no paints and no selection changes while the list is refilled.
            ComboBoxSelection->setUpdatesEnabled(false);
            // Without the blocker, clear() would report index -1 and the core would take it as the
            // user's selection.
            const QSignalBlocker blocker(ComboBoxSelection);
            ComboBoxSelection->clear();
            for (const wizard::TSelectionItem& item : screen.Items)
                ComboBoxSelection->addItem(T(item.Text.c_str()), QVariant::fromValue(item.NetworkAddress));
            // Set after filling, because adding the first item to an empty list selects it by
            // itself.
            ComboBoxSelection->setCurrentIndex(screen.Selected);
            ComboBoxSelection->setUpdatesEnabled(true);
            fItemsVersionShown = screen.ItemsVersion;
        } else if (ComboBoxSelection->currentIndex() != screen.Selected) {
            const QSignalBlocker blocker(ComboBoxSelection);
            ComboBoxSelection->setCurrentIndex(screen.Selected);
        }
    }
    // The core counts its focus requests, so focus moves once per new request and stays where the
    // user put it on other refreshes. This follows the button updates, since a disabled or hidden
    // button cannot take the focus.
    if (fFocusRequestsShown != screen.FocusRequests) {
        ButtonWidget(screen.Focus)->setFocus();
        fFocusRequestsShown = screen.FocusRequests;
    }
    // repaint() draws at once instead of waiting for the event loop. It has to come after the
    // block above, because nothing is drawn while updates are disabled.
    if (repaint == wizard::TRepaint::Window)
        this->repaint();
    else if (repaint == wizard::TRepaint::ProgressBar)
        ProgressBarUpdate->repaint();
}

void TMainForm::ShowMessage(const std::string& text) {
    ShowInformation(DisplayText(text));
}

void TMainForm::ShowInformation(const QString& text) {
    fMessageBox(this, text);
}

// close() goes through closeEvent, so the core is asked here as well and can keep the window open.
void TMainForm::CloseWindow() {
    close();
}

// ---- What the user does --------------------------------------------------------------------------

void TMainForm::ShowPage(QWidget* Page) {
    // Finds the page number belonging to the widget; a widget that is no page matches nothing and
    // leaves the core unchanged.
    for (size_t k = 0; k < wizard::kPageCount; ++k)
        if (PageWidget(static_cast<wizard::TPage>(k)) == Page)
            fCore->ShowPage(static_cast<wizard::TPage>(k));
}

void TMainForm::ShowFailure(const QString& Message) {
    fCore->ShowFailure(Message.toStdString());
}

// Finds the button by comparing the sender with each widget; any other sender is ignored.
void TMainForm::BitBtnClick(QObject* Sender) {
    for (size_t k = 0; k < wizard::kButtonCount; ++k)
        if (ButtonWidget(static_cast<wizard::TButton>(k)) == Sender)
            fCore->Press(static_cast<wizard::TButton>(k));
}

void TMainForm::FormCloseQuery(bool& CanClose) {
    CanClose = fCore->QueryClose();
}

// The core's answer decides: an ignored event leaves the window open.
void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is removed so that Enter on the number block, which carries it, still counts
    // as a key without modifiers. With Shift or Ctrl held, the key goes to the base class.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The core names the button; a button that is greyed here does nothing when clicked.
    auto press = [this](std::optional<wizard::TButton> button) {
        if (button)
            ButtonWidget(*button)->click();
    };
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Stays empty when the focus is on something other than the four buttons, such as the
        // list; the core is told so and chooses.
        std::optional<wizard::TButton> focused;
        for (size_t k = 0; k < wizard::kButtonCount; ++k)
            if (ButtonWidget(static_cast<wizard::TButton>(k))->hasFocus())
                focused = static_cast<wizard::TButton>(k);
        press(fCore->EnterButton(focused));
        event->accept();
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        press(fCore->EscapeButton());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- The update worker -----------------------------------------------------------------------------

void TMainForm::StartWorker(std::unique_ptr<wizard::TUpdateRun> run) {
    auto* thread = new TUpdateThread(this, std::move(run));
    fUpdateThread = thread;
    // The core lets the station go when the run has ended: the thread's end is awaited first, as the
    // run's last steps still use the station object.
    connect(thread, &QThread::finished, this, [this, ended = QPointer<TUpdateThread>(thread)] {
        if (ended != nullptr)
            ended->AwaitEnd();
        fCore->WorkerEnded();
    });
    thread->Start();
}

// Ends with the thread finished and deleted, or returns at once when there is none. It must run on
// the main thread, which serves the hand-overs meanwhile.
void TMainForm::WaitForWorker() {
    if (fUpdateThread == nullptr)
        return;
    if (!fUpdateThread->isFinished()) {
        // The worker may be waiting for the main thread to run one of its hand-overs: keep them
        // flowing (without user input) until it has ended.
        QEventLoop loop;
        connect(fUpdateThread.data(), &QThread::finished, &loop, &QEventLoop::quit);
        // Asked again after connecting: a run that ended just before has already sent its signal,
        // and the loop would never quit.
        if (fUpdateThread != nullptr && !fUpdateThread->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (fUpdateThread != nullptr) {
        // finished is sent shortly before the thread has really ended, and a thread object must
        // not be deleted while still running.
        fUpdateThread->wait();
        delete fUpdateThread.data();
    }
}

bool TMainForm::WaitForWorkerAtMost(int limitMs) {
    if (fUpdateThread != nullptr && !fUpdateThread->isFinished()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(fUpdateThread.data(), &QThread::finished, &loop, &QEventLoop::quit);
        limit.start(limitMs);
        if (fUpdateThread != nullptr && !fUpdateThread->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (fUpdateThread != nullptr && !fUpdateThread->isFinished())
        return false;
    WaitForWorker();
    return true;
}

// For the worker only: a blocking queued call from the main thread to itself would wait forever.
// Capturing the call by reference is enough, because this method returns only after RunHandOver
// has run it.
void TMainForm::RunOnMainThread(const std::function<void()>& call) {
    SetHandOver([&call] { call(); });
    // RunHandOver is looked up by its name at run time, so renaming the method means changing this
    // text too.
    QMetaObject::invokeMethod(this, "RunHandOver", Qt::BlockingQueuedConnection);
    HandOverDone();
}

// Runs the job on a thread of its own and returns only when it has ended, so capturing by
// reference is sound. The caller is held in a nested event loop, and other handlers may run before
// it continues.
void TMainForm::RunOffMainThread(const std::function<void()>& job) {
    // The job's results reach the main thread through a standard mutex as well, which race checkers
    // see (they do not see inside the toolkit's own thread end).
    std::mutex done;
    std::unique_ptr<QThread> thread(QThread::create([&job, &done] {
        std::lock_guard lock(done);
        job();
    }));
    QEventLoop loop;
    // The signal crosses threads and is therefore queued, so a job that ends before exec() begins
    // still makes the loop quit.
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Paints and device changes go on; the user's input waits until the job has ended.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    // Taking the lock the job has released makes everything it wrote visible here.
    std::lock_guard lock(done);
}

// There is one slot, so a second call stored before the first has run would replace it.
void TMainForm::SetHandOver(std::function<void()> call) {
    std::lock_guard lock(fHandOverLock);
    fHandOver = std::move(call);
}

void TMainForm::RunHandOver() {
    std::function<void()> call;
    {
        std::lock_guard lock(fHandOverLock);
        call = std::move(fHandOver);
        // A moved-from function has no defined content; clearing it makes a further run without a
        // new SetHandOver do nothing.
        fHandOver = nullptr;
    }
    // Run with the lock released, so a call that takes long, such as one showing a message box,
    // does not hold it.
    if (call)
        call();
    // Whatever the call did is published to the worker through the same lock.
    std::lock_guard lock(fHandOverLock);
}

// Called by the worker after the blocking call; passing through the lock lets it see what the main
// thread did before its last unlock.
void TMainForm::HandOverDone() {
    std::lock_guard lock(fHandOverLock);
}

// ---- The presentations (the core's) ------------------------------------------------------------------

void TMainForm::ShowStatus(const QString& text) {
    // These methods touch no widget: they change the core, whose screen Refresh draws.
    // toStdString() gives UTF-8, which DisplayText expects on the way back.
    fCore->ShowStatus(text.toStdString());
}

void TMainForm::ShowProgressBar() {
    fCore->ShowProgressBar();
}

// An empty position is passed on as it is, leaving its meaning to the core.
void TMainForm::UpdateProgressBar(std::optional<int> barPosition) {
    fCore->UpdateProgressBar(barPosition);
}

void TMainForm::HideProgressBar() {
    fCore->HideProgressBar();
}

void TMainForm::ShowSuccessPage() {
    fCore->ShowSuccessPage();
}

void TMainForm::ShowFailurePage(const QString& text) {
    fCore->ShowFailurePage(text.toStdString());
}

} // namespace tandrel::app
