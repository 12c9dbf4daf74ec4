/*
 * Turns Win32 calls into plain results for the usb layer: converted text, the process user's SID,
 * ownership checks, a user-only security descriptor and the outcomes of overlapped pipe and device
 * operations. The SID text links the security half: it is read once from the process token, then
 * compared with an object's owner or built into the SDDL string of a new descriptor. The
 * overlapped half keeps one rule, that an OVERLAPPED and its buffer stay alive until the system
 * has finished with them. Failures come back as empty strings, false or an outcome value, not as
 * exceptions of their own.
 */
#include "usb/WinSupport.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace tandrel::usb::win {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call has no output buffer and only measures. Because the input length is passed
    // explicitly, n counts no terminating zero: the two UTF-8 bytes of "é" give n = 1.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

namespace {

// The TOKEN_USER of this process; empty on failure.
std::vector<BYTE> TokenUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    THandle owned(token);
    // The call without a buffer is expected to fail and only reports the size needed, so size is
    // tested rather than the return value.
    DWORD size = 0;
    ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    // The SID lies inside this buffer and TOKEN_USER points to it, so the buffer must outlive
    // every use of that pointer.
    return buffer;
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::string out = Narrow(text);
    ::LocalFree(text);
    return out;
}

} // namespace

const std::string& CurrentUserSid() {
    // Initialised once, even when threads race for it. A failed lookup is kept too, so the SID
    // then stays empty for the life of the process.
    static const std::string sid = [] {
        std::vector<BYTE> user = TokenUser();
        if (user.empty()) {
            return std::string();
        }
        return SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    }();
    return sid;
}

bool OwnedByCurrentUser(HANDLE h) {
    const std::string& me = CurrentUserSid();
    // SidText also gives an empty string on failure; without this check two failures would compare
    // equal and count as ownership.
    if (me.empty()) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner points into descriptor, so the comparison has to come before LocalFree.
    const bool mine = SidText(owner) == me;
    ::LocalFree(descriptor);
    return mine;
}

void CancelAndWait(HANDLE h, OVERLAPPED& ov) {
    ::CancelIoEx(h, &ov);
    DWORD n = 0;
    ::GetOverlappedResult(h, &ov, &n, TRUE);
}

TListenOutcome ListenForClient(HANDLE instance, OVERLAPPED& ov) {
    // Kept aside because each attempt clears the whole OVERLAPPED, its event included.
    const HANDLE event = ov.hEvent;
    // After DisconnectNamedPipe no client can connect before the next ConnectNamedPipe: a second
    // ERROR_NO_DATA in a row cannot come from a client; the bound only keeps a broken system from
    // turning this into an endless loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ov = OVERLAPPED{};
        ov.hEvent = event;
        if (::ConnectNamedPipe(instance, &ov)) {
            ::SetEvent(event);
            return TListenOutcome::Connected;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            return TListenOutcome::Pending;
        }
        if (error == ERROR_PIPE_CONNECTED) {
            ::SetEvent(event); // a client came between the instance's creation and this call
            return TListenOutcome::Connected;
        }
        // Only ERROR_NO_DATA followed by a successful disconnect leads to another attempt.
        if (error != ERROR_NO_DATA || !::DisconnectNamedPipe(instance)) {
            return TListenOutcome::Failed;
        }
    }
    return TListenOutcome::Failed;
}

TWriteOutcome OverlappedWrite(HANDLE h, HANDLE event, const void* data, DWORD size, int timeoutMs,
                              HANDLE stop, DWORD& error) {
    error = ERROR_SUCCESS;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    if (!::WriteFile(h, data, size, nullptr, &ov)) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            return TWriteOutcome::Failed;
        }
        error = ERROR_SUCCESS;
        // The write's event comes first because the lowest signalled index is reported: a write
        // that finished as stop was set still counts as finished.
        HANDLE waits[2] = {event, stop};
        const DWORD r = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE,
                                                 timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        if (r != WAIT_OBJECT_0) {
            // ov lives on this stack frame, so the function must not return before the cancelled
            // write has ended.
            CancelAndWait(h, ov);
            // It may have gone out just before the cancel took effect.
            if (::GetOverlappedResult(h, &ov, &n, FALSE) && n == size) {
                return TWriteOutcome::Ok;
            }
            return r == WAIT_OBJECT_0 + 1 ? TWriteOutcome::Stopped : TWriteOutcome::TimedOut;
        }
    }
    if (!::GetOverlappedResult(h, &ov, &n, FALSE)) {
        error = ::GetLastError();
        return TWriteOutcome::Failed;
    }
    // A short write, say 60 of 64 bytes, is Failed while error stays ERROR_SUCCESS.
    return n == size ? TWriteOutcome::Ok : TWriteOutcome::Failed;
}

HidIoResult WriteResult(TWriteOutcome outcome, bool gone) {
    switch (outcome) {
    case TWriteOutcome::Ok:
        return HidIoResult::Ok;
    case TWriteOutcome::TimedOut:
        return HidIoResult::WouldBlock;
    case TWriteOutcome::Stopped:
        return HidIoResult::Stopped;
    case TWriteOutcome::Failed:
        break;
    }
    return gone ? HidIoResult::Gone : HidIoResult::Error;
}

TUserOnlySecurity::TUserOnlySecurity() {
    const std::string& sid = CurrentUserSid();
    // Without a SID the descriptor stays null and Attributes() returns null, which Win32 create
    // calls take as default security; callers must therefore check Valid() first.
    if (sid.empty()) {
        return;
    }
    // Owner: the user; a protected DACL (nothing inherited) with one entry: all access for the user.
    const std::wstring sddl = Wide("O:" + sid + "D:P(A;;GA;;;" + sid + ")");
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &fDescriptor,
                                                                nullptr)) {
        fDescriptor = nullptr;
        return;
    }
    fAttributes.nLength = sizeof fAttributes;
    fAttributes.lpSecurityDescriptor = fDescriptor;
    fAttributes.bInheritHandle = FALSE;
}

TUserOnlySecurity::~TUserOnlySecurity() {
    if (fDescriptor != nullptr) {
        ::LocalFree(fDescriptor);
    }
}

// Expects the code fetched right after the failed open, since a later API call may overwrite it.
HidOpenError OpenErrorFromLastError(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return HidOpenError::None;
    case ERROR_ACCESS_DENIED:
        return HidOpenError::AccessDenied;
    case ERROR_SHARING_VIOLATION: // opened by another program without sharing
    case ERROR_PIPE_BUSY:
        return HidOpenError::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return HidOpenError::NotFound;
    default:
        return HidOpenError::Failed;
    }
}

} // namespace tandrel::usb::win
