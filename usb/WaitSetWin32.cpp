#include "usb/WaitSet.h"

#include <windows.h>

namespace tandrel::usb {

TWaitSet::TWaitSet() = default;

TWaitSet::~TWaitSet() = default;

void TWaitSet::Add(TWaitHandle handle) {
    // WaitForMultipleObjects takes at most 64 handles; the transport has three or four.
    if (handle != kNoWaitHandle && handle != INVALID_HANDLE_VALUE && fHandles.size() < MAXIMUM_WAIT_OBJECTS) {
        fHandles.push_back(handle);
    }
}

bool TWaitSet::Wait(int timeoutMs) const {
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (fHandles.empty()) {
        ::Sleep(wait == INFINITE ? 0 : wait);
        return false;
    }
    const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(fHandles.size()), fHandles.data(), FALSE, wait);
    return r < WAIT_OBJECT_0 + fHandles.size();
}

} // namespace tandrel::usb
