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
// Used for the text at the bottom of each page; the text beside the picture takes
// kUpperTextColour.
const QColor kLowerTextColour(0x00, 0x00, 0x80); // navy
// Marks the failure message itself; the fixed texts around it keep the usual page colours.
const QColor kFailTextColour(0xFF, 0x00, 0x00);  // red
// Background of the header bar, on which the caption is drawn in white.
const QColor kHeaderColour(0x80, 0x80, 0x80);    // grey

// A core text as the window shows it.
QString T(const char* text) {
    // The explicit std::string selects the UTF-8 overload of DisplayText; a bare const char* could
    // convert to QString as well and leave the choice between the overloads open.
    return DisplayText(std::string(text));
}

// Makes a wrapping label for running text. The parent owns it, and the caller keeps the pointer
// only when the text or visibility has to change later.
QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text, const QColor& colour) {
    auto* label = new QLabel(parent);
    // An empty name leaves the label unnamed, as for the first connection step, so findChild
    // cannot look it up by name.
    if (!name.isEmpty())
        label->setObjectName(name);
    // Without this Qt guesses the format, and a message that happens to look like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Texts that came through T() are converted a second time here. This changes nothing, because
    // the first pass has already turned every "\r" into a line break.
    label->setText(DisplayText(text));
    // A widget's palette is changed through a copy that is set back; only the text colour differs,
    // the other roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Makes the picture of a page. The fixed size keeps the text column at the same place on each
// page, and if the resource cannot be loaded the label stays blank but still takes up its space.
QLabel* NewPicture(QWidget* parent, const QString& name, const QString& resource) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setFixedSize(kPictureWidth, kPictureHeight);
    // Stretches the pixmap to exactly the label's size without keeping its proportions, so artwork
    // of another shape would look distorted.
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(resource));
    picture->setAttribute(Qt::WA_TranslucentBackground);
    return picture;
}

// Makes one button of the bar at the given left edge. The bar has no layout, so the position is
// set by hand and the caller must keep visible buttons from overlapping.
QPushButton* NewButton(QWidget* parent, const QString& name, const QString& text, const QString& icon,
                       bool pictureRight, int left) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(16, 16));
    // The window tracks the button for the Enter key itself, through SetDefaultButton, so Qt must
    // not pick one by focus.
    button->setAutoDefault(false);
    // The picture right of the text: the button lays out its content mirrored.
    if (pictureRight)
        button->setLayoutDirection(Qt::RightToLeft);
    // Centres the button vertically: a bar of 40 pixels and a button of 24 would give a top of (40
    // - 24) / 2 = 8.
    button->setGeometry(left, (kButtonBarHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight);
    return button;
}

// One page: the picture at the top left, the upper text and the page's controls right of it, then the
// rows across the page, the lower text at the bottom.
struct TPageLayout {
    // The page's own layout, two columns wide; column 0 of row 0 holds the picture.
    QGridLayout* Grid;
    // Nested in row 0, column 1 of Grid, which owns it; it stacks the upper text and the controls
    // beside the picture.
    QVBoxLayout* Right;
};

// Constructing the grid with the page installs it as the page's layout, so the page owns both
// layouts and the returned struct only borrows them.
TPageLayout NewPageLayout(QWidget* page, QLabel* picture) {
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(6, 6, 6, 5);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(picture, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    grid->addLayout(right, 0, 1);
    // Column 0 keeps stretch 0 and so only the picture's width; all spare width goes to the text
    // column.
    grid->setColumnStretch(1, 1);
    return {grid, right};
}

// Adds the lower text as the last row of a page, below a stretch that keeps it at the bottom.
void AddLowerText(TPageLayout& layout, QLabel* lower, int row) {
    // The given row must be empty, since it only soaks up spare height; the text goes into the row
    // after it, across both columns. With row 1 the stretch is row 1 and the text row 2. Pages
    // with a message in row 1 pass 2, which puts the text in row 3.
    layout.Grid->setRowStretch(row, 1);
    layout.Grid->addWidget(lower, row + 1, 0, 1, 2, Qt::AlignBottom);
}

} // namespace

// Creates the widgets once, before anything may touch the member pointers. Each widget has a
// parent, so Qt deletes it with the window and the members are plain pointers. The object names
// matter beyond this function: the screenshot program finds pages and buttons by them, so renaming
// one breaks its lookups.
void TMainForm::CreateControls() {
    // A fixed dialog border: a close box, no maximise and no minimise, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The header, page area and button bar get absolute positions below, so nothing would follow
    // if the window changed its size.
    setFixedSize(kClientWidth, kClientHeight);

    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels rather than points keeps the text in proportion to the pixel geometry,
    // whatever resolution the screen reports.
    font.setPixelSize(11);
    setFont(font);

    // Header bar.
    PanelPageControl = new QFrame(this);
    PanelPageControl->setObjectName(QStringLiteral("PanelPageControl"));
    PanelPageControl->setGeometry(0, 0, kClientWidth, kHeaderHeight);
    PanelPageControl->setFrameShape(QFrame::NoFrame);
    // Without this a plain child frame does not paint its background, and the grey set in the
    // palette below would not show.
    PanelPageControl->setAutoFillBackground(true);
    {
        QPalette palette = PanelPageControl->palette();
        palette.setColor(QPalette::Window, kHeaderColour);
        PanelPageControl->setPalette(palette);
    }
    // Starts with the introduction caption, matching the first page added to PageControl, which is
    // the one shown at first.
    LabelPageControl = new QLabel(T(wizard::kCaptionIntroduction), PanelPageControl);
    LabelPageControl->setObjectName(QStringLiteral("LabelPageControl"));
    {
        // Starts from the window font, so only weight and size differ from the other texts.
        QFont header = font;
        header.setBold(true);
        header.setPixelSize(15);
        LabelPageControl->setFont(header);
        QPalette palette = LabelPageControl->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        LabelPageControl->setPalette(palette);
    }
    // Leaves 6 pixels on both sides of the caption. With a window 400 wide and a header 40 high
    // the label would be 348 wide and end at 354, and the picture would start at 360.
    LabelPageControl->setGeometry(6, 0, kClientWidth - kHeaderHeight - 12, kHeaderHeight);
    LabelPageControl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ImagePageControl = new QLabel(PanelPageControl);
    ImagePageControl->setObjectName(QStringLiteral("ImagePageControl"));
    // A square as high as the header, flush with the right edge; the pixmap is not scaled here,
    // unlike the page pictures.
    ImagePageControl->setGeometry(kClientWidth - kHeaderHeight, 0, kHeaderHeight, kHeaderHeight);
    ImagePageControl->setPixmap(QPixmap(QStringLiteral(":/artwork/header.png")));

    // Page area: pages without tabs, switched only by the program.
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(0, kHeaderHeight, kClientWidth, kPageHeight);

    // Adds an empty named page to the stack. The order of the calls fixes the page indexes, and
    // the first page added becomes the current one, so the introduction has to come first.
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
                                     T(wizard::kIntroductionText), kUpperTextColour);
        layout.Right->addWidget(LabelIntroduction);
        layout.Right->addSpacing(2);
        // The boxes get neither text nor check state here; the options they stand for are kept in
        // the core, where Options() reads them.
        CheckBoxUpdateSameFirmware = new QCheckBox(TabSheetIntroduction);
        CheckBoxUpdateSameFirmware->setObjectName(QStringLiteral("CheckBoxUpdateSameFirmware"));
        CheckBoxUpdateSameResource = new QCheckBox(TabSheetIntroduction);
        CheckBoxUpdateSameResource->setObjectName(QStringLiteral("CheckBoxUpdateSameResource"));
        CheckBoxPutDataVerify = new QCheckBox(TabSheetIntroduction);
        CheckBoxPutDataVerify->setObjectName(QStringLiteral("CheckBoxPutDataVerify"));
        for (QCheckBox* box : {CheckBoxUpdateSameFirmware, CheckBoxUpdateSameResource, CheckBoxPutDataVerify})
            layout.Right->addWidget(box);
        // Takes up the spare height of the column, so the texts and boxes stay together at the top
        // instead of spreading out.
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetIntroduction, QStringLiteral("LabelIntroductionInfo"),
                              T(wizard::kIntroductionInfo), kLowerTextColour),
                     1);
    }

    // Connection.
    TabSheetConnection = newPage("TabSheetConnection");
    {
        auto layout = NewPageLayout(TabSheetConnection,
                                    NewPicture(TabSheetConnection, QStringLiteral("ImageConnection"),
                                               QStringLiteral(":/artwork/connection.png")));
        layout.Right->addWidget(NewLabel(TabSheetConnection, QStringLiteral("LabelConnection"),
                                         T(wizard::kSelectionText), kUpperTextColour));
        layout.Right->addWidget(
            NewLabel(TabSheetConnection, QString(), T(wizard::kConnectionStep1), Qt::black));
        // The numbers in the member names do not all follow the steps: Label2 shows
        // kConnectionStep2, but Label1 shows kConnectionStep3.
        Label2 =
            NewLabel(TabSheetConnection, QStringLiteral("Label2"), T(wizard::kConnectionStep2), Qt::black);
        layout.Right->addWidget(Label2);
        Label1 =
            NewLabel(TabSheetConnection, QStringLiteral("Label1"), T(wizard::kConnectionStep3), Qt::black);
        layout.Right->addWidget(Label1);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetConnection, QStringLiteral("LabelConnectionInfo"),
                              T(wizard::kFollowInstructionsInfo), kLowerTextColour),
                     1);
    }

    // Selection (shares the connection page's picture).
    TabSheetSelection = newPage("TabSheetSelection");
    {
        auto layout =
            NewPageLayout(TabSheetSelection, NewPicture(TabSheetSelection, QStringLiteral("ImageSelection"),
                                                        QStringLiteral(":/artwork/connection.png")));
        layout.Right->addWidget(NewLabel(TabSheetSelection, QStringLiteral("LabelSelection"),
                                         T(wizard::kSelectionText), kUpperTextColour));
        layout.Right->addWidget(NewLabel(TabSheetSelection, QStringLiteral("LabelSelectionStep"),
                                         T(wizard::kSelectionStep), Qt::black));
        // Starts without entries; as it is not editable, the user can only pick from what is
        // filled in later.
        ComboBoxSelection = new QComboBox(TabSheetSelection);
        ComboBoxSelection->setObjectName(QStringLiteral("ComboBoxSelection"));
        ComboBoxSelection->setEditable(false);
        layout.Right->addWidget(ComboBoxSelection);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetSelection, QStringLiteral("LabelSelectionInfo"),
                              T(wizard::kFollowInstructionsInfo), kLowerTextColour),
                     1);
    }

    // Update.
    TabSheetUpdate = newPage("TabSheetUpdate");
    {
        auto layout = NewPageLayout(TabSheetUpdate, NewPicture(TabSheetUpdate, QStringLiteral("ImageUpdate"),
                                                               QStringLiteral(":/artwork/update.png")));
        layout.Right->addWidget(NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateText"),
                                         T(wizard::kUpdateText), kUpperTextColour));
        auto* progress = new QHBoxLayout;
        progress->setSpacing(6);
        // A plain QLabel rather than NewLabel: the short caption must not wrap beside the bar and
        // keeps the standard text colour.
        LabelUpdate = new QLabel(T(wizard::kProgressLabel), TabSheetUpdate);
        LabelUpdate->setObjectName(QStringLiteral("LabelUpdate"));
        ProgressBarUpdate = new QProgressBar(TabSheetUpdate);
        ProgressBarUpdate->setObjectName(QStringLiteral("ProgressBarUpdate"));
        // Positions are percentages: UpdateProgressBar(42) stands for a bar 42 percent full.
        ProgressBarUpdate->setRange(0, 100);
        ProgressBarUpdate->setValue(0);
        ProgressBarUpdate->setTextVisible(false);
        ProgressBarUpdate->setFixedHeight(14);
        progress->addWidget(LabelUpdate);
        // Stretch 1 gives the bar all the width the caption leaves over.
        progress->addWidget(ProgressBarUpdate, 1);
        // The row keeps its height while the two are hidden, so that the page does not jump.
        auto* progressRow = new QWidget(TabSheetUpdate);
        progressRow->setObjectName(QStringLiteral("PanelProgress"));
        // Installing the layout also makes progressRow the parent of the caption and the bar,
        // which were created as children of the page.
        progressRow->setLayout(progress);
        // The style's default margins would use up much of the row, which is only 16 pixels high
        // for a 14 pixel bar.
        progress->setContentsMargins(0, 0, 0, 0);
        progressRow->setFixedHeight(16);
        layout.Right->addWidget(progressRow);
        layout.Right->addStretch(1);
        // An explicit hide lasts when the page is shown later; Qt then shows only children that
        // were not hidden on purpose.
        LabelUpdate->hide();
        ProgressBarUpdate->hide();
        LabelUpdateInfo = NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateInfo"),
                                   T(wizard::kUpdateInfoPlaceholder), Qt::black);
        // The status text takes row 1 across both columns, so the lower text is added with row 2:
        // row 2 stretches and the text lands in row 3.
        layout.Grid->addWidget(LabelUpdateInfo, 1, 0, 1, 2);
        AddLowerText(layout,
                     NewLabel(TabSheetUpdate, QStringLiteral("LabelUpdateInfoText"), T(wizard::kUpdateInfo),
                              kLowerTextColour),
                     2);
    }

    // Success.
    TabSheetSuccess = newPage("TabSheetSuccess");
    {
        auto layout =
            NewPageLayout(TabSheetSuccess, NewPicture(TabSheetSuccess, QStringLiteral("ImageSuccess"),
                                                      QStringLiteral(":/artwork/success.png")));
        LabelSuccess = NewLabel(TabSheetSuccess, QStringLiteral("LabelSuccess"), T(wizard::kSuccessText),
                                kUpperTextColour);
        layout.Right->addWidget(LabelSuccess);
        layout.Right->addStretch(1);
        AddLowerText(layout,
                     NewLabel(TabSheetSuccess, QStringLiteral("LabelSuccessInfo"), T(wizard::kSuccessInfo),
                              kLowerTextColour),
                     1);
    }

    // Failure.
    TabSheetFail = newPage("TabSheetFail");
    {
        auto layout = NewPageLayout(TabSheetFail, NewPicture(TabSheetFail, QStringLiteral("ImageFail"),
                                                             QStringLiteral(":/artwork/fail.png")));
        layout.Right->addWidget(
            NewLabel(TabSheetFail, QStringLiteral("LabelFailText"), T(wizard::kFailText), kUpperTextColour));
        layout.Right->addStretch(1);
        // The message may be long: it has the whole width below the picture.
        LabelFail =
            NewLabel(TabSheetFail, QStringLiteral("LabelFail"), T(wizard::kFailPlaceholder), kFailTextColour);
        layout.Grid->addWidget(LabelFail, 1, 0, 1, 2);
        LabelFailInfo =
            NewLabel(TabSheetFail, QStringLiteral("LabelFailInfo"), T(wizard::kFailInfo), kLowerTextColour);
        // Row 1 is taken by the message, so the stretch is row 2 and this text row 3, as on the
        // update page.
        AddLowerText(layout, LabelFailInfo, 2);
    }

    // Button bar.
    PanelButtons = new QFrame(this);
    PanelButtons->setObjectName(QStringLiteral("PanelButtons"));
    PanelButtons->setFrameShape(QFrame::NoFrame);
    // The three areas are stacked without gaps, so they fill the window exactly only if header,
    // page and button bar heights add up to kClientHeight.
    PanelButtons->setGeometry(0, kHeaderHeight + kPageHeight, kClientWidth, kButtonBarHeight);
    // The gap above and below a button is reused at the sides. With a bar of 40, buttons of 90 by
    // 24 and a window of 400, the margin is 8 and the left edges are 8, 155 and 302.
    const int margin = (kButtonBarHeight - kButtonHeight) / 2;
    const int leftPlace = margin;
    const int middlePlace = (kClientWidth - kButtonWidth) / 2;
    const int rightPlace = kClientWidth - margin - kButtonWidth;
    BitBtnCancel = NewButton(PanelButtons, QStringLiteral("BitBtnCancel"), T(wizard::kButtonCancel),
                             QStringLiteral(":/artwork/cancel.png"), false, leftPlace);
    BitBtnReStart = NewButton(PanelButtons, QStringLiteral("BitBtnReStart"), T(wizard::kButtonReStart),
                              QStringLiteral(":/artwork/restart.png"), true, middlePlace);
    BitBtnNext = NewButton(PanelButtons, QStringLiteral("BitBtnNext"), T(wizard::kButtonStart),
                           QStringLiteral(":/artwork/next.png"), true, rightPlace);
    // Shares rightPlace with BitBtnNext, so at most one of the two may be visible at a time.
    BitBtnClose = NewButton(PanelButtons, QStringLiteral("BitBtnClose"), T(wizard::kButtonClose),
                            QStringLiteral(":/artwork/close.png"), false, rightPlace);
    // Leaves Cancel and Next as the starting pair, which fits the introduction page.
    BitBtnReStart->hide();
    BitBtnClose->hide();
    // The lambda copies the button pointer, so BitBtnClick learns which button was pressed; with
    // this as context the connection ends when the window is destroyed.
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
    // setTabOrder links only two widgets, so the chain is built pair by pair: eight widgets need
    // seven calls, made from front to back. Hidden widgets stay in the chain and are skipped while
    // tabbing.
    for (size_t k = 1; k < std::size(order); ++k)
        setTabOrder(order[k - 1], order[k]);
    // Has to come after the buttons are created, as it needs an existing button.
    SetDefaultButton(BitBtnNext);
}

} // namespace tandrel::app
