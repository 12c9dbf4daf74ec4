// The tool as a child process on Windows: CreateProcessW with its standard output and error on
// anonymous pipes, each read by a thread of its own (anonymous pipes have no overlapped reads).
//
// A run ends with the tool's process, not with the end of its pipes. Under wine, a program that
// starts another one passes its standard handles on at the level of the host's descriptors, whether
// it asks for inheritance or not: the tool's first window starts wine's desktop process
// (explorer.exe) when none is running, and that process keeps the tool's pipes open until it exits
// itself, a minute or three later. Waiting for the pipes' end then took the run past its time-out
// though the tool had long finished. So the end of the process is waited for, then what the pipes
// still hold is read; pipes that stay open after that are left to their reader threads, which own
// what they read and end with the holder. Each time that happens the test's output says so.
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "containers/Text.h"

namespace tandrel::tool::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring Wide(const std::string& utf8) {
    const std::u16string s = containers::FromUtf8(utf8);
    return std::wstring(s.begin(), s.end());
}

// The program path: a cross build names it as the host sees it (wine maps / to Z:).
std::wstring ProgramPath() {
    std::string path = TANDREL_TOOL_EXE;
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
    return Wide(path);
}

// One argument as the C runtime splits a command line again: quoted, backslashes before a quote
// doubled, quotes escaped.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

} // namespace

namespace {

// What the two pipes have delivered so far; shared with the reader threads, which may outlive the
// child when another process holds its pipes.
struct TPipes {
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Out, Err;
    int Open = 2; // pipes not yet at their end

    static void Read(std::shared_ptr<TPipes> self, HANDLE pipe, std::string TPipes::*into) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard lock(self->Lock);
            (self.get()->*into).append(buffer, n);
            self->Changed.notify_all();
        }
        ::CloseHandle(pipe);
        std::lock_guard lock(self->Lock);
        --self->Open;
        self->Changed.notify_all();
    }
};

// After the process ended: what its pipes still hold comes at once; they end too unless another
// process holds them, which shows as nothing more coming for this long.
constexpr auto kQuietAfterEnd = std::chrono::milliseconds(1500);

} // namespace

// The running child: its process and the threads reading its pipes.
struct TToolProcess::TChild {
    HANDLE Process = nullptr;
    std::shared_ptr<TPipes> Pipes = std::make_shared<TPipes>();
    std::thread OutReader, ErrReader;

    // Waits (the process has ended) for the pipes' end or for them to go quiet; joins the readers
    // in the first case, leaves them in the second. True when the pipes ended.
    bool CollectAfterEnd() {
        bool ended = false;
        {
            std::unique_lock lock(Pipes->Lock);
            for (;;) {
                const size_t before = Pipes->Out.size() + Pipes->Err.size();
                if (Pipes->Changed.wait_for(lock, kQuietAfterEnd, [&] { return Pipes->Open == 0; })) {
                    ended = true;
                    break;
                }
                if (Pipes->Out.size() + Pipes->Err.size() == before) {
                    break;
                }
            }
        }
        for (std::thread* t : {&OutReader, &ErrReader}) {
            if (t->joinable()) {
                ended ? t->join() : t->detach();
            }
        }
        return ended;
    }

    ~TChild() {
        if (Process != nullptr) {
            ::TerminateProcess(Process, 137);
            ::WaitForSingleObject(Process, INFINITE);
            ::CloseHandle(Process);
        }
        CollectAfterEnd();
    }
};

namespace {

// Starts the tool; stdinText (when not empty) is written into its standard input pipe first.
std::unique_ptr<TToolProcess::TChild> Start(const std::vector<std::string>& args,
                                            const std::string& stdinText, int& pid) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        return nullptr;
    }
    ::CreatePipe(&errRead, &errWrite, &inherit, 0);
    ::CreatePipe(&inRead, &inWrite, &inherit, 65536);
    // Only the child's ends are inherited.
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    if (!stdinText.empty()) {
        ::WriteFile(inWrite, stdinText.data(), static_cast<DWORD>(stdinText.size()), &written, nullptr);
    }
    ::CloseHandle(inWrite); // the child reads the answers, then the end

    const std::wstring program = ProgramPath();
    std::wstring line;
    AppendQuoted(line, program);
    for (const auto& a : args) {
        line += L' ';
        AppendQuoted(line, Wide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    BOOL ok =
        ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!ok) {
        // Under heavy load wine now and then fails to start a program at all; nothing of it ran, so it
        // is started once more (its standard input is still unread in the pipe).
        std::printf("tool runner: the tool could not be started (error %lu); starting it once more\n",
                    ::GetLastError());
        std::fflush(stdout);
        ::Sleep(500);
        ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                              &pi);
    }
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (!ok) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    auto child = std::make_unique<TToolProcess::TChild>();
    child->Process = pi.hProcess;
    child->OutReader = std::thread(&TPipes::Read, child->Pipes, outRead, &TPipes::Out);
    child->ErrReader = std::thread(&TPipes::Read, child->Pipes, errRead, &TPipes::Err);
    pid = static_cast<int>(pi.dwProcessId);
    return child;
}

// Waits until the process ended or the time passed, then collects its output and exit status.
TToolRun Finish(TToolProcess::TChild& child, std::chrono::milliseconds timeout, TToolRun run) {
    if (::WaitForSingleObject(child.Process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        run.TimedOut = true;
        ::TerminateProcess(child.Process, 137);
        ::WaitForSingleObject(child.Process, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child.Process, &code);
    ::CloseHandle(child.Process);
    child.Process = nullptr;
    if (!child.CollectAfterEnd()) {
        std::printf("tool runner: the tool ended, but another process holds its output pipes open; its "
                    "output is taken as read until then\n");
        std::fflush(stdout);
    }
    std::lock_guard lock(child.Pipes->Lock);
    run.Out = child.Pipes->Out;
    run.Err = child.Pipes->Err;
    run.Exit = static_cast<int>(code);
    return run;
}

} // namespace

TToolRun RunTool(const std::vector<std::string>& args, const std::string& stdinText,
                 std::chrono::milliseconds timeout) {
    int pid = -1;
    auto child = Start(args, stdinText, pid);
    if (!child) {
        throw std::runtime_error("cannot start " TANDREL_TOOL_EXE);
    }
    return Finish(*child, timeout, TToolRun{});
}

TToolRun RunToolWithoutOverride(const std::vector<std::string>&, bool& available) {
    available = false; // no way here to take a user's access away for one child
    return {};
}

TToolProcess::TToolProcess(const std::vector<std::string>& args) {
    fChild = Start(args, {}, fPid);
    if (!fChild) {
        fPid = -1;
    }
}

TToolProcess::~TToolProcess() = default;

bool TToolProcess::CanSignal() {
    // GenerateConsoleCtrlEvent needs a console the child shares; a test's child has pipes instead.
    return false;
}

void TToolProcess::Signal(int) {}

void TToolProcess::Pump(int timeoutMs) {
    if (!fChild) {
        return;
    }
    TPipes& pipes = *fChild->Pipes;
    std::unique_lock lock(pipes.Lock);
    pipes.Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    fRun.Out = pipes.Out;
    fRun.Err = pipes.Err;
}

bool TToolProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    if (!fChild) {
        return false;
    }
    TPipes& pipes = *fChild->Pipes;
    std::unique_lock lock(pipes.Lock);
    const bool found = pipes.Changed.wait_for(
        lock, timeout, [&] { return pipes.Err.find(text) != std::string::npos || pipes.Open == 0; });
    fRun.Err = pipes.Err;
    return found && pipes.Err.find(text) != std::string::npos;
}

TToolRun TToolProcess::Wait(std::chrono::milliseconds timeout) {
    if (!fChild) {
        return fRun;
    }
    fRun = Finish(*fChild, timeout, fRun);
    fChild.reset();
    fPid = -1;
    return fRun;
}

} // namespace tandrel::tool::testing
