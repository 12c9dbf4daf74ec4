/*
 * Prepares the surroundings of a wizard window and turns what it shows into text that tests can
 * compare. A global gtest environment creates the QApplication before the first test and points
 * the user's INI path to a temporary folder, which TTemporarySettings replaces for as long as it
 * lives. TWindowUnderTest then opens the form with recorders in place of message boxes and pauses.
 * ButtonState and ClippedTexts only read the widgets and can be called at any point while the
 * window exists.
 */
#include "WizardTestSupport.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <cstdlib>

// Under ThreadSanitizer the suppressions of tsan-toolkit.supp apply (the toolkit is not instrumented;
// the file says why). Given as a default option so that other suppression hooks of a test program and
// the options of the environment still apply.
#if defined(__SANITIZE_THREAD__) && defined(TANDREL_TSAN_SUPPRESSIONS)
extern "C" const char* __tsan_default_options() {
    // The compiler joins the two literals, so the macro must expand to a quoted path.
    return "suppressions=" TANDREL_TSAN_SUPPRESSIONS;
}
#endif

namespace tandrel::app::testing {

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, hence static
// storage instead of locals in SetUp.
int gArgc = 1;
char gArgv0[] = "tandrel-wizard-test";
char* gArgv[] = {gArgv0, nullptr};
QApplication* gApplication = nullptr;
QTemporaryDir* gSettingsDirectory = nullptr;

// Registration happens during static initialization, ahead of the test run. gtest owns the
// environment and deletes it, so nothing here may do so.
const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace

void TQtEnvironment::SetUp() {
    (void)gEnvironment;
    // The tests draw offscreen; a developer's display is neither needed nor disturbed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set by now, because this constructor loads the platform
    // plugin.
    gApplication = new QApplication(gArgc, gArgv);
    gSettingsDirectory = new QTemporaryDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, gSettingsDirectory->path());
}

void TQtEnvironment::TearDown() {
    delete gSettingsDirectory;
    // From here on SettingsDirectory returns an empty string instead of reading a deleted object.
    gSettingsDirectory = nullptr;
    delete gApplication;
    gApplication = nullptr;
}

QString TQtEnvironment::SettingsDirectory() {
    return gSettingsDirectory != nullptr ? gSettingsDirectory->path() : QString();
}

TTemporarySettings::TTemporarySettings() {
    // QSettings objects that already exist keep their old path, so this object must be created
    // before the store that is to use its folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fDirectory.path());
}

TTemporarySettings::~TTemporarySettings() {
    // Goes back to the environment's folder, not to the path that was set before. With two of
    // these objects nested, the end of the inner one would take the outer one's folder out of use,
    // so keep one alive at a time.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, TQtEnvironment::SettingsDirectory());
}

std::unique_ptr<QSettings> TTemporarySettings::Open() const {
    // The two names give the file qrn/VSM_BootLoader.ini below the current user path.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qrn"),
                                       QStringLiteral("VSM_BootLoader"));
}

QString TTemporarySettings::Value(const QString& name) const {
    auto settings = Open();
    // A missing key and a stored empty text both give an empty string; Contains tells them apart.
    return settings->value(QStringLiteral("Forms/MainForm/") + name).toString();
}

bool TTemporarySettings::Contains(const QString& name) const {
    return Open()->contains(QStringLiteral("Forms/MainForm/") + name);
}

void TTemporarySettings::Set(const QString& name, const QString& value) const {
    auto settings = Open();
    settings->setValue(QStringLiteral("Forms/MainForm/") + name, value);
    settings->sync();
}

usb::TUsbOptions BusOptions(const std::string& busDirectory) {
    usb::TUsbOptions options;
    // With hidraw off, a real station plugged into the machine that runs the tests is not found.
    options.UseHidraw = false;
    options.UseVirtualBus = true;
    options.VirtualBusDirectory = busDirectory;
    return options;
}

TWindowUnderTest::TWindowUnderTest(const std::string& busDirectory)
    : TWindowUnderTest(BusOptions(busDirectory)) {}

TWindowUnderTest::TWindowUnderTest(const usb::TUsbOptions& options)
    : Form(std::make_unique<TMainForm>(options)) {
    // Both functions are replaced before the window is shown, so that no modal box can block a
    // test and no pause slows it down.
    Form->SetMessageBoxFunction(MessageBoxes.Function());
    Form->SetSleepFunction(Pauses.Function());
    Form->show();
    // A widget has the focus only in the active window, so the "^" in ButtonState depends on this
    // activation.
    Form->activateWindow();
    (void)QTest::qWaitForWindowActive(Form.get(), 1000);
}

TWindowUnderTest::~TWindowUnderTest() {
    // The form's two functions hold pointers to MessageBoxes and Pauses, so the form has to go
    // while both still exist.
    Form.reset();
}

void TWindowUnderTest::Click(const char* name) const {
    // Find reports a missing button as a test failure but lets the test go on, hence the null
    // check.
    QPushButton* button = Button(name);
    if (button != nullptr)
        QTest::mouseClick(button, Qt::LeftButton);
}

// The order is fixed by the list below, not by the layout. A greyed cancel button beside a focused
// default button gives "BitBtnCancel(disabled) BitBtnNext*^"; hidden buttons are left out.
std::string ButtonState(const TWindowUnderTest& window) {
    std::string out;
    for (const char* name : {"BitBtnCancel", "BitBtnReStart", "BitBtnNext", "BitBtnClose"}) {
        QPushButton* button = window.Button(name);
        if (button == nullptr || !button->isVisibleTo(window.Form.get()))
            continue;
        if (!out.empty())
            out += ' ';
        out += name;
        if (!button->isEnabled())
            out += "(disabled)";
        if (button == window.Form->DefaultButton())
            out += '*';
        if (button->hasFocus())
            out += '^';
    }
    return out;
}

// An empty result means that everything fits. Visibility is asked relative to the page, so a page
// that is itself hidden can be checked too.
std::vector<std::string> ClippedTexts(QWidget* page) {
    std::vector<std::string> clipped;
    auto report = [&](QWidget* widget, const QString& text, const char* why) {
        clipped.push_back(widget->objectName().toStdString() + " \"" + text.toStdString() + "\": " + why);
    };
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().isEmpty())
            continue;
        const QRect box = label->contentsRect();
        // A wrapped label has no single natural size, so its height is checked for the width it
        // really has.
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                report(label, label->text(), "too low for its wrapped lines");
            // A single word longer than the width would run out of the label.
            const QFontMetrics metrics(label->font());
            for (const QString& word :
                 label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                if (metrics.horizontalAdvance(word) > box.width())
                    report(label, word, "word wider than the label");
        } else if (label->sizeHint().width() > label->width() ||
                   label->sizeHint().height() > label->height()) {
            report(label, label->text(), "smaller than its text");
        }
    }
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        if (box->isVisibleTo(page) && box->sizeHint().width() > box->width())
            report(box, box->text(), "narrower than its caption");
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(page))
            continue;
        // Text and picture must fit inside the button's frame.
        const QFontMetrics metrics(button->font());
        // The "&" of a shortcut is not drawn and must not count. A caption of 60 pixels with a 16
        // pixel icon makes 80; with a frame width of 2 the button needs 84, so 83 is reported.
        const int content = metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&'))) +
                            button->iconSize().width() + 4;
        const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        if (content + frame > button->width())
            report(button, button->text(), "narrower than its caption and picture");
    }
    // Siblings within one layout must not overlap.
    const QList<QWidget*> widgets = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Each pair is compared once: three widgets give 0-1, 0-2 and 1-2. Direct children share the
    // page's coordinates, which makes their rectangles comparable; neighbours that merely touch do
    // not intersect.
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        for (qsizetype j = i + 1; j < widgets.size(); ++j) {
            QWidget* a = widgets[i];
            QWidget* b = widgets[j];
            if (a->isVisibleTo(page) && b->isVisibleTo(page) && a->geometry().intersects(b->geometry()))
                clipped.push_back(a->objectName().toStdString() + " overlaps " +
                                  b->objectName().toStdString());
        }
    }
    // Nothing may stick out of the page.
    for (QWidget* widget : widgets)
        if (widget->isVisibleTo(page) && !page->rect().contains(widget->geometry()))
            clipped.push_back(widget->objectName().toStdString() + " leaves the page");
    return clipped;
}

} // namespace tandrel::app::testing
