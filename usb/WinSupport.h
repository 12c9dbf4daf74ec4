// Windows helpers of the usb layer (only for the *Win32.cpp files): text conversion for the wide
// Win32 API, the current user's identity, and a security descriptor that admits only that user.
#pragma once

#ifndef _WIN32
#error "WinSupport.h is for Windows builds only"
#endif

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "usb/HidBackend.h"

namespace tandrel::usb::win {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The string form ("S-1-5-21-...") of the user this process runs as; empty when it cannot be read.
const std::string& CurrentUserSid();
// True when the kernel object behind h is owned by this process's user.
bool OwnedByCurrentUser(HANDLE h);

// Security attributes whose descriptor gives only the current user access (owner and the only entry
// of a protected DACL). Valid() is false when they could not be built; then nothing is created.
class TUserOnlySecurity {
public:
    TUserOnlySecurity();
    ~TUserOnlySecurity();
    TUserOnlySecurity(const TUserOnlySecurity&) = delete;
    TUserOnlySecurity& operator=(const TUserOnlySecurity&) = delete;
    bool Valid() const { return fDescriptor != nullptr; }
    SECURITY_ATTRIBUTES* Attributes() { return Valid() ? &fAttributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR fDescriptor = nullptr;
    SECURITY_ATTRIBUTES fAttributes{};
};

// A HANDLE closed when it goes out of scope (INVALID_HANDLE_VALUE and null both mean none).
class THandle {
public:
    explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : fHandle(h) {}
    ~THandle() { Reset(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& other) noexcept : fHandle(other.Release()) {}
    THandle& operator=(THandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    HANDLE Get() const { return fHandle; }
    bool Valid() const { return fHandle != INVALID_HANDLE_VALUE && fHandle != nullptr; }
    HANDLE Release() {
        HANDLE h = fHandle;
        fHandle = INVALID_HANDLE_VALUE;
        return h;
    }
    void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (Valid()) {
            ::CloseHandle(fHandle);
        }
        fHandle = h;
    }

private:
    HANDLE fHandle;
};

// An unnamed manual-reset event for one kind of overlapped transfer; its state tells completion.
inline HANDLE NewManualEvent() {
    return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Ends an overlapped transfer that may still be under way and waits for it, so that neither its buffer
// nor its OVERLAPPED is released while the system may still write to them.
void CancelAndWait(HANDLE h, OVERLAPPED& ov);

// True when an overlapped read ended with error because the thread that started it has ended since:
// Windows cancels a thread's pending I/O when the thread ends (ERROR_OPERATION_ABORTED), which says
// nothing about the device. A read that this thread started and that was aborted is no such case.
inline bool EndedWithItsThread(DWORD error, DWORD startingThread) {
    return error == ERROR_OPERATION_ABORTED && startingThread != ::GetCurrentThreadId();
}

enum class TListenOutcome { Pending, Connected, Failed };
// Starts waiting for a client on a server instance of a named pipe with an overlapped
// ConnectNamedPipe whose completion signals ov.hEvent. Connected: a client is there already (the
// event is set); Pending: the wait is under way. A client that connected and closed again before the
// call (ERROR_NO_DATA) is only that client gone: the instance is handed back and the wait starts anew.
TListenOutcome ListenForClient(HANDLE instance, OVERLAPPED& ov);

enum class TWriteOutcome { Ok, TimedOut, Stopped, Failed };
// Writes the bytes with an overlapped WriteFile whose completion signals event, waiting up to timeoutMs
// (negative: no limit) for it or for stop (may be null). A write that does not finish in time is
// cancelled and awaited. error receives the system's error code on Failed.
TWriteOutcome OverlappedWrite(HANDLE h, HANDLE event, const void* data, DWORD size, int timeoutMs,
                              HANDLE stop, DWORD& error);
// What a host-side connection reports for a write's outcome; gone: the failure's error code says that
// the device has left.
HidIoResult WriteResult(TWriteOutcome outcome, bool gone);

// Why CreateFileW failed, from GetLastError().
HidOpenError OpenErrorFromLastError(DWORD error);

} // namespace tandrel::usb::win
