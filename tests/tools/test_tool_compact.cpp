// update as a user sees it on a terminal: the tool on a pseudo-terminal (a window of a given size)
// with two simulated stations updating at once. What the terminal shows is played on TTerminalScreen:
// while they run, one redrawn row per running handheld with its percentage, never reaching the last
// column; at the end only the lines that stand (the stations' handhelds and each run's result). With
// -v, -q, or standard error in a file, no redraws at all: the line log, the exchanges, or nothing.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/tools/PtyTool.h"
#include "tests/tools/TerminalScreen.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;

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

sim::TSimStationConfig Station(uint32_t serial, const std::vector<uint16_t>& addresses) {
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
    // Standard input and error on the terminal (error into a file for the line log), output into a file.
    TPtyTool tool(bus.Args(args),
                  {.OutFile = outFile, .ErrFile = errFile, .Columns = c.Columns, .Lines = kLines});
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
    // address = address: clang 14 (clang-tidy's) cannot capture a structured binding by its name.
    for (auto [station, address] : {std::pair{&a, 9}, {&a, 10}, {&b, 9}}) {
        const auto summary = station->With([address = address](sim::TSimStation& s) {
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

// The summary on a terminal: as wide as it needs on a wide one, and on one narrower than its rows the
// message and the radio figures go under each row, so that the rows fit. (In a file or a pipe the
// rows stay whole: a script reads the same table whatever terminal it was started from.)
struct TSummaryCase {
    const char* Name;
    unsigned short Columns;
    bool TextsUnderTheRows;
};

void PrintTo(const TSummaryCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolSummaryOnATerminal : public ::testing::TestWithParam<TSummaryCase> {};

TEST_P(ToolSummaryOnATerminal, FitsItsWidth) {
    const TSummaryCase& c = GetParam();
    TToolBus bus;
    bus.Add(QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current),
                          ProductHandheld(10, THandheldState::Current, THandheldState::Current)}));
    TPtyTool tool(bus.Args({"update", "--all"}), {.OutFile = "",
                                                  .ErrFile = (bus.Temp().Path() / "stderr.txt").string(),
                                                  .Columns = c.Columns,
                                                  .Lines = 40});
    ASSERT_TRUE(tool.Started());
    ASSERT_EQ(tool.Wait(120s), 0) << tool.Shown();
    std::vector<std::string> lines;
    std::string line;
    for (char ch : tool.Shown()) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    ASSERT_GE(lines.size(), 3u) << tool.Shown();
    EXPECT_EQ(lines[0].find("Meldung") != std::string::npos, !c.TextsUnderTheRows) << lines[0];
    size_t texts = 0;
    for (const std::string& l : lines) {
        if (l.empty()) {
            break; // the hints below the table are sentences that may wrap
        }
        texts += StartsWith(l, "    Meldung: ") ? 1 : 0;
        if (c.TextsUnderTheRows && !StartsWith(l, "    ")) {
            EXPECT_LE(Width(l), c.Columns) << l;
        }
    }
    EXPECT_EQ(texts, c.TextsUnderTheRows ? 2u : 0u) << tool.Shown();
    if (c.TextsUnderTheRows) {
        EXPECT_NE(
            tool.Shown().find("    Meldung: Die Aktualisierung der Tandrel wurde erfolgreich abgeschlossen."),
            std::string::npos)
            << tool.Shown();
        EXPECT_NE(tool.Shown().find("    Funk: "), std::string::npos) << tool.Shown();
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, ToolSummaryOnATerminal,
                         ::testing::Values(TSummaryCase{"Wide", 400, false},
                                           TSummaryCase{"Narrow", 100, true}),
                         [](const ::testing::TestParamInfo<TSummaryCase>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
} // namespace tandrel::tool::testing
