#include "containers/File.h"

#include <windows.h>

#include <cerrno>

#include "containers/Text.h"

namespace tandrel::containers {

namespace {

// UTF-8 to the 16-bit file name Windows takes (wchar_t is 16 bits there).
std::wstring WideName(const std::string& aFileName) {
    const std::u16string name = FromUtf8(aFileName);
    return std::wstring(name.begin(), name.end());
}

// Names in the device namespace (\\.\pipe\..., \\.\COM1) are never files; opening a pipe's name
// would even connect to it.
bool DeviceNamespace(const std::string& aFileName) {
    return aFileName.size() >= 4 && (aFileName[0] == '\\' || aFileName[0] == '/') &&
           (aFileName[1] == '\\' || aFileName[1] == '/') && aFileName[2] == '.' &&
           (aFileName[3] == '\\' || aFileName[3] == '/');
}

// Opens for the given access; INVALID_HANDLE_VALUE unless it is a regular file on a disk.
HANDLE OpenRegular(const std::string& aFileName, DWORD access, uint64_t* size) {
    if (aFileName.empty() || DeviceNamespace(aFileName) || aFileName.find('\0') != std::string::npos) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = ::CreateFileW(WideName(aFileName).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    if (size) {
        *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return h;
}

} // namespace

TReadOnlyFile::~TReadOnlyFile() {
    Close();
}

bool TReadOnlyFile::Open(const std::string& aFileName) {
    Close();
    uint64_t size = 0;
    HANDLE h = OpenRegular(aFileName, GENERIC_READ, &size);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    fHandle = reinterpret_cast<intptr_t>(h);
    fSize = size;
    return true;
}

void TReadOnlyFile::Close() {
    if (fHandle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(fHandle));
        fHandle = -1;
    }
    fSize = 0;
}

bool TReadOnlyFile::IsOpen() const {
    return fHandle != -1;
}

int64_t TReadOnlyFile::Read(void* aBuffer, size_t aCount) {
    if (fHandle == -1) {
        return -1;
    }
    const DWORD want = aCount > 0x40000000u ? 0x40000000u : static_cast<DWORD>(aCount);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(fHandle), aBuffer, want, &got, nullptr)) {
        return -1;
    }
    return got;
}

namespace {

// The errno value for the usual reasons a file cannot be opened or written.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

TAppendFile::~TAppendFile() {
    Close();
}

bool TAppendFile::Open(const std::string& aFileName) {
    Close();
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos || DeviceNamespace(aFileName)) {
        errno = ENOENT;
        return false;
    }
    // Append access alone (no FILE_WRITE_DATA): the system puts every write at the file's end at that
    // moment, as O_APPEND does, also with other programs appending to the same file.
    HANDLE h = ::CreateFileW(WideName(aFileName).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return false;
    }
    fHandle = reinterpret_cast<intptr_t>(h);
    return true;
}

void TAppendFile::Close() {
    if (fHandle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(fHandle));
        fHandle = -1;
    }
}

bool TAppendFile::IsOpen() const {
    return fHandle != -1;
}

bool TAppendFile::Append(const void* aData, size_t aCount) {
    if (fHandle == -1) {
        errno = EBADF;
        return false;
    }
    if (aCount > 0x40000000u) {
        errno = EFBIG;
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(fHandle), aData, static_cast<DWORD>(aCount), &written,
                     nullptr)) {
        errno = ErrnoOf(::GetLastError());
        return false;
    }
    if (written != aCount) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

std::FILE* OpenFile(const std::string& aFileName, const char* aMode) {
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos) {
        errno = ENOENT;
        return nullptr;
    }
    const std::wstring mode(aMode, aMode + std::char_traits<char>::length(aMode)); // ASCII
    return ::_wfopen(WideName(aFileName).c_str(), mode.c_str());
}

TFileKind KindOfFile(const std::string& aFileName) {
    if (aFileName.empty() || aFileName.find('\0') != std::string::npos) {
        errno = ENOENT;
        return TFileKind::Missing;
    }
    const DWORD attributes = ::GetFileAttributesW(WideName(aFileName).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return TFileKind::Missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return TFileKind::Directory;
    }
    // NUL, COM1 and the device namespace have attributes too; a regular file is one on a disk.
    return IsRegularFile(aFileName) ? TFileKind::Regular : TFileKind::Other;
}

bool IsRegularFile(const std::string& aFileName) {
    // Access 0: only the file's attributes are asked for, its content is not opened.
    HANDLE h = OpenRegular(aFileName, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    ::CloseHandle(h);
    return true;
}

} // namespace tandrel::containers
