#include "tools/tandrel-tool/Terminal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/Console.h"

namespace tandrel::tool {

// Only a console is a terminal: _isatty also counts NUL and serial ports (character devices), and a
// question asked there would never be answered.
bool StdinIsTerminal() {
    return containers::IsTerminal(::_fileno(stdin));
}

bool StderrIsTerminal() {
    return containers::IsTerminal(::_fileno(stderr));
}

bool StdoutIsTerminal() {
    return containers::IsTerminal(::_fileno(stdout));
}

namespace {

TTerminalSize ConsoleSize(DWORD handle) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(handle), &info)) {
        return {};
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int lines = info.srWindow.Bottom - info.srWindow.Top + 1;
    return {columns > 0 ? size_t(columns) : 0, lines > 0 ? size_t(lines) : 0};
}

} // namespace

TTerminalSize StderrTerminalSize() {
    return ConsoleSize(STD_ERROR_HANDLE);
}

TTerminalSize StdoutTerminalSize() {
    return ConsoleSize(STD_OUTPUT_HANDLE);
}

namespace {

// The console mode PrepareRedraw found, put back at exit so that the console is left as it was.
std::atomic<DWORD> gOutputMode{0};
std::atomic<bool> gOutputModeChanged{false};

void RestoreOutputMode() {
    if (gOutputModeChanged.exchange(false)) {
        ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), gOutputMode.load());
    }
}

} // namespace

bool PrepareRedraw() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        return true;
    }
    if (!::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return false; // a console before Windows 10: the line log instead
    }
    // Some consoles take the mode and still show the sequences as text (wine's does). A sequence that
    // moves nothing tells: shown as text it has moved the cursor, and is wiped again.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle, &info) || info.dwCursorPosition.X != 0) {
        const std::string wipe =
            "\r" + std::string(size_t(std::max<SHORT>(info.dwCursorPosition.X, 0)), ' ') + "\r";
        std::fputs(wipe.c_str(), stderr);
        std::fflush(stderr);
        ::SetConsoleMode(handle, mode);
        return false;
    }
    gOutputMode = mode;
    if (!gOutputModeChanged.exchange(true)) {
        std::atexit(RestoreOutputMode);
    }
    return true;
}

void PrepareConsole(int& argc, char**& argv) {
    // Every text of the tool is UTF-8; the console shows it as such only with its output code page set
    // to UTF-8 (put back at exit).
    containers::UseUtf8Console();
    // Lines end in LF as on every other platform (the console shows them alike), and data written to
    // standard output (dumps, JSON for scripts) goes out byte for byte.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The C runtime's argv is in the ANSI code page: file names with other characters would be lost.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    static std::vector<std::string> storage;
    static std::vector<char*> pointers;
    storage.clear();
    for (int i = 0; i < count; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1) {
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), n, nullptr, nullptr);
        }
        storage.push_back(std::move(s));
    }
    ::LocalFree(wide);
    pointers.clear();
    for (auto& s : storage) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
}

} // namespace tandrel::tool
