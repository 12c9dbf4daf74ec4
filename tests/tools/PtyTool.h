// tandrel-tool on a pseudo-terminal that is its controlling terminal, for the tests of what a user at a
// terminal sees and types (POSIX only): standard input on the terminal, standard output and standard
// error on it or each into a file, the terminal's size set before the tool starts, TERM=xterm.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tandrel::tool::testing {

class TPtyTool {
public:
    struct TSetup {
        std::string OutFile; // standard output into this file; empty: on the terminal
        std::string ErrFile; // standard error into this file; empty: on the terminal
        unsigned short Columns = 80;
        unsigned short Lines = 24;
    };

    TPtyTool(const std::vector<std::string>& args, const TSetup& setup) {
        std::vector<std::string> all{TANDREL_TOOL_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // Everything is made before the fork: the child of a process with threads (the simulated
        // stations') may only call async-signal-safe functions until it executes the tool.
        std::vector<std::string> variables{"TERM=xterm"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("TERM=", 0) != 0) {
                variables.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (std::string& v : variables) {
            envp.push_back(v.data());
        }
        envp.push_back(nullptr);
        winsize size{};
        size.ws_col = setup.Columns;
        size.ws_row = setup.Lines;
        fPid = ::forkpty(&fMaster, nullptr, nullptr, &size);
        if (fPid == 0) {
            Redirect(setup.OutFile, STDOUT_FILENO);
            Redirect(setup.ErrFile, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TPtyTool() {
        if (fPid > 0 && !fWaited) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fMaster >= 0) {
            ::close(fMaster);
        }
    }
    TPtyTool(const TPtyTool&) = delete;
    TPtyTool& operator=(const TPtyTool&) = delete;

    bool Started() const { return fPid > 0 && fMaster >= 0; }

    // Reads what the terminal shows until it holds text or the time passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fShown.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            if (!ReadSome(50)) {
                break;
            }
        }
        return fShown.find(text) != std::string::npos;
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(::write(fMaster, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // Reads the terminal until the tool has ended and the terminal holds nothing more; the exit
    // status (128 + signal), or -1 when the tool did not end in time.
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const size_t before = fShown.size();
            const bool open = ReadSome(fWaited ? 0 : 50);
            if (!fWaited) {
                int status = 0;
                if (::waitpid(fPid, &status, WNOHANG) == fPid) {
                    fWaited = true;
                    fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
            } else if (!open || fShown.size() == before) {
                return fExit; // ended, and everything it wrote has been read
            }
        }
        return -1;
    }

    const std::string& Shown() const { return fShown; }

private:
    static void Redirect(const std::string& file, int fd) {
        if (!file.empty()) {
            const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(to, fd);
        }
    }

    // Waits up to timeoutMs for output and reads what is there; false once the terminal's other side
    // has closed (the tool and its children have ended).
    bool ReadSome(int timeoutMs) {
        pollfd p{fMaster, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::read(fMaster, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        fShown.append(buffer, size_t(n));
        return true;
    }

    int fMaster = -1;
    pid_t fPid = -1;
    bool fWaited = false;
    int fExit = -1;
    std::string fShown;
};

inline std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tandrel::tool::testing
