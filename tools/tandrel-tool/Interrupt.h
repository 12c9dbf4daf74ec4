// Ctrl-C handling of tandrel-tool. The first SIGINT (or SIGTERM or SIGHUP; on Windows Ctrl+C or Ctrl+Break)
// only asks the running operation to stop, so that an update can still unlock and reset the handheld
// and restore the station's flags; a second one ends the process at once with status 130.
// InterruptPosix.cpp, InterruptWin32.cpp.
#pragma once

#include <atomic>

#include "station/StopRequest.h"
#include "usb/Signal.h"

namespace tandrel::tool {

// Installs the handlers (once; later calls do nothing).
void InstallInterruptHandler();
// Set by the first signal; operations poll it between steps.
const std::atomic<bool>& StopRequest();
bool Interrupted();
// Set (and stays so) once a stop was requested: waits include it beside their own handles so that
// they end at once. Never set before InstallInterruptHandler.
const usb::TSignal& InterruptSignal();
// Waits up to timeoutMs for a stop request; true when there is one.
bool WaitForInterrupt(int timeoutMs);
// The stop request and its signal, for the station engine.
station::TStopRequest ToolStopRequest();

} // namespace tandrel::tool
