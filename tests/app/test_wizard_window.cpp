// The wizard window without a station: controls, texts, page flow, keyboard, closing, presentations,
// layout at the platform font, and the placement store.
#include <QGuiApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include "WizardTestSupport.h"

namespace tandrel::app::testing {
namespace {

// Drives the wizard window with no station on its bus, through clicks, keys and direct calls of
// the form's presentation methods, and checks what the controls then show. Pages that only a real
// run would reach are brought up with ShowPage, with the buttons disabled by hand where a run
// would do so. WizardWindow keeps one window for the length of a test. WizardPlacement creates
// forms on demand instead, because destroying a form writes its place to the settings and the next
// form reads it back.
class WizardWindow : public ::testing::Test {
protected:
    QTemporaryDir fBus; // an empty virtual bus: no station
    TTemporarySettings fSettings;
    // Must stay the last member: it takes its path from fBus when it is initialised, and members
    // are destroyed in reverse order, so the window goes while the bus directory and the settings
    // still exist.
    std::unique_ptr<TWindowUnderTest> fWindow = std::make_unique<TWindowUnderTest>(fBus.path().toStdString());
    TWindowUnderTest& W() { return *fWindow; }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Keys go to the focused widget, as they would from a real keyboard. When nothing has the
        // focus the form itself gets them, so that the call does not work on a null target.
        QWidget* target =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : W().Form.get();
        QTest::keyClick(target, key, modifiers);
    }
};

TEST(WizardCaption, HexDigitAndCaption) {
    std::string digits;
    for (int n = 0; n < 16; ++n)
        digits += HexDigit(static_cast<uint8_t>(n));
    EXPECT_EQ(digits, "0123456789ABCDEF");
    // Only the low four bits count.
    EXPECT_EQ(HexDigit(0x1A), 'A');
    EXPECT_EQ(HexDigit(0xF3), '3');
    EXPECT_EQ(WindowCaption(), QStringLiteral("Tandrel Aktualisierungsprogramm V1.05"));
}

TEST(WizardCaption, CarriageReturnIsALineBreak) {
    EXPECT_EQ(DisplayText(std::string("Fehler!\rBitte")), QStringLiteral("Fehler!\nBitte"));
    // CR LF counts as one line break, not two: "a\r\nb" becomes "a\nb". Replacing each CR by
    // itself would leave an empty line between a and b.
    EXPECT_EQ(DisplayText(std::string("a\r\nb\rc")), QStringLiteral("a\nb\nc"));
    // The bytes are read as UTF-8. Here ö and ß take two bytes each, so a byte-by-byte conversion
    // would give seven characters instead of five.
    EXPECT_EQ(DisplayText(std::string("Größe")), QStringLiteral("Größe"));
}

TEST_F(WizardWindow, StartsOnTheIntroductionWithTheDesignedControls) {
    TMainForm& form = *W().Form;
    EXPECT_EQ(form.objectName(), QStringLiteral("MainForm"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Tandrel Aktualisierungsprogramm V1.05"));
    EXPECT_EQ(form.size(), QSize(392, 268));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()); // fixed border
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // The three bands fill the window without gap or overlap: 22 + 205 + 41 = 268 in height, each
    // 392 wide. A change to one height has to be made up in another.
    EXPECT_EQ(W().Find<QWidget>("PanelPageControl")->geometry(), QRect(0, 0, 392, 22));
    EXPECT_EQ(W().Find<QWidget>("PageControl")->geometry(), QRect(0, 22, 392, 205));
    EXPECT_EQ(W().Find<QWidget>("PanelButtons")->geometry(), QRect(0, 227, 392, 41));
    EXPECT_EQ(W().Find<QLabel>("ImagePageControl")->geometry(), QRect(370, 0, 22, 22));
    EXPECT_FALSE(W().Find<QLabel>("ImagePageControl")->pixmap().isNull());
    for (const char* picture : {"ImageIntroduction", "ImageConnection", "ImageSelection", "ImageUpdate",
                                "ImageSuccess", "ImageFail"}) {
        QLabel* image = W().Find<QLabel>(picture);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->size(), QSize(120, 90)) << picture;
        EXPECT_FALSE(image->pixmap().isNull()) << picture;
    }

    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetIntroduction"));
    EXPECT_EQ(W().Header(), QStringLiteral("Einleitung"));
    struct {
        const char* Name;
        const char* Text;
    } const boxes[] = {{"CheckBoxUpdateSameFirmware", "Bestehende Version überschreiben"},
                       {"CheckBoxUpdateSameResource", "Bestehende Resourcen überschreiben"},
                       {"CheckBoxPutDataVerify", "Übertragene Datenpakete sofort prüfen"}};
    for (const auto& box : boxes) {
        QCheckBox* check = W().Find<QCheckBox>(box.Name);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->text(), QString::fromUtf8(box.Text));
        EXPECT_FALSE(check->isChecked());
    }
    struct {
        const char* Name;
        const char* Text;
    } const buttons[] = {{"BitBtnCancel", "Abbrechen"},
                         {"BitBtnReStart", "Erneu&t starten"},
                         {"BitBtnNext", "&Starten"},
                         {"BitBtnClose", "&Schließen"}};
    for (const auto& button : buttons) {
        QPushButton* b = W().Button(button.Name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::fromUtf8(button.Text));
        EXPECT_EQ(b->size(), QSize(105, 25)) << button.Name;
    }
    // Both buttons occupy the same place, so only one of them may be visible at a time. Showing
    // both would put one on top of the other.
    EXPECT_EQ(W().Button("BitBtnClose")->geometry(), W().Button("BitBtnNext")->geometry());
    EXPECT_LT(W().Button("BitBtnCancel")->x(), W().Button("BitBtnReStart")->x());
    EXPECT_LT(W().Button("BitBtnReStart")->x(), W().Button("BitBtnNext")->x());
    // ButtonState names the visible buttons only, so this string also proves that "Erneut starten"
    // and "Schließen" are hidden at the start.
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnNext*^");

    // isHidden() asks for the widget's own state. isVisible() would be false here in any case,
    // because the update page is not the active one, and would prove nothing.
    EXPECT_TRUE(W().Find<QLabel>("LabelUpdate")->isHidden());
    EXPECT_TRUE(W().Find<QProgressBar>("ProgressBarUpdate")->isHidden());
    EXPECT_EQ(W().Find<QProgressBar>("ProgressBarUpdate")->minimum(), 0);
    EXPECT_EQ(W().Find<QProgressBar>("ProgressBarUpdate")->maximum(), 100);
    // Both message labels start with their own names as text. The form has to set a real text
    // before the user gets to see them.
    EXPECT_EQ(W().Find<QLabel>("LabelUpdateInfo")->text(), QStringLiteral("LabelUpdateInfo"));
    EXPECT_EQ(W().Find<QLabel>("LabelFail")->text(), QStringLiteral("LabelFail"));
    EXPECT_FALSE(W().Find<QComboBox>("ComboBoxSelection")->isEditable());
    // "\"" in the texts are real double quotes.
    EXPECT_EQ(W().Find<QLabel>("Label1")->text(),
              QStringLiteral("3. Betätigen Sie den Schalter \"Weiter\"."));
    EXPECT_EQ(W().Find<QLabel>("Label2")->text(),
              QStringLiteral("2. Schalten Sie die Tandrel, die Sie aktualisieren wollen, ein."));
}

TEST_F(WizardWindow, TabOrderRunsThroughTheButtonBarFirst) {
    const std::vector<QWidget*> expected = {W().Button("BitBtnCancel"),
                                            W().Button("BitBtnClose"),
                                            W().Button("BitBtnNext"),
                                            W().Button("BitBtnReStart"),
                                            W().Find<QWidget>("CheckBoxUpdateSameFirmware"),
                                            W().Find<QWidget>("CheckBoxUpdateSameResource"),
                                            W().Find<QWidget>("CheckBoxPutDataVerify"),
                                            W().Find<QWidget>("ComboBoxSelection")};
    // The order in which Tab visits the focusable controls, once round the chain from "Abbrechen".
    std::vector<QWidget*> visited;
    QWidget* widget = expected.front();
    do {
        // The focus chain also runs through widgets that are not in the list, such as containers
        // and labels, so these are passed over. Hidden buttons do belong to the chain, which is
        // why "Schließen" is expected although it is not visible on this page.
        if (std::find(expected.begin(), expected.end(), widget) != expected.end())
            visited.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != nullptr && widget != expected.front() && visited.size() <= expected.size());
    // The chain is a ring, and the walk normally ends on coming back to "Abbrechen". If it does
    // not come back there, the size limit stops it at nine entries, one more than expected, and
    // this comparison fails.
    EXPECT_EQ(visited, expected);
}

TEST_F(WizardWindow, StartenShowsTheConnectionPageAndKeepsTheOptions) {
    // Just one of the three boxes is ticked, so that a mix-up between the options would show in
    // the values read below.
    W().Find<QCheckBox>("CheckBoxUpdateSameResource")->setChecked(true);
    W().Click("BitBtnNext");
    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetConnection"));
    EXPECT_EQ(W().Header(), QStringLiteral("Verbinden"));
    EXPECT_EQ(W().Button("BitBtnNext")->text(), QStringLiteral("Wei&ter"));
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnNext*^");
    const update::TUpdateOptions options = W().Form->Options();
    EXPECT_FALSE(options.UpdateSameFirmware);
    EXPECT_TRUE(options.UpdateSameResource);
    EXPECT_FALSE(options.PutDataVerify);
}

TEST_F(WizardWindow, AccessKeyAndEnter) {
    // Alt+S is the access key of "&Starten"; the hidden "&Schließen" shares the letter and must not
    // take it.
    // (An access key presses its button with a short animation: the click comes a moment later.)
    Key(Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return W().ActivePageName() == QStringLiteral("TabSheetConnection"); }, 2000));
    // "Schließen" would have closed the window, so a visible window shows that the key went to
    // "Starten".
    EXPECT_TRUE(W().Form->isVisible());
    // Enter presses the default button "Weiter": the search, which finds no station here.
    Key(Qt::Key_Return);
    // Checked without waiting, unlike after the access keys: Enter clicks the default button
    // directly, and the search has ended by the time the key call returns.
    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetFail"));
    // Alt+T is "Erneu&t starten".
    Key(Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return W().ActivePageName() == QStringLiteral("TabSheetConnection"); }, 2000));
}

TEST_F(WizardWindow, EscapeOnTheIntroductionCloses) {
    ASSERT_TRUE(W().Form->isVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(W().Form->isVisible());
    // The question about closing raises its message on the update page only. Here Escape has to
    // close the window without a word.
    EXPECT_TRUE(W().MessageBoxes.Texts.empty());
}

TEST_F(WizardWindow, TheUpdatePageRefusesEveryWayOfClosing) {
    TMainForm& form = *W().Form;
    // Sets up the look of a running update without a worker: the page and the two disabled buttons
    // are all that this test needs.
    form.ShowPage(W().Page("TabSheetUpdate"));
    W().Button("BitBtnCancel")->setEnabled(false);
    W().Button("BitBtnNext")->setEnabled(false);
    // Escape and Enter: the disabled buttons do nothing, and no message appears.
    Key(Qt::Key_Escape);
    Key(Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(W().MessageBoxes.Texts.empty());
    // A click on a disabled button does nothing either.
    W().Click("BitBtnCancel");
    EXPECT_TRUE(form.isVisible());
    // The close box (and anything else that closes the window) is refused with the message.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(W().MessageBoxes.Texts.size(), 1u);
    EXPECT_EQ(W().MessageBoxes.Texts[0],
              QStringLiteral(
                  "Im Moment läuft die Aktualisierung!\nDas Abbrechen ist daher derzeit nicht möglich!"));
    // Starts with the opposite of the expected answer, so that the check passes only if
    // FormCloseQuery really writes to its argument. The second call below does the same with
    // false.
    bool canClose = true;
    form.FormCloseQuery(canClose);
    EXPECT_FALSE(canClose);
    // Any other page lets the window close.
    form.ShowPage(W().Page("TabSheetConnection"));
    canClose = false;
    form.FormCloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(form.close());
    // One message came from the refused close() and one from the direct call of FormCloseQuery.
    // The two permitted closings on the connection page added none.
    EXPECT_EQ(W().MessageBoxes.Texts.size(), 2u);
}

TEST_F(WizardWindow, NoStationFailsAndErneutStartenGoesBack) {
    // The first click only leaves the introduction, the second starts the search. After "Erneut
    // starten" the window is on the connection page already, so one click is enough further down.
    W().Click("BitBtnNext");
    W().Click("BitBtnNext");
    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetFail"));
    EXPECT_EQ(W().Header(), QStringLiteral("Fehler"));
    EXPECT_EQ(W().Find<QLabel>("LabelFail")->text(), QStringLiteral("Es wurde keine Vostrum gefunden"));
    EXPECT_EQ(W().Form->Device(), nullptr);
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnReStart*^");

    // Enter presses "Erneut starten" (default and focused).
    Key(Qt::Key_Return);
    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetConnection"));
    EXPECT_EQ(W().Header(), QStringLiteral("Verbinden"));
    EXPECT_EQ(W().Button("BitBtnNext")->text(), QStringLiteral("Wei&ter"));
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnNext*^");

    // On the failure page Escape is "Abbrechen" and closes.
    W().Click("BitBtnNext");
    ASSERT_EQ(W().ActivePageName(), QStringLiteral("TabSheetFail"));
    Key(Qt::Key_Escape);
    EXPECT_FALSE(W().Form->isVisible());
}

TEST_F(WizardWindow, PresentationsAndProgressHandOvers) {
    TMainForm& form = *W().Form;
    form.ShowPage(W().Page("TabSheetUpdate"));
    W().Button("BitBtnCancel")->setEnabled(false);
    W().Button("BitBtnNext")->setEnabled(false);
    form.ShowStatus(QStringLiteral("Zeile 1\rZeile 2"));
    EXPECT_EQ(W().Find<QLabel>("LabelUpdateInfo")->text(), QStringLiteral("Zeile 1\nZeile 2"));
    form.ShowProgressBar();
    auto* bar = W().Find<QProgressBar>("ProgressBarUpdate");
    // isVisible() is meaningful here because the update page is active. On any other page it would
    // be false even for a bar that has been shown.
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(W().Find<QLabel>("LabelUpdate")->isVisible());
    EXPECT_EQ(bar->value(), 0);
    form.UpdateProgressBar(37);
    EXPECT_EQ(bar->value(), 37);
    // An empty optional must leave the value alone. Treating it as 0 would throw the bar back from
    // 37 to the start.
    form.UpdateProgressBar(std::nullopt); // only a repaint
    EXPECT_EQ(bar->value(), 37);
    form.HideProgressBar();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(W().Find<QLabel>("LabelUpdate")->isVisible());

    form.ShowSuccessPage();
    EXPECT_EQ(W().Header(), QStringLiteral("Erfolgreich"));
    EXPECT_EQ(ButtonState(W()), "BitBtnReStart BitBtnClose*^");
    // The success page also enables the buttons disabled above, although neither of them is
    // visible on it. Without this they would still be dead when "Erneut starten" brings them back.
    EXPECT_TRUE(W().Button("BitBtnCancel")->isEnabled());
    EXPECT_TRUE(W().Button("BitBtnNext")->isEnabled());

    // The failure twin keeps the previous message when it gets none.
    form.ShowFailurePage(QStringLiteral("Fehler beim Resetten der Tandrel!\rBitte"));
    EXPECT_EQ(W().Find<QLabel>("LabelFail")->text(),
              QStringLiteral("Fehler beim Resetten der Tandrel!\nBitte"));
    // An empty text means "no new message", so the label must keep the more exact reason that was
    // set before.
    form.ShowFailurePage(QString());
    EXPECT_EQ(W().Find<QLabel>("LabelFail")->text(),
              QStringLiteral("Fehler beim Resetten der Tandrel!\nBitte"));
    EXPECT_EQ(W().Header(), QStringLiteral("Fehler"));
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnReStart*^");

    // Success again: Escape is "Schließen" now.
    form.ShowSuccessPage();
    // Escape follows the page: it stands for "Abbrechen" on the failure page and for "Schließen"
    // here, where "Abbrechen" is hidden.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(WizardWindow, AWorkerThatCannotRunEndsOnTheFailurePage) {
    // A run without a station object cannot even start its procedure: the worker still ends with the
    // failure presentation and frees itself.
    TMainForm& form = *W().Form;
    form.ShowPage(W().Page("TabSheetUpdate"));
    // The test must not delete the worker, which frees itself at its end. The QPointer turns null
    // at that moment and so serves as the sign that the worker has gone.
    QPointer<TUpdateThread> thread = new TUpdateThread(&form, nullptr, 10);
    thread->Start();
    // qWaitFor keeps the event loop running while it waits. A plain blocking wait would stop the
    // window's thread from handling events, and with them whatever the worker hands over to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread == nullptr; }, 10000));
    // Serves events that are still queued after the worker has gone, before the page is examined.
    QApplication::processEvents();
    EXPECT_EQ(W().ActivePageName(), QStringLiteral("TabSheetFail"));
    EXPECT_EQ(W().Find<QLabel>("LabelFail")->text(),
              QStringLiteral("Interner Fehler (Unerwarteter Fehler während der Aktualisierung)"));
    EXPECT_EQ(ButtonState(W()), "BitBtnCancel BitBtnReStart*^");
}

TEST_F(WizardWindow, NoTextIsClippedAtThePlatformFont) {
    TMainForm& form = *W().Form;
    // The longest texts the window shows in its two message labels.
    const QString longFailure =
        QStringLiteral("Fehler beim Resetten der Tandrel!\rBitte entfernen Sie für ein "
                       "paar Sekunden die Batterien!");
    const QString longStatus =
        QStringLiteral("Resourcen-Kontrollbuffer: Fehler beim Schreiben auf die Adresse "
                       "0x1F000 (Überprüfen des Sektors 16...)");
    // Set before the loop, so that the update page is measured in its fullest state, with the long
    // status text and the progress bar both showing.
    form.ShowStatus(longStatus);
    form.ShowProgressBar();
    for (const char* name : {"TabSheetIntroduction", "TabSheetConnection", "TabSheetSelection",
                             "TabSheetUpdate", "TabSheetSuccess", "TabSheetFail"}) {
        QWidget* page = W().Page(name);
        // The failure page is brought up through ShowFailure, because ShowPage alone would leave
        // it with a short text that could not reveal any clipping.
        if (page == W().Page("TabSheetFail"))
            form.ShowFailure(longFailure);
        else
            form.ShowPage(page);
        // Lets pending layout and paint events run first. Otherwise the labels could be measured
        // with sizes from before the change of page.
        QApplication::processEvents();
        const auto clipped = ClippedTexts(page);
        EXPECT_TRUE(clipped.empty()) << name << ": " << ::testing::PrintToString(clipped);
    }
    form.ShowFailure(longFailure);
    QApplication::processEvents();
    // The button bar and the header band lie outside the pages, so the loop above has not measured
    // them.
    auto clipped = ClippedTexts(W().Find<QWidget>("PanelButtons"));
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    clipped = ClippedTexts(W().Find<QWidget>("PanelPageControl"));
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
}

// ---- Placement ---------------------------------------------------------------------------------

class WizardPlacement : public ::testing::Test {
protected:
    QTemporaryDir fBus;
    TTemporarySettings fSettings;
    // Takes the full screen geometry, not the area left free by task bars, since the form centres
    // itself on the full screen.
    QSize Screen() const { return QGuiApplication::primaryScreen()->geometry().size(); }
    std::unique_ptr<TMainForm> NewForm() {
        auto form = std::make_unique<TMainForm>(BusOptions(fBus.path().toStdString()));
        // Replaces the message box by a function that does nothing, so that a modal box cannot
        // stop a test that nobody is there to answer.
        form->SetMessageBoxFunction([](QWidget*, const QString&) {});
        return form;
    }
};

TEST_F(WizardPlacement, FirstStartIsCentredAndClosingStoresThePlace) {
    auto form = NewForm();
    const QSize outer = form->frameGeometry().size();
    // The frame counts as part of the size. On a screen of 1920 x 1080, an outer size of 392 x 268
    // would give (764, 406); a title bar moves the window up by half its height.
    EXPECT_EQ(form->pos(),
              QPoint((Screen().width() - outer.width()) / 2, (Screen().height() - outer.height()) / 2));
    form->move(31, 47);
    // Destroying the form is what writes the settings, so the values can be read only after this
    // line.
    form.reset();
    EXPECT_EQ(fSettings.Value("Usage"), QStringLiteral("1"));
    EXPECT_EQ(fSettings.Value("Left"), QStringLiteral("31"));
    EXPECT_EQ(fSettings.Value("Top"), QStringLiteral("47"));
    EXPECT_EQ(fSettings.Value("Maximized"), QStringLiteral("0"));
    // The window has a fixed size, so only its place is stored.
    EXPECT_FALSE(fSettings.Contains("Width"));
    EXPECT_FALSE(fSettings.Contains("Height"));

    // The next start comes back there and counts on.
    form = NewForm();
    EXPECT_EQ(form->pos(), QPoint(31, 47));
    form.reset();
    EXPECT_EQ(fSettings.Value("Usage"), QStringLiteral("2"));
}

TEST_F(WizardPlacement, StoredValuesAndTheirDefaults) {
    // Each case stores only some of the values, so that those left out fall back to their
    // defaults. "1x" shows that a value must be a number as a whole: its leading 1 is not taken as
    // a place.
    struct {
        const char* Case;
        std::vector<std::pair<const char*, const char*>> Stored;
        // Expected place; -1: the centred default of the window's own size.
        int Left;
        int Top;
    } const cases[] = {
        {"unreadable Left", {{"Left", "abc"}, {"Top", "37"}}, -1, 37},
        {"unreadable Top", {{"Left", "12"}, {"Top", "1x"}}, 12, -1},
        {"stored Width without Left", {{"Width", "600"}, {"Top", "5"}}, -600, 5},
        {"stored Height without Top", {{"Height", "400"}, {"Left", "9"}}, 9, -400},
        {"Maximized has no effect", {{"Left", "3"}, {"Top", "4"}, {"Maximized", "1"}}, 3, 4},
        {"negative values are places too", {{"Left", "-20"}, {"Top", "-7"}}, -20, -7},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, because the form writes its place on destruction and the
        // next case would otherwise start with it.
        TTemporarySettings settings;
        for (const auto& [name, value] : c.Stored)
            settings.Set(QString::fromLatin1(name), QString::fromLatin1(value));
        auto form = NewForm();
        const QSize outer = form->frameGeometry().size();
        // Decodes the table: -1 means centred with the window's own size, and a value below -100
        // is a stored size with its sign turned. For -600 on a screen 1920 wide this gives (1920 -
        // 600) / 2 = 660. Values such as -20 stay as they are, so a new case with a real place
        // below -100 would need another encoding.
        auto expected = [](int value, int screen, int own) {
            if (value == -1)
                return (screen - own) / 2;
            if (value < -100) // a stored size feeds the default
                return (screen + value) / 2;
            return value;
        };
        EXPECT_EQ(form->pos().x(), expected(c.Left, Screen().width(), outer.width())) << c.Case;
        EXPECT_EQ(form->pos().y(), expected(c.Top, Screen().height(), outer.height())) << c.Case;
        EXPECT_EQ(form->size(), QSize(392, 268)) << c.Case; // the size is never restored
        form.reset();
    }
}

TEST_F(WizardPlacement, UsageCountsFromAnUnreadableValue) {
    fSettings.Set(QStringLiteral("Usage"), QStringLiteral("viele"));
    // Creates and destroys a form in one statement, which makes one complete start and end. The
    // unreadable count is taken as 0 and raised to 1, while 41 below goes on to 42.
    NewForm().reset();
    EXPECT_EQ(fSettings.Value("Usage"), QStringLiteral("1"));
    fSettings.Set(QStringLiteral("Usage"), QStringLiteral("41"));
    NewForm().reset();
    EXPECT_EQ(fSettings.Value("Usage"), QStringLiteral("42"));
}

TEST_F(WizardPlacement, AStoreThatCannotBeWrittenIsIgnored) {
    // The store's folder cannot be created: below a plain file.
    QTemporaryDir base;
    // An ordinary file takes the name that the path below uses as a folder, so creating "file/sub"
    // has to fail, whatever rights the user has.
    QFile blocker(base.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path has to change before the form is created: QSettings applies it to objects
    // constructed afterwards, not to existing ones.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base.filePath(QStringLiteral("file/sub")));
    auto form = NewForm();
    // Nothing restored: the window stays where a window that nobody places is.
    const QWidget unplaced(nullptr, form->windowFlags());
    // Compared with a widget that has the same flags and was never placed, so that the test does
    // not rely on a fixed default position.
    EXPECT_EQ(form->pos(), unplaced.pos());
    form.reset(); // saving fails silently
    EXPECT_FALSE(QFileInfo::exists(base.filePath(QStringLiteral("file/sub/qrn/VSM_BootLoader.ini"))));
}

} // namespace
} // namespace tandrel::app::testing
