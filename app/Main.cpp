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
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "app/UpdateThread.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_ConfigTypes.h"
#include "update/Messages.h"
#include "update/NetworkChildren.h"
#include "update/StationCheck.h"
#include "usb/USB.h"

namespace tandrel::app {

namespace {

// Geometry of the window (client pixels).
constexpr int kClientWidth = 392;
constexpr int kClientHeight = 268;
constexpr int kHeaderHeight = 22;
constexpr int kPageHeight = 205;
constexpr int kButtonBarHeight = 41;
constexpr int kButtonWidth = 105;
constexpr int kButtonHeight = 25;
constexpr int kPictureWidth = 120;
constexpr int kPictureHeight = 90;

// Text colours of the pages.
const QColor kUpperTextColour(0x00, 0x80, 0x80); // teal
const QColor kLowerTextColour(0x00, 0x00, 0x80); // navy
const QColor kFailTextColour(0xFF, 0x00, 0x00);  // red
const QColor kHeaderColour(0x80, 0x80, 0x80);    // grey

const char* const kCloseRefusedText =
    "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!";

// The placement store: the registry key "\Software\qrn\VSM_BootLoader\Forms" on Windows, an INI file
// of the same path elsewhere; the values live in the subkey named after the window.
const char* const kSettingsOrganisation = "qrn";
const char* const kSettingsApplication = "VSM_BootLoader";
const char* const kSettingsGroup = "Forms/MainForm";

QSettings::Format PlacementFormat() {
#ifdef Q_OS_WIN
    return QSettings::NativeFormat;
#else
    return QSettings::IniFormat;
#endif
}

// A stored decimal value, or the default when it is missing or not a number.
int ReadInteger(const QSettings& settings, const QString& name, int fallback) {
    const QVariant value = settings.value(name);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok, 10);
    return ok ? number : fallback;
}

QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text, const QColor& colour) {
    auto* label = new QLabel(parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(DisplayText(text));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel* NewPicture(QWidget* parent, const QString& name, const QString& resource) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setFixedSize(kPictureWidth, kPictureHeight);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(resource));
    picture->setAttribute(Qt::WA_TranslucentBackground);
    return picture;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text, const QString& icon,
                       bool pictureRight, int left) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setAutoDefault(false);
    // The picture right of the text: the button lays out its content mirrored.
    if (pictureRight)
        button->setLayoutDirection(Qt::RightToLeft);
    button->setGeometry(left, (kButtonBarHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    return button;
}

// One page: the picture at the top left, the upper text and the page's controls right of it, then the
// rows across the page, the lower text at the bottom.
struct TPageLayout {
    QGridLayout* Grid;
    QVBoxLayout* Right;
};

TPageLayout NewPageLayout(QWidget* page, QLabel* picture) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 5);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(picture, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    grid->addLayout(right, 0, 1);
    grid->setColumnStretch(1, 1);
    return {grid, right};
}

// Adds the lower text as the last row of a page, below a stretch that keeps it at the bottom.
void AddLowerText(TPageLayout& layout, QLabel* lower, int row) {
    layout.Grid->setRowStretch(row, 1);
    layout.Grid->addWidget(lower, row + 1, 0, 1, 2, Qt::AlignBottom);
}

} // namespace

char HexDigit(uint8_t value) {
    const uint8_t n = value & 0x0F;
    return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
}

QString WindowCaption() {
    QString caption = QString::fromUtf8(kApplicationTitle) + QStringLiteral(" V");
    caption += QChar::fromLatin1(HexDigit(kVersionMajor));
    caption += QLatin1Char('.');
    caption += QChar::fromLatin1(HexDigit(kVersionMinor >> 4));
    caption += QChar::fromLatin1(HexDigit(kVersionMinor));
    return caption;
}

QString DisplayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString DisplayText(const std::string& text) {
    return DisplayText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

TMainForm::TMainForm(usb::TUsbOptions aUsbOptions, QWidget* parent)
    : QWidget(parent), fSearchUSB(std::make_unique<usb::THidUsb>(std::move(aUsbOptions))),
      fContainers(std::make_unique<update::TUpdateContainers>()), fSleep(update::RealSleep()),
      fMessageBox([](QWidget* owner, const QString& text) {
          QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
                          owner);
          box.exec();
      }) {
    setObjectName(QStringLiteral("MainForm"));
    CreateControls();

    // The station search's transport: the station's identifiers, no handlers; device changes arrive
    // on its notification descriptor, which the event loop watches.
    fSearchUSB->SetVendorID(kStationVendorID);
    fSearchUSB->SetProductID(kStationProductID);
    fSearchUSB->SetSyncDataReceived(false);
    fSearchUSB->SetDropReceivedPackages(false);
    const int notification = fSearchUSB->NotificationFd();
    if (notification >= 0) {
        fNotifier = new QSocketNotifier(static_cast<qintptr>(notification), QSocketNotifier::Read, this);
        connect(fNotifier, &QSocketNotifier::activated, this, [this] { fSearchUSB->HandleNotifications(); });
    }

    FormCreate();
}

TMainForm::~TMainForm() {
    // A run that is still going uses the station object and the containers: let it end first.
    WaitForUpdateThread();
    FormDestroy();
    // The station object before the transport it uses; the notifier before the descriptor it watches.
    fDevice.reset();
    delete fNotifier;
    fNotifier = nullptr;
}

void TMainForm::CreateControls() {
    // A fixed dialog border: a close box, no maximise and no minimise, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);

    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    // Header bar.
    PanelPageControl = new QFrame(this);
    PanelPageControl->setObjectName(QStringLiteral("PanelPageControl"));
    PanelPageControl->setGeometry(0, 0, kClientWidth, kHeaderHeight);
    PanelPageControl->setFrameShape(QFrame::NoFrame);
    PanelPageControl->setAutoFillBackground(true);
    {
        QPalette palette = PanelPageControl->palette();
        palette.setColor(QPalette::Window, kHeaderColour);
        PanelPageControl->setPalette(palette);
    }
    LabelPageControl = new QLabel(QStringLiteral("Einleitung"), PanelPageControl);
    LabelPageControl->setObjectName(QStringLiteral("LabelPageControl"));
    {
        QFont header = font;
        header.setBold(true);
        header.setPixelSize(15);
        LabelPageControl->setFont(header);
        QPalette palette = LabelPageControl->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        LabelPageControl->setPalette(palette);
    }
    LabelPageControl->setGeometry(6, 0, kClientWidth - kHeaderHeight - 12, kHeaderHeight);
    LabelPageControl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ImagePageControl = new QLabel(PanelPageControl);
    ImagePageControl->setObjectName(QStringLiteral("ImagePageControl"));
    ImagePageControl->setGeometry(kClientWidth - kHeaderHeight, 0, kHeaderHeight, kHeaderHeight);
    ImagePageControl->setPixmap(QPixmap(QStringLiteral(":/artwork/header.png")));

    // Page area: pages without tabs, switched only by the program.
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(0, kHeaderHeight, kClientWidth, kPageHeight);

    auto newPage = [this](const char* name) {
        auto* page = new QWidget(PageControl);
        page->setObjectName(QString::fromLatin1(name));
        PageControl->addWidget(page);
        return page;
    };

    // Introduction.
    TabSheetIntroduction = newPage("TabSheetIntroduction");
    {
        auto layout = NewPageLayout(TabSheetIntroduction,
                                    NewPicture(TabSheetIntroduction, QStringLiteral("ImageIntroduction"),
                                               QStringLiteral(":/artwork/introduction.png")));
        LabelIntroduction = NewLabel(TabSheetIntroduction, QStringLiteral("LabelIntroduction"),
                                     QStringLiteral("Willkommen! Dieser Assistent hilft Ihnen beim "
                                                    "Aktualisieren Ihrer Tandrel. Betätigen Sie bitte den "
                                                    "Schalter 'Starten'."),
                                     kUpperTextColour);
        layout.Right->addWidget(LabelIntroduction);
        layout.Right->addSpacing(2);
        CheckBoxUpdateSameFirmware = new QCheckBox(TabSheetIntroduction);
        CheckBoxUpdateSameFirmware->setObjectName(QStringLiteral("CheckBoxUpdateSameFirmware"));
        CheckBoxUpdateSameResource = new QCheckBox(TabSheetIntroduction);
        CheckBoxUpdateSameResource->setObjectName(QStringLiteral("CheckBoxUpdateSameResource"));
        CheckBoxPutDataVerify = new QCheckBox(TabSheetIntroduction);
        CheckBoxPutDataVerify->setObjectName(QStringLiteral("CheckBoxPutDataVerify"));
        for (QCheckBox* box : {CheckBoxUpdateSameFirmware, CheckBoxUpdateSameResource, CheckBoxPutDataVerify})
            layout.Right->addWidget(box);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetIntroduction, QStringLiteral("LabelIntroductionInfo"),
                              QStringLiteral("Um den Assistenten zu starten betätigen Sie bitte den Schalter "
                                             "\"Starten\". Wenn Sie den Assistenten nicht starten wollen, so "
                                             "können Sie diesen Assistenten mit dem Schalter \"Abbrechen\" "
                                             "beenden!"),
                              kLowerTextColour),
                     1);
    }

    // Connection.
    TabSheetConnection = newPage("TabSheetConnection");
    {
        auto layout = NewPageLayout(TabSheetConnection,
                                    NewPicture(TabSheetConnection, QStringLiteral("ImageConnection"),
                                               QStringLiteral(":/artwork/connection.png")));
        layout.Right->addWidget(NewLabel(TabSheetConnection, QStringLiteral("LabelConnection"),
                                         QStringLiteral("Gehen Sie bitte wie folgt vor:"), kUpperTextColour));
        layout.Right->addWidget(NewLabel(
            TabSheetConnection, QString(),
            QStringLiteral("1. Verbinden Sie die Vostrum über das USB-Kabel mit dem PC und schließen "
                           "Sie die Vostrum an das Netzteil (Trafo) an."),
            Qt::black));
        Label2 = NewLabel(TabSheetConnection, QStringLiteral("Label2"),
                          QStringLiteral("2. Schalten Sie die Tandrel, die Sie aktualisieren wollen, ein."),
                          Qt::black);
        layout.Right->addWidget(Label2);
        Label1 = NewLabel(TabSheetConnection, QStringLiteral("Label1"),
                          QStringLiteral("3. Betätigen Sie den Schalter \"Weiter\"."), Qt::black);
        layout.Right->addWidget(Label1);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetConnection, QStringLiteral("LabelConnectionInfo"),
                              QStringLiteral("Bitte folgen Sie den obigen Anweisungen!"), kLowerTextColour),
                     1);
    }

    // Selection (shares the connection page's picture).
    TabSheetSelection = newPage("TabSheetSelection");
    {
        auto layout =
            NewPageLayout(TabSheetSelection, NewPicture(TabSheetSelection, QStringLiteral("ImageSelection"),
                                                        QStringLiteral(":/artwork/connection.png")));
        layout.Right->addWidget(NewLabel(TabSheetSelection, QStringLiteral("LabelSelection"),
                                         QStringLiteral("Gehen Sie bitte wie folgt vor:"), kUpperTextColour));
        layout.Right->addWidget(
            NewLabel(TabSheetSelection, QStringLiteral("LabelSelectionStep"),
                     QStringLiteral("Wählen Sie aus der unteren Liste die Tandrel aus, die Sie aktualisieren "
                                    "wollen. Betätigen Sie bitte anschließend den Schalter 'Weiter'!"),
                     Qt::black));
        ComboBoxSelection = new QComboBox(TabSheetSelection);
        ComboBoxSelection->setObjectName(QStringLiteral("ComboBoxSelection"));
        ComboBoxSelection->setEditable(false);
        layout.Right->addWidget(ComboBoxSelection);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetSelection, QStringLiteral("LabelSelectionInfo"),
                              QStringLiteral("Bitte folgen Sie den obigen Anweisungen!"), kLowerTextColour),
                     1);
    }

    // Update.
    TabSheetUpdate = newPage("TabSheetUpdate");
    {
        auto layout = NewPageLayout(TabSheetUpdate, NewPicture(TabSheetUpdate, QStringLiteral("ImageUpdate"),
                                                               QStringLiteral(":/artwork/update.png")));
        layout.Right->addWidget(NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateText"),
                                         QStringLiteral("Im Moment wird die Tandrel aktualisiert. Im unteren "
                                                        "Balken können Sie den Fortschritt beobachten. Bitte "
                                                        "warten Sie, bis die Aktualisierung abgeschlossen "
                                                        "wurde."),
                                         kUpperTextColour));
        auto* progress = new QHBoxLayout;
        progress->setSpacing(6);
        LabelUpdate = new QLabel(QStringLiteral("Fortschritt"), TabSheetUpdate);
        LabelUpdate->setObjectName(QStringLiteral("LabelUpdate"));
        ProgressBarUpdate = new QProgressBar(TabSheetUpdate);
        ProgressBarUpdate->setObjectName(QStringLiteral("ProgressBarUpdate"));
        ProgressBarUpdate->setRange(0, 100);
        ProgressBarUpdate->setValue(0);
        ProgressBarUpdate->setTextVisible(false);
        ProgressBarUpdate->setFixedHeight(14);
        progress->addWidget(LabelUpdate);
        progress->addWidget(ProgressBarUpdate, 1);
        // The row keeps its height while the two are hidden, so that the page does not jump.
        auto* progressRow = new QWidget(TabSheetUpdate);
        progressRow->setObjectName(QStringLiteral("PanelProgress"));
        progressRow->setLayout(progress);
        progress->setContentsMargins(0, 0, 0, 0);
        progressRow->setFixedHeight(16);
        layout.Right->addWidget(progressRow);
        layout.Right->addStretch(1);
        LabelUpdate->hide();
        ProgressBarUpdate->hide();
        LabelUpdateInfo = NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateInfo"),
                                   QStringLiteral("LabelUpdateInfo"), Qt::black);
        layout.Grid->addWidget(LabelUpdateInfo, 1, 0, 1, 2);
        AddLowerText(layout,
                     NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateInfoText"),
                              QStringLiteral("Das Abbrechen dieses Vorgangs ist nicht möglich."),
                              kLowerTextColour),
                     2);
    }

    // Success.
    TabSheetSuccess = newPage("TabSheetSuccess");
    {
        auto layout =
            NewPageLayout(TabSheetSuccess, NewPicture(TabSheetSuccess, QStringLiteral("ImageSuccess"),
                                                      QStringLiteral(":/artwork/success.png")));
        LabelSuccess = NewLabel(TabSheetSuccess, QStringLiteral("LabelSuccess"),
                                QStringLiteral("Gratulation! Sie haben die Aktualisierung der Tandrel "
                                               "erfolgreich abgeschlossen. Um den Assistenten zu beenden, "
                                               "betätigen Sie bitte den Schalter \"Schließen\"."),
                                kUpperTextColour);
        layout.Right->addWidget(LabelSuccess);
        layout.Right->addStretch(1);
        AddLowerText(
            layout,
            NewLabel(TabSheetSuccess, QStringLiteral("LabelSuccessInfo"),
                     QStringLiteral("Um den Assistenten zu beenden, drücken Sie bitte den Schalter "
                                    "\"Schließen\". Wenn Sie die Aktualisierung erneut durchführen "
                                    "wollen, so betätigen Sie bitte den Schalter \"Erneut starten\"!"),
                     kLowerTextColour),
            1);
    }

    // Failure.
    TabSheetFail = newPage("TabSheetFail");
    {
        auto layout = NewPageLayout(TabSheetFail, NewPicture(TabSheetFail, QStringLiteral("ImageFail"),
                                                             QStringLiteral(":/artwork/fail.png")));
        layout.Right->addWidget(NewLabel(TabSheetFail, QStringLiteral("LabelFailText"),
                                         QStringLiteral("Die Aktualisierung konnte leider nicht erfolgreich "
                                                        "abgeschlossen werden! Wir empfehlen Ihnen, die "
                                                        "Aktualisierung erneut zu starten. Drücken Sie dazu "
                                                        "bitte den Schalter \"Erneut starten\"!"),
                                         kUpperTextColour));
        layout.Right->addStretch(1);
        // The message may be long: it has the whole width below the picture.
        LabelFail =
            NewLabel(TabSheetFail, QStringLiteral("LabelFail"), QStringLiteral("LabelFail"), kFailTextColour);
        layout.Grid->addWidget(LabelFail, 1, 0, 1, 2);
        LabelFailInfo = NewLabel(
            TabSheetFail, QStringLiteral("LabelFailInfo"),
            QStringLiteral("Um den Assistenten trotzdem zu beenden, drücken Sie bitte den Schalter "
                           "\"Abbrechen\". Um die Aktualisierung erneut durchführen, so betätigen Sie "
                           "bitten den Schalter \"Erneut starten\"!"),
            kLowerTextColour);
        AddLowerText(layout, LabelFailInfo, 2);
    }

    // Button bar.
    PanelButtons = new QFrame(this);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    PanelButtons->setFrameShape(QFrame::NoFrame);
    PanelButtons->setGeometry(0, kHeaderHeight + kPageHeight, kClientWidth, kButtonBarHeight);
    const int margin = (kButtonBarHeight - kButtonHeight) / 2;
    const int leftPlace = margin;
    const int middlePlace = (kClientWidth - kButtonWidth) / 2;
    const int rightPlace = kClientWidth - margin - kButtonWidth;
    BitBtnCancel = NewButton(PanelButtons, QStringLiteral("BitBtnCancel"), QStringLiteral("Abbrechen"),
                             QStringLiteral(":/artwork/cancel.png"), false, leftPlace);
    BitBtnReStart =
        NewButton(PanelButtons, QStringLiteral("BitBtnReStart"), QStringLiteral("Erneu&t starten"),
                  QStringLiteral(":/artwork/restart.png"), true, middlePlace);
    BitBtnNext = NewButton(PanelButtons, QStringLiteral("BitBtnNext"), QStringLiteral("&Starten"),
                           QStringLiteral(":/artwork/next.png"), true, rightPlace);
    BitBtnClose = NewButton(PanelButtons, QStringLiteral("BitBtnClose"), QStringLiteral("&Schließen"),
                            QStringLiteral(":/artwork/close.png"), false, rightPlace);
    BitBtnReStart->hide();
    BitBtnClose->hide();
    for (QPushButton* button : {BitBtnCancel, BitBtnReStart, BitBtnNext, BitBtnClose})
        connect(button, &QPushButton::clicked, this, [this, button] { BitBtnClick(button); });

    // Tab order: the button bar, then the page area, then the header bar.
    QWidget* order[] = {BitBtnCancel,
                        BitBtnClose,
                        BitBtnNext,
                        BitBtnReStart,
                        CheckBoxUpdateSameFirmware,
                        CheckBoxUpdateSameResource,
                        CheckBoxPutDataVerify,
                        ComboBoxSelection};
    for (size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    SetDefaultButton(BitBtnNext);
}

void TMainForm::FormCreate() {
    setWindowTitle(WindowCaption());
    CheckBoxUpdateSameFirmware->setText(QStringLiteral("Bestehende Version überschreiben"));
    CheckBoxUpdateSameResource->setText(QStringLiteral("Bestehende Resourcen überschreiben"));
    CheckBoxPutDataVerify->setText(QStringLiteral("Übertragene Datenpakete sofort prüfen"));
    RestorePlacement();
    PageControl->setCurrentWidget(TabSheetIntroduction);
    BitBtnNext->setFocus();
}

void TMainForm::FormDestroy() {
    SavePlacement();
}

void TMainForm::RestorePlacement() {
    QSettings settings(PlacementFormat(), QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                       QString::fromLatin1(kSettingsApplication));
    // The store must open as for writing (the key is opened with creation allowed); otherwise the
    // window keeps the place the window system gives it.
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QSize screenSize = screen->geometry().size();
    const QRect outer = frameGeometry();
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    // The border is fixed: the size is never restored, only the stored size feeds the default place.
    const int height = ReadInteger(settings, QStringLiteral("Height"), outer.height());
    const int top = ReadInteger(settings, QStringLiteral("Top"), (screenSize.height() - height) / 2);
    const int width = ReadInteger(settings, QStringLiteral("Width"), outer.width());
    const int left = ReadInteger(settings, QStringLiteral("Left"), (screenSize.width() - width) / 2);
    move(left, top);
    // "Maximized" only matters for a sizeable window; read for completeness, without effect here.
    (void)ReadInteger(settings, QStringLiteral("Maximized"), 0);
    settings.endGroup();
}

void TMainForm::SavePlacement() {
    QSettings settings(PlacementFormat(), QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                       QString::fromLatin1(kSettingsApplication));
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return;
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    const int usage = ReadInteger(settings, QStringLiteral("Usage"), 0);
    // Counting wraps instead of overflowing.
    const int next = static_cast<int>(static_cast<uint32_t>(usage) + 1u);
    settings.setValue(QStringLiteral("Usage"), QString::number(next));
    const bool maximized = isMaximized();
    if (!maximized && !isMinimized()) {
        settings.setValue(QStringLiteral("Left"), QString::number(pos().x()));
        settings.setValue(QStringLiteral("Top"), QString::number(pos().y()));
    }
    settings.setValue(QStringLiteral("Maximized"), maximized ? QStringLiteral("1") : QStringLiteral("0"));
    settings.endGroup();
    settings.sync(); // errors while writing are of no consequence for the closing window
}

QString TMainForm::PageCaption(QWidget* page) const {
    if (page == TabSheetIntroduction)
        return QStringLiteral("Einleitung");
    if (page == TabSheetConnection)
        return QStringLiteral("Verbinden");
    if (page == TabSheetSelection)
        return QStringLiteral("Auswahl");
    if (page == TabSheetUpdate)
        return QStringLiteral("Aktualisierung");
    if (page == TabSheetSuccess)
        return QStringLiteral("Erfolgreich");
    if (page == TabSheetFail)
        return QStringLiteral("Fehler");
    return QString();
}

QWidget* TMainForm::ActivePage() const {
    return PageControl->currentWidget();
}

void TMainForm::SetDefaultButton(QPushButton* button) {
    for (QPushButton* each : {BitBtnCancel, BitBtnReStart, BitBtnNext, BitBtnClose})
        each->setDefault(each == button);
    fDefaultButton = button;
}

void TMainForm::SetSleepFunction(update::TSleepFunction sleep) {
    fSleep = sleep ? std::move(sleep) : update::RealSleep();
}

void TMainForm::SetMessageBoxFunction(TMessageBoxFunction show) {
    if (show)
        fMessageBox = std::move(show);
}

void TMainForm::ShowPage(QWidget* Page) {
    // One switch without intermediate paints; redrawing resumes however the two steps end.
    struct TResume {
        QWidget* Window;
        ~TResume() { Window->setUpdatesEnabled(true); }
    };
    setUpdatesEnabled(false);
    TResume resume{this};
    LabelPageControl->setText(PageCaption(Page));
    PageControl->setCurrentWidget(Page);
}

void TMainForm::ShowFailure(const QString& Message) {
    ShowPage(TabSheetFail);
    LabelFail->setText(DisplayText(Message));
    BitBtnCancel->setEnabled(true);
    BitBtnNext->setEnabled(true);
    BitBtnCancel->show();
    BitBtnClose->hide();
    BitBtnNext->hide();
    BitBtnReStart->show();
    SetDefaultButton(BitBtnReStart);
    BitBtnReStart->setFocus();
    repaint();
}

void TMainForm::BitBtnClick(QObject* Sender) {
    if (Sender == BitBtnNext) {
        QWidget* page = ActivePage();
        if (page == TabSheetIntroduction) {
            ShowPage(TabSheetConnection);
            BitBtnNext->setFocus();
            BitBtnNext->setText(QStringLiteral("Wei&ter"));
        } else if (page == TabSheetConnection) {
            SearchStation();
        } else if (page == TabSheetSelection) {
            StartSelectedUpdate();
        }
    } else if (Sender == BitBtnReStart) {
        ShowPage(TabSheetConnection);
        BitBtnReStart->hide();
        BitBtnClose->hide();
        BitBtnCancel->show();
        BitBtnNext->show();
        SetDefaultButton(BitBtnNext);
        BitBtnNext->setFocus();
    } else if (Sender == BitBtnCancel || Sender == BitBtnClose) {
        close();
    }
    LabelPageControl->setText(PageCaption(ActivePage()));
}

void TMainForm::FormCloseQuery(bool& CanClose) {
    CanClose = true;
    if (ActivePage() == TabSheetUpdate) {
        fMessageBox(this, DisplayText(QString::fromUtf8(kCloseRefusedText)));
        CanClose = false;
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    auto usable = [this](QPushButton* button) {
        return button != nullptr && button->isVisibleTo(this) && button->isEnabled();
    };
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The focused button, else the default button; a hidden or disabled one does nothing.
        QPushButton* target = fDefaultButton;
        for (QPushButton* button : {BitBtnCancel, BitBtnReStart, BitBtnNext, BitBtnClose})
            if (button->hasFocus())
                target = button;
        if (usable(target))
            target->click();
        event->accept();
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        // Both cancel buttons answer Escape; the first one shown and enabled acts.
        for (QPushButton* button : {BitBtnCancel, BitBtnClose}) {
            if (usable(button)) {
                button->click();
                break;
            }
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- The station search and the start of an update -------------------------------------------------

void TMainForm::SearchStation() {
    // A run that has shown its final page may still be winding down; it must be gone before its
    // station object is released.
    WaitForUpdateThread();
    fDevice.reset();

    int index = 0;
    int found = 0;
    std::string deviceName;
    while (fSearchUSB->GetDeviceList(index, deviceName)) {
        fSleep(100);
        if (fSearchUSB->Open(deviceName))
            ++found;
        ++index;
    }
    if (found == 0) {
        ShowFailure(QString::fromUtf8(update::kNoStationText));
        return;
    }
    if (found > 1) {
        ShowFailure(QString::fromUtf8(update::kSeveralStationsText));
        return;
    }

    fDevice = std::make_unique<device::TDevice>(fSearchUSB.get(), nullptr);
    fDevice->Update(false);
    std::string refusal;
    if (!update::AcceptStation(*fDevice, refusal)) {
        ShowFailure(QString::fromUtf8(refusal));
        return;
    }

    std::vector<uint16_t> handhelds;
    if (!update::ReadNetworkChildren(*fDevice, handhelds) || handhelds.empty()) {
        ShowFailure(QString::fromUtf8(update::kNoHandheldText));
        return;
    }
    if (handhelds.size() == 1) {
        StartUpdate(handhelds.front());
        return;
    }

    ComboBoxSelection->setUpdatesEnabled(false);
    const QSignalBlocker blocker(ComboBoxSelection);
    ComboBoxSelection->clear();
    for (const uint16_t address : handhelds) {
        ComboBoxSelection->addItem(QStringLiteral("Addresse %1").arg(address), QVariant::fromValue(address));
    }
    // Kept in text order, as a sorted list does: "Addresse 10" before "Addresse 9".
    ComboBoxSelection->model()->sort(0);
    ComboBoxSelection->setCurrentIndex(0);
    ComboBoxSelection->setUpdatesEnabled(true);
    ShowPage(TabSheetSelection);
}

void TMainForm::StartSelectedUpdate() {
    const int index = ComboBoxSelection->currentIndex();
    if (index < 0 || fDevice == nullptr)
        return; // nothing to update: the list is empty or the station is gone
    StartUpdate(static_cast<uint16_t>(ComboBoxSelection->itemData(index).toUInt()));
}

update::TUpdateOptions TMainForm::Options() const {
    update::TUpdateOptions options;
    options.UpdateSameFirmware = CheckBoxUpdateSameFirmware->isChecked();
    options.UpdateSameResource = CheckBoxUpdateSameResource->isChecked();
    options.PutDataVerify = CheckBoxPutDataVerify->isChecked();
    return options;
}

void TMainForm::StartUpdate(uint16_t networkAddress) {
    ShowPage(TabSheetUpdate);
    BitBtnCancel->setEnabled(false);
    BitBtnNext->setEnabled(false);
    auto* thread = new TUpdateThread(this, fDevice.get(), networkAddress);
    fUpdateThread = thread;
    // A worker that ends without having shown a final page must not leave the window on this page.
    connect(thread, &QThread::finished, this, [this] {
        if (ActivePage() == TabSheetUpdate)
            ShowFailure(QString::fromUtf8(update::kUnexpectedFaultText));
    });
    thread->Start();
}

void TMainForm::WaitForUpdateThread() {
    if (fUpdateThread == nullptr)
        return;
    if (!fUpdateThread->isFinished()) {
        // The worker may be waiting for the main thread to run one of its hand-overs: keep them
        // flowing (without user input) until it has ended.
        QEventLoop loop;
        connect(fUpdateThread.data(), &QThread::finished, &loop, &QEventLoop::quit);
        if (fUpdateThread != nullptr && !fUpdateThread->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (fUpdateThread != nullptr) {
        fUpdateThread->wait();
        delete fUpdateThread.data();
    }
}

// ---- Hand-overs of the update worker (main thread) --------------------------------------------------

void TMainForm::ShowStatus(const QString& text) {
    LabelUpdateInfo->setText(DisplayText(text));
    repaint();
}

void TMainForm::ShowProgressBar() {
    ProgressBarUpdate->setRange(0, 100);
    ProgressBarUpdate->setValue(0);
    ProgressBarUpdate->show();
    LabelUpdate->show();
}

void TMainForm::UpdateProgressBar(std::optional<int> barPosition) {
    if (barPosition)
        ProgressBarUpdate->setValue(*barPosition);
    ProgressBarUpdate->repaint();
}

void TMainForm::HideProgressBar() {
    ProgressBarUpdate->hide();
    LabelUpdate->hide();
}

void TMainForm::ShowSuccessPage() {
    ShowPage(TabSheetSuccess);
    BitBtnCancel->setEnabled(true);
    BitBtnNext->setEnabled(true);
    BitBtnCancel->hide();
    BitBtnNext->hide();
    BitBtnClose->show();
    SetDefaultButton(BitBtnClose);
    BitBtnClose->setFocus();
    BitBtnReStart->show();
    repaint();
}

void TMainForm::SetHandOver(std::function<void()> call) {
    std::lock_guard lock(fHandOverLock);
    fHandOver = std::move(call);
}

void TMainForm::RunHandOver() {
    std::function<void()> call;
    {
        std::lock_guard lock(fHandOverLock);
        call = std::move(fHandOver);
        fHandOver = nullptr;
    }
    if (call)
        call();
    // Whatever the call did is published to the worker through the same lock.
    std::lock_guard lock(fHandOverLock);
}

void TMainForm::HandOverDone() {
    std::lock_guard lock(fHandOverLock);
}

void TMainForm::ShowFailurePage(const QString& text) {
    if (text.isEmpty()) {
        // Same presentation, the previous message stays.
        const QString previous = LabelFail->text();
        ShowFailure(previous);
        return;
    }
    ShowFailure(text);
}

} // namespace tandrel::app
