#include "sim/StopRequest.h"

#include <windows.h>

#include <atomic>

#include "usb/Signal.h"

namespace tandrel::sim {

namespace {

// The console's handler runs on a thread of its own: it only records the request and wakes the wait.
std::atomic<usb::TSignal*> gStop{nullptr};
std::atomic<DWORD> gStopKind{0};

BOOL WINAPI OnConsoleControl(DWORD kind) {
    usb::TSignal* stop = gStop.load();
    if (stop == nullptr) {
        return FALSE;
    }
    gStopKind = kind;
    stop->Set();
    // Closing the console ends the process when the handler returns: give the main thread a moment to
    // unplug the device and print its summary.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        ::Sleep(2000);
    }
    return TRUE;
}

class TWindowsStopRequest final : public TStopRequest {
public:
    TWindowsStopRequest() { gStop = &fStop; }
    ~TWindowsStopRequest() override {
        ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        gStop = nullptr;
    }

    bool Start() { return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0; }

    void NotifyVanished() override { fVanished.Set(); }

    TEvent Wait() override {
        switch (usb::WaitAny({&fStop, &fVanished}, -1)) {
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
        default:
            return "console closed";
        }
    }

private:
    usb::TSignal fStop{usb::TSignal::Latched};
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
