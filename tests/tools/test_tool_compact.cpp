// update as a user sees it on a terminal: the tool on a pseudo-terminal (a window of a given size)
// with two simulated stations updating at once. What the terminal shows is played on TTerminalScreen:
// while they run, one redrawn row per running handheld with its percentage, never reaching the last
// column; at the end only the lines that stand (the stations' handhelds and each run's result). With
// -v, -q, or standard error in a file, no redraws at all: the line log, the exchanges, or nothing.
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

#include <nlohmann/json.hpp>

#include "tests/tools/TerminalScreen.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/tandrel-tool/CompactRender.h"

extern char** environ;

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;

// The tool on a pseudo-terminal of columns x lines: standard input and error on it (error into
// errFile instead when given), standard output into outFile.
class TPtyTool {
public:
    TPtyTool(const std::vector<std::string>& args, unsigned short columns, unsigned short lines,
             const std::string& outFile, const std::string& errFile) {
        std::vector<std::string> all{TANDREL_TOOL_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The environment is made before the fork: the child of a process with threads may only call
        // async-signal-safe functions until it executes the tool.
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
        size.ws_col = columns;
        size.ws_row = lines;
        fPid = ::forkpty(&fMaster, nullptr, nullptr, &size);
        if (fPid == 0) {
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            if (!errFile.empty()) {
                const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(err, STDERR_FILENO);
            }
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

    // Reads the terminal until the tool has ended and the terminal has nothing more; the exit status,
    // or -1 when the tool did not end in time.
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int exit = -1;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fMaster, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(fMaster, buffer, sizeof buffer);
                if (n > 0) {
                    fShown.append(buffer, size_t(n));
                    continue;
                }
                if (fWaited) {
                    break; // the terminal's other side closed: all is read
                }
            } else if (fWaited) {
                break;
            }
            int status = 0;
            if (!fWaited && ::waitpid(fPid, &status, WNOHANG) == fPid) {
                fWaited = true;
                exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return exit;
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

// Columns a line takes on the terminal (UTF-8 characters; what the tool writes has no wide ones).
size_t Width(const std::string& line) {
    size_t n = 0;
    for (unsigned char c : line) {
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// A row of the compact view: a run's label, then its percentage or phase, not the batch's result.
bool IsRow(const std::string& line, const std::string& label) {
    return StartsWith(line, label) && line.find("aktualisiert:") == std::string::npos;
}

sim::TSimStationConfig Station(uint32_t serial, std::vector<uint16_t> addresses) {
    std::vector<sim::TSimHandheldConfig> handhelds;
    for (uint16_t address : addresses) {
        handhelds.push_back(ProductHandheld(address, THandheldState::Erased, THandheldState::Erased));
    }
    sim::TSimStationConfig config = QuickStation(std::move(handhelds));
    config.SerialNumber = serial;
    return config;
}

enum class TShows {
    Compact,   // redrawn rows, then the standing lines
    LineLog,   // standard error in a file: one line per phase there, the terminal empty
    Exchanges, // -v: the line log with every exchange on the terminal, nothing redrawn
    Nothing,   // -q
};

struct TTerminalCase {
    const char* Name;
    std::vector<std::string> Options;
    unsigned short Columns;
    bool StderrToFile;
    TShows Shows;
};

void PrintTo(const TTerminalCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolCompactView : public ::testing::TestWithParam<TTerminalCase> {};

TEST_P(ToolCompactView, ShowsTheRunsAsTheTerminalAllows) {
    const TTerminalCase& c = GetParam();
    TToolBus bus;
    TToolStation& a = bus.Add(Station(1001, {9, 10}), "a");
    TToolStation& b = bus.Add(Station(1002, {9}), "b");
    std::vector<std::string> args{"update", "--all", "--station", "1001", "--station", "1002", "--json"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const std::string outFile = (bus.Temp().Path() / "stdout.txt").string();
    const std::string errFile = c.StderrToFile ? (bus.Temp().Path() / "stderr.txt").string() : "";
    constexpr unsigned short kLines = 40;
    TPtyTool tool(bus.Args(args), c.Columns, kLines, outFile, errFile);
    ASSERT_TRUE(tool.Started());
    const int exit = tool.Wait(120s);
    const std::string& shown = tool.Shown();
    ASSERT_EQ(exit, 0) << shown << ReadAll(outFile);

    // Every handheld was updated, whatever the terminal showed.
    const auto document = nlohmann::json::parse(ReadAll(outFile));
    ASSERT_EQ(document.at("results").size(), 3u) << document.dump(2);
    for (const auto& line : document.at("results")) {
        EXPECT_EQ(line.at("result"), "done") << line.dump();
    }
    for (auto [station, address] : {std::pair{&a, 9}, {&a, 10}, {&b, 9}}) {
        const auto summary = station->With([address](sim::TSimStation& s) {
            return sim::Summarize(*s.Handheld(uint16_t(address)), Product());
        });
        EXPECT_TRUE(summary.FirmwareEqual && summary.ResourcesEqual) << address;
    }

    TTerminalScreen screen(c.Columns);
    switch (c.Shows) {
    case TShows::Compact: {
        // Played frame by frame: the rows as they stood after each redraw.
        bool bothWithPercent = false;
        size_t frames = 0;
        for (char ch : shown) {
            screen.Feed(std::string(1, ch));
            if (screen.Frames() == frames) {
                continue;
            }
            frames = screen.Frames();
            bool first = false;
            bool second = false;
            for (const std::string& line : screen.Lines()) {
                if (IsRow(line, "[1001/") || IsRow(line, "[1002/")) {
                    ASSERT_LT(Width(line), size_t(c.Columns)) << line;
                    first = first || (IsRow(line, "[1001/") && line.find('%') != std::string::npos);
                    second = second || (IsRow(line, "[1002/") && line.find('%') != std::string::npos);
                }
            }
            bothWithPercent = bothWithPercent || (first && second);
        }
        EXPECT_TRUE(bothWithPercent) << "never two rows with their percentage at once:\n" << shown;
        EXPECT_GT(screen.CursorUps(), 0u);
        EXPECT_TRUE(screen.Unknown().empty()) << screen.Unknown().front();
        for (const std::string& wrapped : screen.Wrapped()) {
            EXPECT_EQ(wrapped.find('%'), std::string::npos) << "a row wrapped: " << wrapped;
        }
        // What stands at the end: the stations' handhelds and the three results, no row, no phase.
        const std::vector<std::string> lines = screen.Lines();
        ASSERT_EQ(lines.size(), 5u) << shown;
        size_t results = 0;
        for (const std::string& line : lines) {
            EXPECT_TRUE(StartsWith(line, "[1001] ") || StartsWith(line, "[1002] ") ||
                        StartsWith(line, "[1001/9] aktualisiert: ") ||
                        StartsWith(line, "[1001/10] aktualisiert: ") ||
                        StartsWith(line, "[1002/9] aktualisiert: "))
                << line;
            results += line.find(" aktualisiert: ") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(results, 3u);
        break;
    }
    case TShows::LineLog: {
        EXPECT_EQ(shown, "");
        const std::string log = ReadAll(errFile);
        EXPECT_EQ(log.find('\033'), std::string::npos) << log;
        for (const char* label : {"[1001/9] ", "[1001/10] ", "[1002/9] "}) {
            EXPECT_NE(log.find(std::string(label) + "Initialisierung des Programmiervorgangs"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(std::string(label) + "aktualisiert: "), std::string::npos) << log;
        }
        break;
    }
    case TShows::Exchanges: {
        EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
        screen.Feed(shown);
        size_t phases = 0;
        size_t exchanges = 0;
        for (const std::string& line : screen.Lines()) {
            phases += line.find("] Initialisierung des Programmiervorgangs") != std::string::npos ? 1 : 0;
            exchanges += line.size() > 3 && line.compare(line.size() - 3, 3, " ms") == 0 ? 1 : 0;
        }
        EXPECT_EQ(phases, 3u) << shown;
        EXPECT_GT(exchanges, 10u) << shown;
        break;
    }
    case TShows::Nothing:
        EXPECT_EQ(shown, "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ToolCompactView,
    ::testing::Values(TTerminalCase{"Wide", {}, 100, false, TShows::Compact},
                      // Narrower than the result lines (which wrap) and than a row with its bar.
                      TTerminalCase{"Narrow", {}, 36, false, TShows::Compact},
                      TTerminalCase{"StderrInAFile", {}, 100, true, TShows::LineLog},
                      TTerminalCase{"Verbose", {"-v"}, 100, false, TShows::Exchanges},
                      TTerminalCase{"Quiet", {"-q"}, 100, false, TShows::Nothing}),
    [](const ::testing::TestParamInfo<TTerminalCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tandrel::tool::testing
