// Program entry of tandrel-update: the application, its title, the wizard window and the event loop.
// The program reads no command line and no environment of its own.
#include <QApplication>

#include <memory>

#include "app/Main.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tandrel::app::kApplicationTitle));
    auto window = std::make_unique<tandrel::app::TMainForm>();
    window->show();
    const int result = QApplication::exec();
    // Destroying the window saves its placement and closes the station.
    window.reset();
    return result;
}
