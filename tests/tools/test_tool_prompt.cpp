// The question before a lasting change, on a real terminal (a pseudo-terminal that is the tool's
// controlling terminal): asked there also when standard error goes to a file, answered there, and a
// Ctrl-C typed while it waits ends the tool at once without the change.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/tools/PtyTool.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;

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
    // Standard input and output on the terminal, standard error into a file.
    TPtyTool::TSetup setup;
    setup.ErrFile = errFile;
    TPtyTool tool(bus.Args({"station", "serial", "--set", "5"}), setup);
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
