#include "tools/tandrel-tool/Interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace tandrel::tool {

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignals{0};
std::atomic<bool> gInstalled{false};

// Lives as long as the process: the handler may set it until the very end.
usb::TSignal& Signal() {
    static usb::TSignal* signal = new usb::TSignal(usb::TSignal::Latched);
    return *signal;
}

extern "C" void OnSignal(int) {
    // Only async-signal-safe calls here: atomics, write() and _exit() (setting a latched signal is an
    // atomic and one write()).
    if (gSignals.fetch_add(1) > 0) {
        static const char kText[] = "\ntandrel-tool: abgebrochen\n";
        (void)!::write(STDERR_FILENO, kText, sizeof(kText) - 1);
        ::_exit(130);
    }
    gStop.store(true);
    Signal().Set();
}

} // namespace

void InstallInterruptHandler() {
    if (gInstalled.exchange(true)) {
        return;
    }
    Signal(); // made before the handler can need it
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

const usb::TSignal& InterruptSignal() {
    return Signal();
}

bool WaitForInterrupt(int timeoutMs) {
    return Signal().Wait(timeoutMs);
}

} // namespace tandrel::tool
