#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"
#include "tools/tandrel-tool/Output.h"

#include <signal.h>
#include <unistd.h>

namespace tandrel::tool {

namespace {

std::atomic<bool> gInstalled{false};

extern "C" void OnSignal(int) {
    // Only async-signal-safe calls here: atomics, write() and _exit() (setting a latched signal is an
    // atomic and one write()).
    if (CountInterrupt() > 1) {
        static const char kText[] = "\ntandrel-tool: abgebrochen\n";
        (void)!::write(STDERR_FILENO, kText, sizeof(kText) - 1);
        const char* document = nullptr;
        unsigned long size = 0;
        if (TakeHardStopDocument(document, size)) {
            (void)!::write(STDOUT_FILENO, document, size);
        }
        ::_exit(130);
    }
    NoteStopRequest();
}

} // namespace

void InstallInterruptHandler() {
    if (gInstalled.exchange(true)) {
        return;
    }
    InterruptSignalState(); // made before the handler can need it
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal or a dropped SSH session (SIGHUP) and a service manager's stop (SIGTERM) get
    // the same clean-up as Ctrl-C: the handheld is unlocked and the station's flags put back.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // Output to a reader that has gone (a closed pipe, a closed terminal) fails instead of ending
    // the program before it has cleaned up.
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace tandrel::tool
