#include "update/UserState.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
fs::path FromEnvironment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value != nullptr && *value != 0 ? fs::path(value) : fs::path();
}
#else
fs::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? fs::path(value) : fs::path();
}

// Flushes the file's bytes to the disk, so that the rename never makes a file visible whose
// contents a power cut could still lose.
bool SyncFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
#endif

} // namespace

fs::path UserStateDirectory() {
#ifdef _WIN32
    const fs::path base = FromEnvironment(L"LOCALAPPDATA");
    return base.empty() ? fs::path() : base / "tandrel";
#else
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
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = folder / name;
    const fs::path temp = folder / (name + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            Error = "Die Datei " + temp.string() + " konnte nicht geschrieben werden.";
            fs::remove(temp, ec);
            return false;
        }
    }
#ifndef _WIN32
    if (!SyncFile(temp)) {
        Error = "Die Datei " + temp.string() + " konnte nicht auf den Datenträger geschrieben werden.";
        fs::remove(temp, ec);
        return false;
    }
#endif
    fs::rename(temp, target, ec);
    if (ec) {
        Error = "Die Datei " + target.string() + " konnte nicht angelegt werden.";
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::optional<std::string> ReadStateFile(const std::string& name) {
    const fs::path folder = UserStateDirectory();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::ifstream in(folder / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A note is a few hundred bytes; anything far larger is not one of ours.
    std::string text(64 * 1024, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return text;
}

bool RemoveStateFile(const std::string& name) {
    const fs::path folder = UserStateDirectory();
    if (folder.empty()) {
        return true;
    }
    std::error_code ec;
    fs::remove(folder / name, ec);
    return !ec;
}

} // namespace tandrel::update
