#include "app/SessionEnd.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/Main.h"
#include "wizard/Wizard.h"

namespace tandrel::app {

namespace {

// The pipe from the signal handler to the event loop: the handler may do nothing but write.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(gSignalPipe[1], &byte, 1); // a full pipe already holds a wake-up
    errno = saved;
}

bool MakeSignalPipe() {
    if (::pipe(gSignalPipe) != 0)
        return false;
    for (const int fd : gSignalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

} // namespace

void InstallSessionEnd(QApplication& application, TMainForm& window) {
    // A session manager asks before it logs off: no while the update runs; the user is told why when
    // the manager lets the program speak.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager& manager) {
                         const std::string refusal = window.Core().SessionEndRefusal();
                         if (refusal.empty())
                             return;
                         if (manager.allowsInteraction()) {
                             window.ShowInformation(DisplayText(refusal));
                             manager.release();
                         }
                         manager.cancel();
                     });

    if (gSignalPipe[0] >= 0 || !MakeSignalPipe())
        return;
    auto* notifier =
        new QSocketNotifier(static_cast<qintptr>(gSignalPipe[0]), QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // Further signals while the update cleans up change nothing: the end is under way.
        notifier->setEnabled(false);
        // Stops a running update and serves its hand-overs until it has cleaned up. Should it not have
        // ended by then (an exchange that takes long), the window's destruction waits for it.
        (void)window.Core().EndSession(wizard::kSessionEndCleanUpLimitMs);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace tandrel::app
