// The wizard core killed in the middle of an update (SIGKILL: no clean-up runs), as a program of its
// own against a simulated station: the station's flags stay at the radio's value, the wizard's note
// keeps the station's own, and the next program that opens the station (here tandrel-tool) puts them
// back and says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/SimHandheld.h"
#include "tests/tools/ToolTestSupport.h"

extern char** environ;

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kStationFlags = 0x21;
constexpr uint32_t kRadioFlags = 0x200;

// The child: the wizard core on the bus, with the environment (and so the state folder) of the test.
class TWizardChild {
public:
    explicit TWizardChild(const std::string& bus) {
        std::string exe = TANDREL_WIZARD_CHILD_EXE;
        std::string dir = bus;
        char* argv[] = {exe.data(), dir.data(), nullptr};
        if (::posix_spawn(&fPid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
            fPid = -1;
        }
    }
    ~TWizardChild() { Kill(); }
    TWizardChild(const TWizardChild&) = delete;
    TWizardChild& operator=(const TWizardChild&) = delete;
    bool Started() const { return fPid > 0; }
    // Kills it at once and reaps it; the signal that ended it (0 when it had exited by itself).
    int Kill() {
        if (fPid <= 0) {
            return 0;
        }
        ::kill(fPid, SIGKILL);
        int status = 0;
        while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fPid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t fPid = -1;
};

TEST(WizardKilled, MidUpdateLeavesTheFlagsToTheNextProgramThatOpensTheStation) {
    TToolBus bus;
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, sim::THandheldState::Erased, sim::THandheldState::Erased)});
    config.SerialNumber = 100123;
    config.AutoInformFlags = kStationFlags;
    config.Latency = sim::TSimLatency{}; // a run lasts seconds: the kill surely comes while it writes
    TToolStation& st = bus.Add(config);
    const fs::path note = bus.StateHome() / "tandrel" / "flags-100123.json";

    TWizardChild wizard(bus.Directory());
    ASSERT_TRUE(wizard.Started());
    // Killed once the handheld is being written: locked, the radio's flags set, its sectors under way.
    // (A generous limit: the wizard pauses half a second before it starts, a loaded host is slower.)
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        writing = st.With([](sim::TSimStation& s) {
            const sim::TSimHandheld& h = *s.Handheld(9);
            return s.AutoInformFlags() == kRadioFlags && h.Locked(s.Now()) && h.TotalCommands() > 20;
        });
        if (!writing) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(writing) << "the wizard's update did not get to the writing";
    EXPECT_TRUE(fs::exists(note)) << "the wizard changed the flags without a note";
    EXPECT_EQ(wizard.Kill(), SIGKILL);
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kRadioFlags);
    ASSERT_TRUE(fs::exists(note));

    const TToolRun run = bus.Run({"handhelds"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("Die Auto-Inform-Flags der Zentrale 100123 standen nach einem harten Abbruch noch "
                           "auf 0x00000200; ihr ursprünglicher Wert 0x00000021 ist wiederhergestellt."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.AutoInformFlags(); }), kStationFlags);
    EXPECT_FALSE(fs::exists(note));
}

} // namespace
} // namespace tandrel::tool::testing
