// One invocation of tandrel-tool against a simulated station, as a row of a table: the arguments,
// the expected exit status, key text of standard output and standard error, and what the simulator
// must hold afterwards. Used by the handheld and legacy command tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {

// Rows name their fields (designated initializers, in this order); a field left out is empty: no
// text required, no preparation, no check afterwards. The exit status is always written out. Every
// field has an initializer of its own, so that a row leaving one out draws no warning.
struct TToolCase {
    const char* Name = "";
    std::vector<std::string> Args = {}; // "{dir}" stands for the case's scratch folder
    int Exit = 0;
    std::vector<std::string> OutContains = {}; // each must appear on standard output
    std::vector<std::string> ErrContains = {}; // each must appear on standard error
    // Prepares the simulator before the run.
    std::function<void(sim::TSimStation&)> Setup = {};
    // Checks the simulator (and the scratch folder) after the run.
    std::function<void(sim::TSimStation&, const std::filesystem::path&)> Check = {};
};

inline void PrintTo(const TToolCase& c, std::ostream* os) {
    *os << c.Name;
}

inline std::string CaseName(const ::testing::TestParamInfo<TToolCase>& info) {
    return info.param.Name;
}

inline std::vector<std::string> Expand(const std::vector<std::string>& args,
                                       const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        for (auto at = a.find("{dir}"); at != std::string::npos; at = a.find("{dir}")) {
            a.replace(at, 5, dir.string());
        }
        out.push_back(a);
    }
    return out;
}

// Runs the case on station st of bus (files already written to dir) and checks everything it says.
inline void RunCase(const TToolCase& c, TToolBus& bus, TToolStation& st, const std::filesystem::path& dir) {
    if (c.Setup) {
        st.With([&](sim::TSimStation& s) { c.Setup(s); });
    }
    const TToolRun run = bus.Run(Expand(c.Args, dir));
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, c.Exit) << "stdout:\n" << run.Out << "stderr:\n" << run.Err;
    for (const std::string& text : c.OutContains) {
        EXPECT_NE(run.Out.find(text), std::string::npos) << "missing '" << text << "' in stdout:\n"
                                                         << run.Out;
    }
    for (const std::string& text : c.ErrContains) {
        EXPECT_NE(run.Err.find(text), std::string::npos) << "missing '" << text << "' in stderr:\n"
                                                         << run.Err;
    }
    if (c.Check) {
        st.With([&](sim::TSimStation& s) { c.Check(s, dir); });
    }
}

} // namespace tandrel::tool::testing
