// Program entry of tandrel-update: the application, its title, the wizard window and the event loop.
// The program reads no command line and no environment of its own.
#include <QApplication>
#include <QIcon>

#include <memory>

#include "app/Main.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tandrel::app::kApplicationTitle));
    // Lets the desktop match the window with the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.qrn.TandrelUpdate"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/artwork/header.png")));
    auto window = std::make_unique<tandrel::app::TMainForm>();
    window->show();
    const int result = QApplication::exec();
    // Destroying the window saves its placement and closes the station.
    window.reset();
    return result;
}
