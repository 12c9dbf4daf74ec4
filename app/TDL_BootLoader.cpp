// Program entry of tandrel-update: the application, its title, the wizard window and the event loop.
// Of the command line only --help and --version are read (both print and end before any window is
// made); the program reads no environment of its own. Without a display it says so in German instead
// of letting the toolkit abort the process.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/Main.h"
#include "app/SessionEnd.h"

namespace {

const char kHelp[] =
    "Aufruf: tandrel-update [--help] [--version]\n"
    "\n"
    "Der Aktualisierungsassistent für Tandrels: sucht die Vostrum-Zentrale am USB,\n"
    "fragt die angemeldeten Tandrels ab und bringt Firmware und Ressourcen der gewählten auf\n"
    "den neuesten Stand. Er braucht eine grafische Oberfläche; im Terminal und in Skripten\n"
    "leistet tandrel-tool update dasselbe.\n"
    "\n"
    "Optionen:\n"
    "  -h, --help     Diese Hilfe zeigen und beenden\n"
    "  --version      Die Version zeigen und beenden\n"
    "\n"
    "Exit-Status:\n"
    "  0    der Assistent wurde geschlossen\n"
    "  1    keine grafische Oberfläche\n";

// Whether Qt will find a display to open: an explicit platform plug-in (offscreen, vnc, ...), or an
// X11 or Wayland display. Windows and macOS always have their desktop.
bool DisplayAvailable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) {
            return true;
        }
    }
    return false;
#else
    return true;
#endif
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tandrel-update %s\n", TANDREL_VERSION);
            return 0;
        }
    }
    if (!DisplayAvailable()) {
        std::fputs("tandrel-update: Keine grafische Oberfläche gefunden (weder DISPLAY noch WAYLAND_DISPLAY "
                   "ist gesetzt). Der Assistent braucht eine; im Terminal aktualisiert "
                   "'tandrel-tool update' die Tandrels ebenso.\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(tandrel::app::kApplicationTitle));
    // Lets the desktop match the window with the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.qrn.TandrelUpdate"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/artwork/header.png")));
    auto window = std::make_unique<tandrel::app::TMainForm>();
    // Logging off, shutting down, a kill: a running update cleans up before the wizard ends.
    tandrel::app::InstallSessionEnd(application, *window);
    window->show();
    const int result = QApplication::exec();
    // Destroying the window saves its placement and closes the station.
    window.reset();
    return result;
}
