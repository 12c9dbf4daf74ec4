#include "tools/tandrel-tool/Interrupt.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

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

// Runs on a thread of its own that the console starts for each Ctrl+C or Ctrl+Break.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) {
        return FALSE; // closing the console, logging off: the default handling ends the process
    }
    if (gSignals.fetch_add(1) > 0) {
        std::fputs("\ntandrel-tool: abgebrochen\n", stderr);
        std::fflush(stderr);
        std::_Exit(130);
    }
    gStop.store(true);
    Signal().Set();
    return TRUE;
}

} // namespace

void InstallInterruptHandler() {
    if (gInstalled.exchange(true)) {
        return;
    }
    Signal();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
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
