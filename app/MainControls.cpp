// The controls of the Qt window: the header bar, the six pages with their pictures and texts, the
// button bar, each in the place the window was designed with.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <string>

#include "app/Main.h"
#include "wizard/FormGeometry.h"
#include "wizard/WizardTexts.h"

namespace tandrel::app {

namespace {

// Geometry of the window (client pixels).
using wizard::kButtonBarHeight;
using wizard::kButtonHeight;
using wizard::kButtonWidth;
using wizard::kClientHeight;
using wizard::kClientWidth;
using wizard::kHeaderHeight;
using wizard::kPageHeight;
using wizard::kPictureHeight;
using wizard::kPictureWidth;

// Text colours of the pages.
const QColor kUpperTextColour(0x00, 0x80, 0x80); // teal
// QColor is a plain value, so these constants may be built before main creates the QApplication. A
// QPixmap or QIcon must not be added here in the same way, because a pixmap needs the application
// object first.
const QColor kLowerTextColour(0x00, 0x00, 0x80); // navy
const QColor kFailTextColour(0xFF, 0x00, 0x00);  // red
const QColor kHeaderColour(0x80, 0x80, 0x80);    // grey

// A core text as the window shows it.
QString T(const char* text) {
    // A const char* can convert to std::string as well as to QString, so the string type is
    // spelled out to choose the DisplayText overload. The text must not be null, since a
    // std::string cannot be built from a null pointer.
    return DisplayText(std::string(text));
}

// Builds a wrapped, top-left aligned text label in one colour. The parent widget owns the label
// and deletes it, so callers may keep the pointer but must not delete it. An empty name leaves the
// object name unset.
QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text, const QColor& colour) {
    auto* label = new QLabel(parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    // Without this, QLabel guesses the format and would render a text containing tags as rich
    // text. Plain text shows characters such as < as they stand, which matters for messages put
    // into the label at run time.
    label->setTextFormat(Qt::PlainText);
    // The window has a fixed width, so long texts have to break inside their column instead of
    // asking for a wider page.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(DisplayText(text));
    // Changes a copy of the palette and sets it back, so the other colour roles keep the values
    // the label already had.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Builds a picture label of fixed size from an embedded resource. If the resource cannot be
// loaded, the pixmap is null and the label stays empty but keeps its size, so the text column
// beside it does not move.
QLabel* NewPicture(QWidget* parent, const QString& name, const QString& resource) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setFixedSize(kPictureWidth, kPictureHeight);
    // Stretches the pixmap to the fixed size whatever its own dimensions are. The aspect ratio is
    // not kept, so artwork of other proportions would look distorted.
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(resource));
    picture->setAttribute(Qt::WA_TranslucentBackground);
    return picture;
}

// Builds one button of the bar. The caller chooses the left edge alone; size and height in the bar
// are the same for the four buttons. The coordinates are relative to the parent, which therefore
// has to be the bar panel.
QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text, const QString& icon,
                       bool pictureRight, int left) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(16, 16));
    // The window keeps its own default button (SetDefaultButton), so Qt's automatic choice of a
    // default button stays off.
    button->setAutoDefault(false);
    // The picture right of the text: the button lays out its content mirrored.
    if (pictureRight)
        button->setLayoutDirection(Qt::RightToLeft);
    // Centres the button vertically with an integer division: in a bar 40 pixels high, say, a 25
    // pixel button would start at 7 and leave 8 below it.
    button->setGeometry(left, (kButtonBarHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    return button;
}

// One page: the picture at the top left, the upper text and the page's controls right of it, then the
// rows across the page, the lower text at the bottom.
struct TPageLayout {
    // Both pointers are borrowed: the page owns the grid, and the grid owns the nested right
    // column.
    QGridLayout* Grid;
    QVBoxLayout* Right;
};

// Installs a two-column grid on the page, which must not have a layout yet. Row 0 is taken by the
// picture and the right column; the rows from 1 on are left to the caller, who normally finishes
// with AddLowerText.
TPageLayout NewPageLayout(QWidget* page, QLabel* picture) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 5);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(picture, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    // Created without a parent; addLayout below hands it to the grid, which then deletes it.
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    grid->addLayout(right, 0, 1);
    // Column 1 takes the spare width, so the picture column stays as narrow as the picture.
    grid->setColumnStretch(1, 1);
    return {grid, right};
}

// Adds the lower text as the last row of a page, below a stretch that keeps it at the bottom.
void AddLowerText(TPageLayout& layout, QLabel* lower, int row) {
    // The given row absorbs the spare height and the text goes into the row after it. With row 1
    // the text lands in row 2; a page that already uses row 1 for a message passes 2 and gets its
    // text in row 3. Passing an occupied row would stretch that row's content instead of an empty
    // gap.
    layout.Grid->setRowStretch(row, 1);
    layout.Grid->addWidget(lower, row + 1, 0, 1, 2, Qt::AlignBottom);
}

// The header bar: the page's caption in white on grey, the header picture at the right.
struct THeaderBar {
    QFrame* Panel;
    QLabel* Caption;
    QLabel* Picture;
};

// Places the bar's parts by fixed coordinates, without a layout. The caption and picture are
// children of the panel, so their positions count from the panel's corner.
THeaderBar NewHeaderBar(QWidget* window, const QFont& font) {
    auto* panel = new QFrame(window);
    panel->setObjectName(QStringLiteral("PanelPageControl"));
    panel->setGeometry(0, 0, kClientWidth, kHeaderHeight);
    panel->setFrameShape(QFrame::NoFrame);
    // A child widget does not paint its own background by default; without this the grey set below
    // would not appear.
    panel->setAutoFillBackground(true);
    {
        QPalette palette = panel->palette();
        palette.setColor(QPalette::Window, kHeaderColour);
        panel->setPalette(palette);
    }
    auto* caption = new QLabel(T(wizard::kCaptionIntroduction), panel);
    caption->setObjectName(QStringLiteral("LabelPageControl"));
    {
        // Works on a copy, so the bold 15 pixel font stays with the caption and the rest of the
        // window keeps the font passed in.
        QFont header = font;
        header.setBold(true);
        header.setPixelSize(15);
        caption->setFont(header);
        QPalette palette = caption->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        caption->setPalette(palette);
    }
    // The width leaves 6 pixels on both sides of the caption. With a window 400 wide and a header
    // 50 high, say, the caption is 338 wide and ends at 344, and the picture starts at 350.
    caption->setGeometry(6, 0, kClientWidth - kHeaderHeight - 12, kHeaderHeight);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ImagePageControl"));
    picture->setGeometry(kClientWidth - kHeaderHeight, 0, kHeaderHeight, kHeaderHeight);
    picture->setPixmap(QPixmap(QStringLiteral(":/artwork/header.png")));
    return {panel, caption, picture};
}

// ---- The six pages: each built into its page widget, handing back the controls the window keeps ----

struct TIntroductionPage {
    QLabel* Text;
    QCheckBox* SameFirmware;
    QCheckBox* SameResource;
    QCheckBox* PutDataVerify;
};

// Fills the introduction page. The three check boxes come out unchecked and without a caption; the
// window receives their pointers to deal with both.
TIntroductionPage FillIntroduction(QWidget* page) {
    auto layout = NewPageLayout(page, NewPicture(page, QStringLiteral("ImageIntroduction"),
                                                 QStringLiteral(":/artwork/introduction.png")));
    TIntroductionPage controls{};
    controls.Text =
        NewLabel(page, QStringLiteral("LabelIntroduction"), T(wizard::kIntroductionText), kUpperTextColour);
    layout.Right->addWidget(controls.Text);
    layout.Right->addSpacing(2);
    controls.SameFirmware = new QCheckBox(page);
    controls.SameFirmware->setObjectName(QStringLiteral("CheckBoxUpdateSameFirmware"));
    controls.SameResource = new QCheckBox(page);
    controls.SameResource->setObjectName(QStringLiteral("CheckBoxUpdateSameResource"));
    controls.PutDataVerify = new QCheckBox(page);
    controls.PutDataVerify->setObjectName(QStringLiteral("CheckBoxPutDataVerify"));
    // The order of this list is the order from top to bottom on the page. CreateControls uses the
    // same sequence for the Tab key, so change both together.
    for (QCheckBox* box : {controls.SameFirmware, controls.SameResource, controls.PutDataVerify})
        layout.Right->addWidget(box);
    // Takes the height left over in the column, which keeps the controls packed at the top beside
    // the picture.
    layout.Right->addStretch(1);
    AddLowerText(layout,
                 NewLabel(page, QStringLiteral("LabelIntroductionInfo"), T(wizard::kIntroductionInfo),
                          kLowerTextColour),
                 1);
    return controls;
}

// The connection page's second and third steps (the window's Label2 and Label1).
struct TConnectionPage {
    QLabel* Step2;
    QLabel* Step3;
};

TConnectionPage FillConnection(QWidget* page) {
    auto layout = NewPageLayout(page, NewPicture(page, QStringLiteral("ImageConnection"),
                                                 QStringLiteral(":/artwork/connection.png")));
    layout.Right->addWidget(
        NewLabel(page, QStringLiteral("LabelConnection"), T(wizard::kSelectionText), kUpperTextColour));
    // This step gets no object name and is not handed back, so the window holds no pointer to it;
    // the page still owns it.
    layout.Right->addWidget(NewLabel(page, QString(), T(wizard::kConnectionStep1), Qt::black));
    TConnectionPage controls{};
    controls.Step2 = NewLabel(page, QStringLiteral("Label2"), T(wizard::kConnectionStep2), Qt::black);
    layout.Right->addWidget(controls.Step2);
    controls.Step3 = NewLabel(page, QStringLiteral("Label1"), T(wizard::kConnectionStep3), Qt::black);
    layout.Right->addWidget(controls.Step3);
    layout.Right->addStretch(1);
    AddLowerText(layout,
                 NewLabel(page, QStringLiteral("LabelConnectionInfo"), T(wizard::kFollowInstructionsInfo),
                          kLowerTextColour),
                 1);
    return controls;
}

// The selection page (it shares the connection page's picture): its list of handhelds.
QComboBox* FillSelection(QWidget* page) {
    auto layout = NewPageLayout(
        page, NewPicture(page, QStringLiteral("ImageSelection"), QStringLiteral(":/artwork/connection.png")));
    layout.Right->addWidget(
        NewLabel(page, QStringLiteral("LabelSelection"), T(wizard::kSelectionText), kUpperTextColour));
    layout.Right->addWidget(
        NewLabel(page, QStringLiteral("LabelSelectionStep"), T(wizard::kSelectionStep), Qt::black));
    // The list is handed back empty. Not being editable, it lets the user pick an existing entry
    // but not type one.
    auto* list = new QComboBox(page);
    list->setObjectName(QStringLiteral("ComboBoxSelection"));
    list->setEditable(false);
    layout.Right->addWidget(list);
    layout.Right->addStretch(1);
    AddLowerText(layout,
                 NewLabel(page, QStringLiteral("LabelSelectionInfo"), T(wizard::kFollowInstructionsInfo),
                          kLowerTextColour),
                 1);
    return list;
}

struct TUpdatePage {
    QLabel* ProgressLabel;
    QProgressBar* Progress;
    QLabel* Info;
};

// Fills the update page, whose grid has four rows: the picture and right column in row 0, the
// changing information in row 1, the stretch in row 2 and the lower text in row 3.
TUpdatePage FillUpdate(QWidget* page) {
    auto layout = NewPageLayout(
        page, NewPicture(page, QStringLiteral("ImageUpdate"), QStringLiteral(":/artwork/update.png")));
    layout.Right->addWidget(
        NewLabel(page, QStringLiteral("LabelUpdateText"), T(wizard::kUpdateText), kUpperTextColour));
    TUpdatePage controls{};
    // The row's layout starts without a parent. Its label and bar are created as children of the
    // page and move to progressRow when setLayout installs the layout there.
    auto* progress = new QHBoxLayout;
    progress->setSpacing(6);
    controls.ProgressLabel = new QLabel(T(wizard::kProgressLabel), page);
    controls.ProgressLabel->setObjectName(QStringLiteral("LabelUpdate"));
    controls.Progress = new QProgressBar(page);
    controls.Progress->setObjectName(QStringLiteral("ProgressBarUpdate"));
    // The bar counts in percent: a value of 45 fills 45 hundredths of it.
    controls.Progress->setRange(0, 100);
    controls.Progress->setValue(0);
    controls.Progress->setTextVisible(false);
    controls.Progress->setFixedHeight(14);
    progress->addWidget(controls.ProgressLabel);
    progress->addWidget(controls.Progress, 1);
    // The row keeps its height while the two are hidden, so that the page does not jump.
    auto* progressRow = new QWidget(page);
    progressRow->setObjectName(QStringLiteral("PanelProgress"));
    progressRow->setLayout(progress);
    // The style's default margins would not fit: the bar is 14 pixels high in a row of 16, which
    // leaves 2 pixels in total.
    progress->setContentsMargins(0, 0, 0, 0);
    progressRow->setFixedHeight(16);
    layout.Right->addWidget(progressRow);
    layout.Right->addStretch(1);
    // A widget hidden explicitly stays hidden when its page is shown, so the label and the bar
    // remain invisible until they are shown themselves.
    controls.ProgressLabel->hide();
    controls.Progress->hide();
    controls.Info =
        NewLabel(page, QStringLiteral("LabelUpdateInfo"), T(wizard::kUpdateInfoPlaceholder), Qt::black);
    // Spans both columns below the picture. A longer text makes row 1 higher at the expense of the
    // stretch in row 2, so the lower text stays at the bottom.
    layout.Grid->addWidget(controls.Info, 1, 0, 1, 2);
    AddLowerText(
        layout,
        NewLabel(page, QStringLiteral("LabelUpdateInfoText"), T(wizard::kUpdateInfo), kLowerTextColour), 2);
    return controls;
}

// The success page: its upper text.
QLabel* FillSuccess(QWidget* page) {
    auto layout = NewPageLayout(
        page, NewPicture(page, QStringLiteral("ImageSuccess"), QStringLiteral(":/artwork/success.png")));
    auto* text = NewLabel(page, QStringLiteral("LabelSuccess"), T(wizard::kSuccessText), kUpperTextColour);
    layout.Right->addWidget(text);
    layout.Right->addStretch(1);
    AddLowerText(
        layout, NewLabel(page, QStringLiteral("LabelSuccessInfo"), T(wizard::kSuccessInfo), kLowerTextColour),
        1);
    return text;
}

struct TFailPage {
    QLabel* Message;
    QLabel* Info;
};

TFailPage FillFail(QWidget* page) {
    auto layout = NewPageLayout(
        page, NewPicture(page, QStringLiteral("ImageFail"), QStringLiteral(":/artwork/fail.png")));
    layout.Right->addWidget(
        NewLabel(page, QStringLiteral("LabelFailText"), T(wizard::kFailText), kUpperTextColour));
    layout.Right->addStretch(1);
    TFailPage controls{};
    // The message may be long: it has the whole width below the picture.
    controls.Message =
        NewLabel(page, QStringLiteral("LabelFail"), T(wizard::kFailPlaceholder), kFailTextColour);
    // Row 1 is occupied by the message, which is why the lower text below is added with row 2 as
    // its stretch.
    layout.Grid->addWidget(controls.Message, 1, 0, 1, 2);
    controls.Info = NewLabel(page, QStringLiteral("LabelFailInfo"), T(wizard::kFailInfo), kLowerTextColour);
    AddLowerText(layout, controls.Info, 2);
    return controls;
}

// The button bar: cancel at the left, restart in the middle, next and close (never both) at the right.
struct TButtonBar {
    QFrame* Panel;
    QPushButton* Cancel;
    QPushButton* ReStart;
    QPushButton* Next;
    QPushButton* Close;
};

TButtonBar NewButtonBar(QWidget* window) {
    auto* panel = new QFrame(window);
    panel->setObjectName(QStringLiteral("PanelButtons"));
    panel->setFrameShape(QFrame::NoFrame);
    panel->setGeometry(0, kHeaderHeight + kPageHeight, kClientWidth, kButtonBarHeight);
    // The same distance is used at the sides as above and below the buttons, so a corner button
    // sits equally far from the edges.
    const int margin = (kButtonBarHeight - kButtonHeight) / 2;
    const int leftPlace = margin;
    const int middlePlace = (kClientWidth - kButtonWidth) / 2;
    // Next and Close share this place. Close is created later and would cover Next if both were
    // visible, so whoever shows one has to hide the other.
    const int rightPlace = kClientWidth - margin - kButtonWidth;
    TButtonBar bar{panel,
                   NewButton(panel, QStringLiteral("BitBtnCancel"), T(wizard::kButtonCancel),
                             QStringLiteral(":/artwork/cancel.png"), false, leftPlace),
                   NewButton(panel, QStringLiteral("BitBtnReStart"), T(wizard::kButtonReStart),
                             QStringLiteral(":/artwork/restart.png"), true, middlePlace),
                   NewButton(panel, QStringLiteral("BitBtnNext"), T(wizard::kButtonStart),
                             QStringLiteral(":/artwork/next.png"), true, rightPlace),
                   NewButton(panel, QStringLiteral("BitBtnClose"), T(wizard::kButtonClose),
                             QStringLiteral(":/artwork/close.png"), false, rightPlace)};
    // The bar starts with Cancel and Next. Showing the window does not reveal the two buttons
    // hidden explicitly here.
    bar.ReStart->hide();
    bar.Close->hide();
    return bar;
}

} // namespace

// Creates the widget tree and fills the control members, which are null until then. It has to run
// once, before code that uses those members. The window owns the widgets through their parents, so
// the members are plain borrowed pointers.
void TMainForm::CreateControls() {
    // A fixed dialog border: a close box, no maximise and no minimise, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The header, page area and button bar are placed at fixed positions one below the other, so
    // this height has to match the sum of their three heights.
    setFixedSize(kClientWidth, kClientHeight);

    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels, not points, keeps the text in proportion to a window that is itself laid
    // out in pixels.
    font.setPixelSize(11);
    setFont(font);

    const THeaderBar header = NewHeaderBar(this, font);
    PanelPageControl = header.Panel;
    LabelPageControl = header.Caption;
    ImagePageControl = header.Picture;

    // Page area: pages without tabs, switched only by the program.
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(0, kHeaderHeight, kClientWidth, kPageHeight);
    // Makes an empty page and appends it to the stack, so the order of the calls below fixes the
    // page indexes.
    auto newPage = [this](const char* name) {
        auto* page = new QWidget(PageControl);
        page->setObjectName(QString::fromLatin1(name));
        PageControl->addWidget(page);
        return page;
    };

    // QStackedWidget makes the first page added the current one, so the window opens on the
    // introduction.
    TabSheetIntroduction = newPage("TabSheetIntroduction");
    const TIntroductionPage introduction = FillIntroduction(TabSheetIntroduction);
    LabelIntroduction = introduction.Text;
    CheckBoxUpdateSameFirmware = introduction.SameFirmware;
    CheckBoxUpdateSameResource = introduction.SameResource;
    CheckBoxPutDataVerify = introduction.PutDataVerify;

    TabSheetConnection = newPage("TabSheetConnection");
    const TConnectionPage connection = FillConnection(TabSheetConnection);
    // The member names run against their position: Label2 is the second step and Label1 the third.
    Label2 = connection.Step2;
    Label1 = connection.Step3;

    TabSheetSelection = newPage("TabSheetSelection");
    ComboBoxSelection = FillSelection(TabSheetSelection);

    TabSheetUpdate = newPage("TabSheetUpdate");
    // Within this method the local name hides both the namespace update and QWidget::update().
    const TUpdatePage update = FillUpdate(TabSheetUpdate);
    LabelUpdate = update.ProgressLabel;
    ProgressBarUpdate = update.Progress;
    LabelUpdateInfo = update.Info;

    TabSheetSuccess = newPage("TabSheetSuccess");
    LabelSuccess = FillSuccess(TabSheetSuccess);

    TabSheetFail = newPage("TabSheetFail");
    const TFailPage fail = FillFail(TabSheetFail);
    LabelFail = fail.Message;
    LabelFailInfo = fail.Info;

    const TButtonBar buttons = NewButtonBar(this);
    PanelButtons = buttons.Panel;
    BitBtnCancel = buttons.Cancel;
    BitBtnReStart = buttons.ReStart;
    BitBtnNext = buttons.Next;
    BitBtnClose = buttons.Close;
    // The lambda copies the button pointer, which tells BitBtnClick who was pressed. Passing this
    // as the context ends the connection with the window.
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
    // Links neighbouring pairs from the front, since setTabOrder places its second widget directly
    // after its first. Eight entries give seven calls: k = 1 puts Close after Cancel, k = 7 the
    // list after the last check box. The widgets must exist by now; hidden ones are skipped when
    // the user tabs.
    for (size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    // Next is the visible button on the right at the start, so Enter begins with it.
    SetDefaultButton(BitBtnNext);
}

} // namespace tandrel::app
