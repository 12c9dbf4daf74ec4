#include "tools/tandrel-tool/Interrupt.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tandrel::tool {

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignals{0};
int gFd = -1;

extern "C" void OnSignal(int) {
    // Only async-signal-safe calls here: an atomic, write() and _exit().
    if (gSignals.fetch_add(1) > 0) {
        static const char kText[] = "\ntandrel-tool: abgebrochen\n";
        (void)!::write(STDERR_FILENO, kText, sizeof(kText) - 1);
        ::_exit(130);
    }
    gStop.store(true);
    const uint64_t one = 1;
    (void)!::write(gFd, &one, sizeof(one));
}

} // namespace

void InstallInterruptHandler() {
    if (gFd >= 0) {
        return;
    }
    // Never read: once written it stays readable, which is what every wait wants to see. Lives as long
    // as the process (the handler may write to it until the very end).
    gFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& StopRequest() {
    return gStop;
}

bool Interrupted() {
    return gStop.load();
}

int InterruptFd() {
    return gFd;
}

} // namespace tandrel::tool
