// The end of the session for the Qt wizard: logging off, shutting down or a plain kill of the program
// must not leave a handheld locked and half-written. A desktop's logout and a system shutdown send
// SIGTERM (SIGHUP when the terminal goes, SIGINT from Ctrl+C in it); each ends the wizard after the
// core has stopped a running update with its clean-up (unlock, reset, the station's flags). A session
// manager that asks first (commitDataRequest) is refused while the update runs, with the close
// refusal's text. Everything here runs on the main thread; the signal handler only writes one byte.
#pragma once

class QApplication;

namespace tandrel::app {

class TMainForm;

// Installs the signal handlers and the session manager's answer for this window (once per process;
// the window must outlive the event loop). Ends the event loop with status 0 once a signal has been
// handled.
void InstallSessionEnd(QApplication& application, TMainForm& window);

} // namespace tandrel::app
