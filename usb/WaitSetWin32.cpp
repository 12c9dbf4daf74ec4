#include "usb/WaitSet.h"

#include <windows.h>

namespace tandrel::usb {

TWaitSet::TWaitSet() = default;

TWaitSet::~TWaitSet() = default;

void TWaitSet::Add(TWaitHandle handle) {
    // WaitForMultipleObjects takes at most 64 handles; the transport has three or four.
    // One place is kept for the extra signal of the second Wait.
    if (handle != kNoWaitHandle && handle != INVALID_HANDLE_VALUE &&
        fHandles.size() + 1 < MAXIMUM_WAIT_OBJECTS) {
        fHandles.push_back(handle);
    }
}

bool TWaitSet::Wait(int timeoutMs) const {
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (fHandles.empty()) {
        ::Sleep(wait == INFINITE ? 0 : wait);
        return false;
    }
    const DWORD r =
        ::WaitForMultipleObjects(static_cast<DWORD>(fHandles.size()), fHandles.data(), FALSE, wait);
    return r < WAIT_OBJECT_0 + fHandles.size();
}

bool TWaitSet::Wait(int timeoutMs, const TSignal& extra) const {
    std::vector<HANDLE> handles(fHandles.begin(), fHandles.end());
    handles.push_back(extra.Handle());
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
    if (r >= WAIT_OBJECT_0 + handles.size()) {
        return false;
    }
    // The lowest signalled index is reported: look at the members themselves.
    for (HANDLE h : fHandles) {
        if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
            return true;
        }
    }
    return false;
}

} // namespace tandrel::usb
