// tandrel-screenshots OUTPUT_DIR: renders every page of the wizard window, the failure and success
// presentations and the refused-close message box to PNG files, offscreen, so that the window can be
// looked at without a display. Used by scripts/screenshots.sh; the wizard itself reads no arguments.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "app/Main.h"
#include "update/Messages.h"

namespace {

// Writes one widget as NAME.png and prints the path. Pending events are processed first, so that
// outstanding layout and text changes are in the picture; a failed write is reported and returned,
// not fatal.
bool Save(QWidget& widget, const QDir& directory, const char* name) {
    QApplication::processEvents();
    const QString path = directory.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "tandrel-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage; 1 stands for a directory or picture that could not be
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tandrel-screenshots OUTPUT_DIR\n");
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tandrel::app::kApplicationTitle));
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    if (!directory.exists() && !QDir().mkpath(directory.path())) {
        std::fprintf(stderr, "tandrel-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    // An empty bus of its own and a throw-away settings store: nothing of the user's is touched.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "tandrel-screenshots: no temporary directory\n");
        return 1;
    }
    // Must be set before the window exists, because QSettings objects made earlier would keep the
    // former path.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       scratch.filePath(QStringLiteral("settings")));
    tandrel::usb::TUsbOptions options;
    options.UseHidraw = false;
    options.VirtualBusDirectory = scratch.filePath(QStringLiteral("bus")).toStdString();
    QDir().mkpath(QString::fromStdString(options.VirtualBusDirectory));

    // Declared before the form, so it is destroyed after it; the message box function below holds
    // a reference to it.
    QString refusedText;
    auto form = std::make_unique<tandrel::app::TMainForm>(options);
    // The pauses are dropped, so the search takes no waiting time here.
    form->SetSleepFunction([](uint32_t) {});
    form->SetMessageBoxFunction([&refusedText](QWidget*, const QString& text) { refusedText = text; });
    form->show();
    // Finds a page by its object name and returns null for an unknown one.
    auto page = [&form](const char* name) { return form->findChild<QWidget*>(QString::fromLatin1(name)); };
    // An unknown name is passed over silently, and Qt ignores a click on a disabled button.
    auto click = [&form](const char* name) {
        if (auto* button = form->findChild<QPushButton*>(QString::fromLatin1(name)))
            button->click();
    };

    // The results are gathered with &=, which does not short-circuit: after a failed picture the
    // remaining ones are still made.
    bool ok = Save(*form, directory, "1-introduction");
    click("BitBtnNext");
    ok &= Save(*form, directory, "2-connection");

    // The selection page as a search with two handhelds leaves it.
    form->Core().FillSelection({9, 10});
    form->ShowPage(page("TabSheetSelection"));
    ok &= Save(*form, directory, "3-selection");

    // The presentations are called directly on the main thread, so the worker's hand-over is not
    // needed.
    form->Core().ShowUpdatePage();
    form->ShowStatus(QString::fromUtf8(tandrel::update::kInitialisingText));
    ok &= Save(*form, directory, "4-update-start");
    form->ShowProgressBar();
    form->ShowStatus(QString::fromStdString(
        tandrel::update::VerifyStatusText(tandrel::update::kResourceBlockRegionName, 16)));
    form->UpdateProgressBar(42);
    ok &= Save(*form, directory, "5-update-progress");

    // The refused close and its message box.
    form->close();
    // Built by hand and opened with show(), because a modal exec() would wait for a user and never
    // reach the grab.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), refusedText, QMessageBox::Ok);
    box.show();
    ok &= Save(box, directory, "6-close-refused");
    box.hide();

    form->ShowSuccessPage();
    ok &= Save(*form, directory, "7-success");

    // Pairs each file name with its message; the numbers continue those of the pictures above.
    struct {
        const char* Name;
        std::string Message;
    } const failures[] = {
        {"8-failure-no-station", tandrel::update::kNoStationText},
        {"9-failure-station-firmware", tandrel::update::kStationFirmwareText},
        {"10-failure-up-to-date", tandrel::update::kAlreadyCurrentText},
        {"11-failure-write",
         tandrel::update::WriteFailedText(tandrel::update::kResourceBlockRegionName, 0x1F000)},
        {"12-failure-reset", tandrel::update::kResetFailedText},
    };
    for (const auto& failure : failures) {
        form->ShowFailure(QString::fromStdString(failure.Message));
        ok &= Save(*form, directory, failure.Name);
    }
    // The last failure page is still showing, so this captures what the restart button makes of
    // it.
    click("BitBtnReStart");
    ok &= Save(*form, directory, "13-after-restart");
    // Success only if every single picture was written.
    return ok ? 0 : 1;
}
