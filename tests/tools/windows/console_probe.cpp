// Runs a Windows console program the way a console user would meet it, for the tests under wine:
//   console_probe [--log FILE] [--stdin FILE] [--when TEXT --send EVENTS] [--report FILE]
//                 [--screen FILE] [--code-pages IN,OUT] -- PROGRAM [ARGS...]
// --log       the program's standard output and error go to FILE (else it shares the probe's)
// --stdin     the program reads FILE (e.g. NUL) instead of the probe's standard input
// --when/--send  once the log holds TEXT (UTF-8), the console control events are delivered to the
//             program one right after the other (c: Ctrl+C, break, close: the console closes, logoff,
//             shutdown; comma-separated), the way the console delivers them: a thread of the program
//             that runs the system's CtrlRoutine with the event; endsession: the end of the session
//             as Windows tells it to the top-level windows of a program that uses user32
//             (WM_QUERYENDSESSION, then WM_ENDSESSION)
// --code-pages   sets the console's input and output code pages before the program starts
// --report    writes what was seen to FILE: the console's code pages and whether its output takes
//             escape sequences (virtual terminal processing) before and after the program, its exit
//             status, and how long it took to end after the last event
// --screen    writes the console's screen to FILE when the program has ended: its lines up to the
//             cursor, in UTF-8, without trailing spaces
// The probe exits with the program's exit status (124 when it did not end within 60 s of starting or
// 15 s of the last event; it is ended then).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "usb/WinSupport.h"

namespace {

using tandrel::usb::win::Narrow;
using tandrel::usb::win::THandle;
using tandrel::usb::win::Wide;
using Clock = std::chrono::steady_clock;

// One argument quoted for CommandLineToArgvW: backslashes double only before a quote.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

constexpr DWORD kEndSession = 0x100; // not a console event: the session's end told to windows

struct TWindows {
    DWORD Process;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto* w = reinterpret_cast<TWindows*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == w->Process) {
        w->Found.push_back(window);
    }
    return TRUE;
}

// Tells every top-level window of the process that the session ends, as Windows does at logoff.
// False when the process has no such window.
bool EndSession(DWORD process) {
    TWindows windows{process, {}};
    ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    for (HWND w : windows.Found) {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
        // Answered once the program has cleaned up (or never: its end ends the wait).
        ::SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 15000, &answer);
    }
    return !windows.Found.empty();
}

bool EventOf(const std::string& name, DWORD& event) {
    static const struct {
        const char* name;
        DWORD event;
    } kEvents[] = {
        {"c", CTRL_C_EVENT},           {"break", CTRL_BREAK_EVENT},       {"close", CTRL_CLOSE_EVENT},
        {"logoff", CTRL_LOGOFF_EVENT}, {"shutdown", CTRL_SHUTDOWN_EVENT}, {"endsession", kEndSession}};
    for (const auto& e : kEvents) {
        if (name == e.name) {
            event = e.event;
            return true;
        }
    }
    return false;
}

std::string ReadAll(const std::wstring& file) {
    THandle h(::CreateFileW(file.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    std::string text;
    if (!h.Valid()) {
        return text;
    }
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(h.Get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

HANDLE Inheritable(const std::wstring& file, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Usage() {
    std::fprintf(stderr, "usage: console_probe [--log FILE] [--stdin FILE] [--when TEXT --send EVENTS] "
                         "[--report FILE] [--screen FILE] [--code-pages IN,OUT] -- PROGRAM [ARGS...]\n");
    return 2;
}

// The console's screen buffer (whatever the standard handles are).
HANDLE ConsoleOutput() {
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

// 1 when the console's output takes escape sequences, 0 when not, -1 without a console.
int VirtualTerminal() {
    THandle console(ConsoleOutput());
    DWORD mode = 0;
    if (!console.Valid() || !::GetConsoleMode(console.Get(), &mode)) {
        return -1;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ? 1 : 0;
}

// The screen's lines from the top to the cursor's, trailing spaces left out.
std::string ScreenText() {
    THandle console(ConsoleOutput());
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string text;
    if (!console.Valid() || !::GetConsoleScreenBufferInfo(console.Get(), &info)) {
        return text;
    }
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        if (!::ReadConsoleOutputCharacterW(console.Get(), line.data(), static_cast<DWORD>(line.size()),
                                           COORD{0, row}, &read)) {
            break;
        }
        line.resize(read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += Narrow(line) + "\n";
    }
    return text;
}

bool WriteText(const std::wstring& file, const std::string& text) {
    THandle h(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    DWORD n = 0;
    return h.Valid() && ::WriteFile(h.Get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
           n == text.size();
}

} // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    std::wstring log, input, report, screen;
    std::string when;
    std::vector<DWORD> events;
    UINT setIn = 0, setOut = 0;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = Narrow(argv[i]);
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::wstring value = argv[++i];
        if (arg == "--log") {
            log = value;
        } else if (arg == "--stdin") {
            input = value;
        } else if (arg == "--report") {
            report = value;
        } else if (arg == "--screen") {
            screen = value;
        } else if (arg == "--when") {
            when = Narrow(value);
        } else if (arg == "--send") {
            std::string list = Narrow(value) + ",";
            for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
                 start = comma + 1) {
                DWORD event = 0;
                if (!EventOf(list.substr(start, comma - start), event)) {
                    return Usage();
                }
                events.push_back(event);
            }
        } else if (arg == "--code-pages") {
            if (std::swscanf(value.c_str(), L"%u,%u", &setIn, &setOut) != 2) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }
    if (i >= argc || (events.empty() != when.empty()) || (!events.empty() && log.empty())) {
        return Usage();
    }
    std::wstring commandLine;
    for (int k = i; k < argc; ++k) {
        commandLine += (k > i ? L" " : L"") + Quoted(argv[k]);
    }

    if (setIn != 0) {
        ::SetConsoleCP(setIn);
    }
    if (setOut != 0) {
        ::SetConsoleOutputCP(setOut);
    }
    const UINT inBefore = ::GetConsoleCP(), outBefore = ::GetConsoleOutputCP();
    const int terminalBefore = VirtualTerminal();

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    THandle in, out;
    if (!input.empty()) {
        in.Reset(Inheritable(input, GENERIC_READ, OPEN_EXISTING));
        if (!in.Valid()) {
            std::fprintf(stderr, "console_probe: cannot open %s\n", Narrow(input).c_str());
            return 2;
        }
        si.hStdInput = in.Get();
    }
    if (!log.empty()) {
        out.Reset(Inheritable(log, GENERIC_WRITE, CREATE_ALWAYS));
        if (!out.Valid()) {
            std::fprintf(stderr, "console_probe: cannot create %s\n", Narrow(log).c_str());
            return 2;
        }
        si.hStdOutput = si.hStdError = out.Get();
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                          &pi)) {
        std::fprintf(stderr, "console_probe: cannot start %s (%lu)\n", Narrow(commandLine).c_str(),
                     ::GetLastError());
        return 2;
    }
    THandle process(pi.hProcess);
    THandle thread(pi.hThread);

    auto deadline = Clock::now() + std::chrono::seconds(60); // an update under wine on a loaded host
    auto lastEvent = Clock::now();
    bool delivered = events.empty();
    while (!delivered && Clock::now() < deadline) {
        if (::WaitForSingleObject(process.Get(), 50) == WAIT_OBJECT_0) {
            break; // ended before the text came
        }
        if (ReadAll(log).find(when) == std::string::npos) {
            continue;
        }
        // The system's own delivery: CtrlRoutine runs every handler the program installed, on a
        // thread of its own in the program (system DLLs lie at the same address in every process).
        auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
        if (routine == nullptr) {
            std::fprintf(stderr, "console_probe: no CtrlRoutine in kernelbase.dll\n");
            ::TerminateProcess(process.Get(), 125);
            return 125;
        }
        for (size_t k = 0; k < events.size(); ++k) {
            if (events[k] == kEndSession) {
                if (!EndSession(pi.dwProcessId)) {
                    std::fprintf(stderr, "console_probe: the program has no top-level window\n");
                }
                continue;
            }
            THandle remote(::CreateRemoteThread(process.Get(), nullptr, 0, routine,
                                                reinterpret_cast<void*>(static_cast<ULONG_PTR>(events[k])), 0,
                                                nullptr));
            if (!remote.Valid()) {
                std::fprintf(stderr, "console_probe: cannot deliver the event (%lu)\n", ::GetLastError());
            }
        }
        lastEvent = Clock::now();
        deadline = lastEvent + std::chrono::seconds(15);
        delivered = true;
    }
    const DWORD left = static_cast<DWORD>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    DWORD status = 124;
    if (::WaitForSingleObject(process.Get(), left) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.Get(), &status);
    } else {
        ::TerminateProcess(process.Get(), 124);
        ::WaitForSingleObject(process.Get(), 5000);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastEvent).count();
    if (!report.empty()) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "code pages before: in %u out %u\ncode pages after: in %u out %u\nexit status: %lu\n"
                      "events delivered: %s\nended after the last event: %lld ms\n"
                      "virtual terminal before: %d after: %d\n",
                      inBefore, outBefore, ::GetConsoleCP(), ::GetConsoleOutputCP(), status,
                      events.empty() ? "none"
                      : delivered    ? "yes"
                                     : "no",
                      static_cast<long long>(took), terminalBefore, VirtualTerminal());
        if (!WriteText(report, text)) {
            std::fprintf(stderr, "console_probe: cannot write the report\n");
        }
    }
    if (!screen.empty() && !WriteText(screen, ScreenText())) {
        std::fprintf(stderr, "console_probe: cannot write the screen\n");
    }
    return static_cast<int>(status);
}
