#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "containers/Console.h"

namespace tandrel::tool {

namespace {

std::atomic<bool> gInstalled{false};

// How long the handler holds the process after the console closed, the user logged off or the system
// shuts down (Windows allows a few seconds, then ends the process itself).
constexpr int kCleanUpLimitMs = 10000;

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: the same stop as for Ctrl+C (the update resets the
        // handheld and restores the station's flags), and the process is held meanwhile; the tool's
        // own exit ends the wait. Not counted as a second Ctrl+C: that would end the tool at once.
        NoteStopRequest();
        containers::HoldWhileCleaningUp(kCleanUpLimitMs);
        containers::RestoreConsole(); // the clean-up did not finish in time
        return TRUE;
    }
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (CountInterrupt() > 1) {
        std::fputs("\ntandrel-tool: abgebrochen\n", stderr);
        std::fflush(stderr);
        containers::RestoreConsole(); // _Exit runs no atexit handler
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
