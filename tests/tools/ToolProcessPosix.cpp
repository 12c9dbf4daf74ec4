// The tool as a child process on POSIX systems: posix_spawn with its standard output and error on
// pipes, SIGINT as Ctrl-C.
#include "tests/tools/ToolTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tandrel::tool::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Whether a child may have a user namespace of its own (some containers forbid it).
bool UserNamespacesAllowed() {
    static const bool allowed = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            _exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

// Starts the tool with its standard output and error on pipes; stdin from stdinFd. withoutOverride:
// in a user namespace of its own, with no identity mapped, where the child has none of root's power
// over files that it does not own there (which is all of them).
int Spawn(const std::vector<std::string>& args, int stdinFd, int& outFd, int& errFd,
          bool withoutOverride = false) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return -1;
    }
    std::vector<std::string> argv{TANDREL_TOOL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    if (withoutOverride) {
        // fork in a process with threads: only async-signal-safe calls until execve.
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::dup2(stdinFd, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
                ::unshare(CLONE_NEWUSER) != 0) {
                _exit(127);
            }
            ::execve(TANDREL_TOOL_EXE, raw.data(), environ);
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        if (pid < 0) {
            ::close(out[0]);
            ::close(err[0]);
            return -1;
        }
        outFd = out[0];
        errFd = err[0];
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, TANDREL_TOOL_EXE, &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return -1;
    }
    outFd = out[0];
    errFd = err[0];
    return pid;
}

// Reads what is there from the two pipes for up to timeoutMs; closes a pipe at its end.
void ReadPipes(int& outFd, int& errFd, TToolRun& run, int timeoutMs) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? outFd : errFd;
        if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? run.Out : run.Err).append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }
}

int StatusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

namespace {

TToolRun Run(const std::vector<std::string>& args, const std::string& stdinText,
             std::chrono::milliseconds timeout, bool withoutOverride) {
    int in[2] = {-1, -1};
    int stdinFd;
    if (!stdinText.empty()) {
        if (::pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // Small answers fit the pipe's buffer: written before the child starts.
        if (::write(in[1], stdinText.data(), stdinText.size()) != ssize_t(stdinText.size())) {
            throw std::runtime_error("write");
        }
        ::close(in[1]);
        stdinFd = in[0];
    } else {
        stdinFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    TToolRun run;
    int outFd = -1, errFd = -1;
    const int pid = Spawn(args, stdinFd, outFd, errFd, withoutOverride);
    ::close(stdinFd);
    if (pid <= 0) {
        throw std::runtime_error("cannot start " TANDREL_TOOL_EXE);
    }
    const auto deadline = Clock::now() + timeout;
    while ((outFd >= 0 || errFd >= 0) && Clock::now() < deadline) {
        ReadPipes(outFd, errFd, run, 100);
    }
    if (outFd >= 0 || errFd >= 0) {
        run.TimedOut = true;
        ::kill(pid, SIGKILL);
        if (outFd >= 0) {
            ::close(outFd);
        }
        if (errFd >= 0) {
            ::close(errFd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Exit = StatusOf(status);
    return run;
}

} // namespace

TToolRun RunTool(const std::vector<std::string>& args, const std::string& stdinText,
                 std::chrono::milliseconds timeout) {
    return Run(args, stdinText, timeout, false);
}

TToolRun RunToolWithoutOverride(const std::vector<std::string>& args, bool& available) {
    // Another user has no such power in the first place.
    const bool root = ::geteuid() == 0;
    available = !root || UserNamespacesAllowed();
    if (!available) {
        return {};
    }
    return Run(args, {}, std::chrono::seconds(60), root);
}

TToolProcess::TToolProcess(const std::vector<std::string>& args) {
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    fPid = Spawn(args, devnull, fOut, fErr);
    ::close(devnull);
}

TToolProcess::~TToolProcess() {
    if (fPid > 0) {
        ::kill(fPid, SIGKILL);
        int status = 0;
        ::waitpid(fPid, &status, 0);
    }
    if (fOut >= 0) {
        ::close(fOut);
    }
    if (fErr >= 0) {
        ::close(fErr);
    }
}

bool TToolProcess::CanSignal() {
    return true;
}

void TToolProcess::Signal(int signal) {
    if (fPid > 0) {
        ::kill(fPid, signal);
    }
}

void TToolProcess::Pump(int timeoutMs) {
    ReadPipes(fOut, fErr, fRun, timeoutMs);
}

bool TToolProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fRun.Err.find(text) == std::string::npos && (fOut >= 0 || fErr >= 0) && Clock::now() < deadline) {
        Pump(50);
    }
    return fRun.Err.find(text) != std::string::npos;
}

TToolRun TToolProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while ((fOut >= 0 || fErr >= 0) && Clock::now() < deadline) {
        Pump(100);
    }
    if (fOut >= 0 || fErr >= 0) {
        fRun.TimedOut = true;
        ::kill(fPid, SIGKILL);
    }
    int status = 0;
    ::waitpid(fPid, &status, 0);
    fPid = -1;
    fRun.Exit = StatusOf(status);
    return fRun;
}

} // namespace tandrel::tool::testing
