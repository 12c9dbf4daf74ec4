#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"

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
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace tandrel::tool
