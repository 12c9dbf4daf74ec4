// The question before a lasting change, on a real terminal (a pseudo-terminal that is the tool's
// controlling terminal): asked there also when standard error goes to a file, answered there, and a
// Ctrl-C typed while it waits ends the tool at once without the change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;

// The tool on a pseudo-terminal: standard input and output on it, standard error into a file.
class TTerminalTool {
public:
    TTerminalTool(const std::vector<std::string>& args, const std::string& errFile) {
        std::vector<std::string> all{TANDREL_TOOL_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        fPid = ::forkpty(&fMaster, nullptr, nullptr, nullptr);
        if (fPid == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TTerminalTool() {
        if (fPid > 0 && !fWaited) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fMaster >= 0) {
            ::close(fMaster);
        }
    }
    bool Started() const { return fPid > 0; }
    // Reads what the terminal shows until it holds text or the time passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fShown.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{fMaster, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[512];
                const ssize_t n = ::read(fMaster, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                fShown.append(buffer, size_t(n));
            }
        }
        return fShown.find(text) != std::string::npos;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(fMaster, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // The exit status (128 + signal), or -1 when the tool did not end in time.
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            WaitFor("\x01never", 20ms); // keeps the terminal drained
            int status = 0;
            if (::waitpid(fPid, &status, WNOHANG) == fPid) {
                fWaited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& Shown() const { return fShown; }

private:
    int fMaster = -1;
    pid_t fPid = -1;
    bool fWaited = false;
    std::string fShown;
};

std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t Serial(TToolStation& st) {
    uint32_t serial = 0;
    st.With([&](sim::TSimStation& s) { serial = s.SerialNumber(); });
    return serial;
}

struct TPromptCase {
    const char* Name;
    std::string Keys; // typed once the question shows
    int Exit;
    uint32_t SerialAfter;
};

class ToolPrompt : public ::testing::TestWithParam<TPromptCase> {};

TEST_P(ToolPrompt, IsAskedOnTheTerminal) {
    const TPromptCase& c = GetParam();
    TToolBus bus;
    TToolStation& st = bus.Add(QuickStation());
    const std::string errFile = (bus.Temp().Path() / "stderr.txt").string();
    TTerminalTool tool(bus.Args({"station", "serial", "--set", "5"}), errFile);
    ASSERT_TRUE(tool.Started());
    ASSERT_TRUE(tool.WaitFor("Fortfahren? [j/N]", 20s)) << tool.Shown() << ReadAll(errFile);
    const auto start = std::chrono::steady_clock::now();
    tool.Type(c.Keys);
    EXPECT_EQ(tool.Wait(10s), c.Exit) << tool.Shown() << ReadAll(errFile);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The question went to the terminal, not into the redirected standard error.
    EXPECT_EQ(ReadAll(errFile).find("Fortfahren?"), std::string::npos) << ReadAll(errFile);
    EXPECT_EQ(Serial(st), c.SerialAfter);
}

INSTANTIATE_TEST_SUITE_P(Answers, ToolPrompt,
                         ::testing::Values(TPromptCase{"Yes", "j\n", 0, 5},
                                           TPromptCase{"No", "n\n", 1, 100123},
                                           TPromptCase{"EmptyLine", "\n", 1, 100123},
                                           // The terminal's interrupt key: SIGINT to the tool.
                                           TPromptCase{"CtrlC", "\x03", 130, 100123}),
                         [](const ::testing::TestParamInfo<TPromptCase>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
} // namespace tandrel::tool::testing
