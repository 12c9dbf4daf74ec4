#include "update/UserState.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// An empty variable counts as unset, so callers need to test just for an empty path.
fs::path FromEnvironment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value != nullptr && *value != 0 ? fs::path(value) : fs::path();
}
#else
fs::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? fs::path(value) : fs::path();
}

#endif

} // namespace

fs::path UserStateDirectory() {
#ifdef _WIN32
    const fs::path base = FromEnvironment(L"LOCALAPPDATA");
    return base.empty() ? fs::path() : base / "tandrel";
#else
    // A relative value is passed over: with "state" here and HOME=/home/u the result is
    // /home/u/.local/state/tandrel.
    if (const fs::path state = FromEnvironment("XDG_STATE_HOME"); !state.empty() && state.is_absolute()) {
        return state / "tandrel";
    }
    const fs::path home = FromEnvironment("HOME");
    return home.empty() ? fs::path() : home / ".local" / "state" / "tandrel";
#endif
}

std::string StateFileName(const std::string& text) {
    std::string name;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        // Works byte by byte, so "Gerät 1" in UTF-8 becomes "Ger__t_1".
        name += plain ? c : '_';
    }
    return name;
}

bool WriteStateFile(const std::string& name, const std::string& text, std::string& Error) {
    const fs::path folder = UserStateDirectory();
    if (folder.empty()) {
        Error = "Der Ordner für den Zustand des Benutzers ist unbekannt (weder XDG_STATE_HOME noch HOME "
                "gesetzt).";
        return false;
    }
    // The join drops the folder when name is an absolute path, so name must be a plain file name.
    return WriteFileAtomically(folder / name, text, Error);
}

std::optional<std::string> ReadStateFile(const std::string& name) {
    const fs::path folder = UserStateDirectory();
    if (folder.empty()) {
        return std::nullopt;
    }
    // A note is a few hundred bytes; anything far larger is not one of ours.
    return ReadSmallFile(folder / name, 64 * 1024);
}

bool RemoveStateFile(const std::string& name) {
    const fs::path folder = UserStateDirectory();
    return folder.empty() || RemoveFileAt(folder / name);
}

std::optional<std::string> ReadSmallFile(const fs::path& path, size_t maxBytes) {
    // Only a regular file is opened: opening a FIFO for reading waits until a writer comes (for ever,
    // with nobody there), and a device can deliver without end.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::streamsize n = in.gcount();
        if (n <= 0) {
            break;
        }
        if (content.size() + size_t(n) > maxBytes) {
            return std::nullopt;
        }
        content.append(buffer, size_t(n));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

std::optional<fs::path> FileInPlaceOfFolder(const fs::path& folder) {
    // The deepest part of the path that exists: below it everything is missing and can be made; it
    // is in the way when it is not a folder.
    for (fs::path partial = folder; !partial.empty(); partial = partial.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(partial, ec);
        if (fs::exists(status)) {
            if (fs::is_directory(status)) {
                return std::nullopt;
            }
            return partial;
        }
        if (partial == partial.parent_path()) {
            break; // the root itself
        }
    }
    return std::nullopt;
}

bool RemoveFileAt(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec && !fs::exists(path, ec);
}

} // namespace tandrel::update
