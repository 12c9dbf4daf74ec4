#include "update/UserState.h"

#include <windows.h>

#include "containers/SystemError.h"

namespace tandrel::update {

namespace {

std::string Reason(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "keine Berechtigung";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "kein Platz mehr auf dem Datenträger";
    case ERROR_WRITE_PROTECT:
        return "der Datenträger ist schreibgeschützt";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return "der Ordner fehlt";
    default:
        return containers::PlatformErrorText(int(error));
    }
}

// The path in UTF-8 for messages.
std::string Shown(const std::filesystem::path& path) {
    // Copied byte by byte because u8string() yields char8_t; path.string() would use the code page
    // instead of UTF-8.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content, std::string& Error) {
    std::error_code ec;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            if (const std::optional<std::filesystem::path> file = FileInPlaceOfFolder(folder)) {
                Error = Shown(*file) + ": " + kFileInPlaceOfFolderText;
            } else {
                Error = Shown(folder) + ": " + Reason(DWORD(ec.value()));
            }
            return false;
        }
    }
    const std::filesystem::path temporary =
        path.wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Error = Shown(temporary) + ": " + Reason(GetLastError());
        return false;
    }
    DWORD written = 0;
    bool ok = content.size() <= MAXDWORD &&
              WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) != 0 &&
              written == content.size() && FlushFileBuffers(file) != 0;
    DWORD e = GetLastError();
    CloseHandle(file);
    // Replacing rename, written through: the old file or the new one, never a mixture.
    if (!ok || MoveFileExW(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        e = ok ? GetLastError() : e;
        DeleteFileW(temporary.c_str());
        Error = Shown(path) + ": " + Reason(e);
        return false;
    }
    return true;
}

} // namespace tandrel::update
