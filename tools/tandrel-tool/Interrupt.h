// Ctrl-C handling of tandrel-tool. The first SIGINT (or SIGTERM) only asks the running operation to
// stop, so that an update can still unlock and reset the handheld and restore the station's flags;
// a second one ends the process at once with status 130.
#pragma once

#include <atomic>

namespace tandrel::tool {

// Installs the handlers (once; later calls do nothing).
void InstallInterruptHandler();
// Set by the first signal; operations poll it between steps.
const std::atomic<bool>& StopRequest();
bool Interrupted();
// Becomes readable (and stays so) once a stop was requested: waits poll it beside their own
// descriptors so that they end at once. -1 before InstallInterruptHandler.
int InterruptFd();

} // namespace tandrel::tool
