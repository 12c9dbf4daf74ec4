// The tool as a child process on Windows: CreateProcessW with its standard output and error on
// anonymous pipes, each read by a thread of its own (anonymous pipes have no overlapped reads).
#include "tests/tools/ToolTestSupport.h"

#include <windows.h>

#include <condition_variable>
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

// The running child: its process and the text its two pipes have delivered so far.
struct TToolProcess::TChild {
    HANDLE Process = nullptr;
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Out, Err;
    int Open = 0; // pipes not yet at their end
    std::thread OutReader, ErrReader;

    void Read(HANDLE pipe, std::string TChild::*into) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard lock(Lock);
            (this->*into).append(buffer, n);
            Changed.notify_all();
        }
        ::CloseHandle(pipe);
        std::lock_guard lock(Lock);
        --Open;
        Changed.notify_all();
    }

    ~TChild() {
        if (Process != nullptr) {
            ::TerminateProcess(Process, 137);
            ::WaitForSingleObject(Process, INFINITE);
            ::CloseHandle(Process);
        }
        // The pipes end with the process.
        if (OutReader.joinable()) {
            OutReader.join();
        }
        if (ErrReader.joinable()) {
            ErrReader.join();
        }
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
    const BOOL ok =
        ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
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
    child->Open = 2;
    TToolProcess::TChild* c = child.get();
    child->OutReader = std::thread([c, outRead] { c->Read(outRead, &TToolProcess::TChild::Out); });
    child->ErrReader = std::thread([c, errRead] { c->Read(errRead, &TToolProcess::TChild::Err); });
    pid = static_cast<int>(pi.dwProcessId);
    return child;
}

// Waits until both pipes ended or the time passed, then collects the exit status.
TToolRun Finish(TToolProcess::TChild& child, std::chrono::milliseconds timeout, TToolRun run) {
    {
        std::unique_lock lock(child.Lock);
        if (!child.Changed.wait_for(lock, timeout, [&] { return child.Open == 0; })) {
            run.TimedOut = true;
            ::TerminateProcess(child.Process, 137);
        }
    }
    ::WaitForSingleObject(child.Process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.Process, &code);
    ::CloseHandle(child.Process);
    child.Process = nullptr;
    child.OutReader.join();
    child.ErrReader.join();
    run.Out = child.Out;
    run.Err = child.Err;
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
    std::unique_lock lock(fChild->Lock);
    fChild->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    fRun.Out = fChild->Out;
    fRun.Err = fChild->Err;
}

bool TToolProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    if (!fChild) {
        return false;
    }
    std::unique_lock lock(fChild->Lock);
    const bool found = fChild->Changed.wait_for(
        lock, timeout, [&] { return fChild->Err.find(text) != std::string::npos || fChild->Open == 0; });
    fRun.Err = fChild->Err;
    return found && fChild->Err.find(text) != std::string::npos;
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
