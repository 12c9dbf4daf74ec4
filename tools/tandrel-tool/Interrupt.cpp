// The Ctrl-C state of tandrel-tool, the same on every platform; the handlers that change it are in
// InterruptPosix.cpp and InterruptWin32.cpp.
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"

#include <atomic>

namespace tandrel::tool {

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignals{0};

} // namespace

int CountInterrupt() {
    return gSignals.fetch_add(1) + 1;
}

void NoteStopRequest() {
    gStop.store(true);
    InterruptSignalState().Set();
}

usb::TSignal& InterruptSignalState() {
    // Lives as long as the process: a handler may set it until the very end.
    static usb::TSignal* signal = new usb::TSignal(usb::TSignal::Latched);
    return *signal;
}

const std::atomic<bool>& StopRequest() {
    return gStop;
}

bool Interrupted() {
    return gStop.load();
}

const usb::TSignal& InterruptSignal() {
    return InterruptSignalState();
}

bool WaitForInterrupt(int timeoutMs) {
    return InterruptSignalState().Wait(timeoutMs);
}

station::TStopRequest ToolStopRequest() {
    return station::TStopRequest{&gStop, &InterruptSignalState()};
}

} // namespace tandrel::tool
