// tandrel-update-session-probe: the Qt wizard as its program runs it (the window, the session end's
// handlers, the event loop), on the virtual bus directory given, started into an update without a
// user: "Starten", then "Weiter". Prints "updating" once the run writes the handheld's flash, and how
// the wizard ended when its event loop has; test_wizard_session_end signals it from outside.
//   tandrel-update-session-probe BUS_DIRECTORY update|idle
// Runs on the offscreen platform; the placement store and the per-user state lie where the test's
// XDG_CONFIG_HOME and XDG_STATE_HOME point.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/Main.h"
#include "app/SessionEnd.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string bus = argv[1];
    const bool update = std::strcmp(argv[2], "update") == 0;
    QApplication application(argc, argv);
    tandrel::usb::TUsbOptions options;
    options.UseHidraw = false;
    options.VirtualBusDirectory = bus;
    auto window = std::make_unique<tandrel::app::TMainForm>(options);
    tandrel::app::InstallSessionEnd(application, *window);
    window->show();

    tandrel::wizard::TWizard& core = window->Core();
    bool started = false;
    bool told = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!update) {
            if (!told)
                std::puts("shown");
            told = true;
        } else if (!started) {
            started = true;
            core.Press(tandrel::wizard::TButton::Next); // "Starten"
            core.Press(tandrel::wizard::TButton::Next); // "Weiter": the search, then the run
        } else if (!told && core.ActivePage() == tandrel::wizard::TPage::Update &&
                   core.Screen().ProgressShown && core.Screen().ProgressPosition > 0) {
            std::puts("updating");
            told = true;
        }
        std::fflush(stdout);
    });
    watch.start(20);
    const int result = QApplication::exec();
    std::printf("ended on page %d: %s\n", static_cast<int>(core.ActivePage()),
                core.Screen().FailMessage.c_str());
    std::fflush(stdout);
    window.reset();
    return result;
}
