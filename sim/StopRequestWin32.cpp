#include "sim/StopRequest.h"

#include <windows.h>

#include <atomic>

#include "containers/Console.h"
#include "usb/Signal.h"

namespace tandrel::sim {

namespace {

// The console's handler runs on a thread of its own: it only records the request and wakes the wait.
// The signal lives as long as the process, so that a handler that runs while the request object goes
// away still finds it.
usb::TSignal& StopSignal() {
    static usb::TSignal* signal = new usb::TSignal(usb::TSignal::Latched);
    return *signal;
}
std::atomic<bool> gInstalled{false};
std::atomic<DWORD> gStopKind{0};

// How long the handler holds the process after the console closed, the user logged off or the system
// shuts down (Windows allows a few seconds, then ends the process itself).
constexpr int kCleanUpLimitMs = 10000;

BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (!gInstalled.load()) {
        return FALSE;
    }
    gStopKind = kind;
    StopSignal().Set();
    // After these the process ends when the handler returns: it is held while the main thread
    // unplugs the device and prints its summary; the program's exit ends the wait.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        containers::HoldWhileCleaningUp(kCleanUpLimitMs);
        containers::RestoreConsole(); // the clean-up did not finish in time
    }
    return TRUE;
}

class TWindowsStopRequest final : public TStopRequest {
public:
    // The handler stays installed to the end (removing it would wait for a handler that holds the
    // process while the main thread cleans up); without a request object it declines every event.
    ~TWindowsStopRequest() override { gInstalled = false; }

    bool Start() {
        StopSignal(); // made before the handler can need it
        gInstalled = true;
        static const bool installed = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
        return installed;
    }

    void NotifyVanished() override { fVanished.Set(); }

    TEvent Wait() override {
        switch (usb::WaitAny({&StopSignal(), &fVanished}, -1)) {
        case 0:
            return TEvent::Stop;
        case 1:
            return TEvent::Vanished;
        default:
            return TEvent::Failed;
        }
    }

    std::string StopName() const override {
        switch (gStopKind.load()) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        case CTRL_SHUTDOWN_EVENT:
            return "system shutdown";
        default:
            return "console closed";
        }
    }

private:
    usb::TSignal fVanished;
};

} // namespace

std::unique_ptr<TStopRequest> TStopRequest::Install(std::string& errorText) {
    auto request = std::make_unique<TWindowsStopRequest>();
    if (!request->Start()) {
        errorText = "cannot install the console control handler";
        return nullptr;
    }
    return request;
}

} // namespace tandrel::sim
