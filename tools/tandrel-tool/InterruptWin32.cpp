#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tandrel::tool {

namespace {

std::atomic<bool> gInstalled{false};

// Runs on a thread of its own that the console starts for each Ctrl+C or Ctrl+Break.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) {
        return FALSE; // closing the console, logging off: the default handling ends the process
    }
    if (CountInterrupt() > 1) {
        std::fputs("\ntandrel-tool: abgebrochen\n", stderr);
        std::fflush(stderr);
        std::_Exit(130);
    }
    NoteStopRequest();
    return TRUE;
}

} // namespace

void InstallInterruptHandler() {
    if (gInstalled.exchange(true)) {
        return;
    }
    InterruptSignalState(); // made before the handler can need it
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

} // namespace tandrel::tool
