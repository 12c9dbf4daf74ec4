// The Qt wizard as a process told to end (a desktop's logout and a shutdown send SIGTERM, a closed
// terminal SIGHUP, Ctrl+C SIGINT): in the middle of an update it stops the run, which unlocks and resets
// the handheld and restores the station's flags, then it ends with status 0; without an update it ends
// at once. The station lives in the test process, the wizard (tandrel-update-session-probe) is a child.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/SimBus.h"
#include "tests/containers/TempDir.h"
#include "tests/support/PrivateBus.h"

extern char** environ;

namespace tandrel::app::testing {
namespace {

using namespace std::chrono_literals;

// The probe as a child with its standard output on a pipe.
class TProbe {
public:
    TProbe(const std::string& bus, const char* mode, const std::string& configHome) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // The placement and the resume journals in the test's folder, not the user's.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + configHome,
                                        "XDG_STATE_HOME=" + configHome};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
                std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 && std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TANDREL_SESSION_PROBE;
        std::string busArg = bus;
        std::string modeArg = mode;
        char* argv[] = {program.data(), busArg.data(), modeArg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&fPid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            fPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fOut = out[0];
    }
    ~TProbe() {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fOut >= 0)
            ::close(fOut);
    }
    bool Started() const { return fPid > 0; }
    // Reads the output until it holds text, the output ends or limit passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
        Read(&text, limit);
        return Output.find(text) != std::string::npos;
    }
    void Signal(int signal) const { ::kill(fPid, signal); }
    // The exit status once the output has ended (128 + signal when a signal ended it); -1 when the
    // probe still ran after limit.
    int Wait(std::chrono::milliseconds limit) {
        Read(nullptr, limit);
        if (fOut >= 0)
            return -1;
        int status = 0;
        ::waitpid(fPid, &status, 0);
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Output;

private:
    // Reads until the output holds *text (to its end without one) or limit passes.
    void Read(const std::string* text, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fOut >= 0 && (text == nullptr || Output.find(*text) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return;
            pollfd fd{fOut, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[1024];
            const ssize_t n = ::read(fOut, buffer, sizeof buffer);
            if (n > 0) {
                Output.append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fOut);
                fOut = -1;
            }
        }
    }

    pid_t fPid = -1;
    int fOut = -1;
};

// Generous: the wizard under load (two cores, sanitizers) takes its time to start and to search.
constexpr auto kStartLimit = 120s;
// The clean-up's own bound is 10 s; the probe's end is given more for the window's teardown under load.
constexpr auto kEndLimit = 60s;

TEST(WizardSessionEnd, EachEndingSignalDuringTheUpdateCleansUpAndEndsTheWizard) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        tandrel::testing::TPrivateBus bus;
        tandrel::testing::TTempDir config;
        TBusStation station(bus.Path(), FastStation({ErasedHandheld(9)}));
        ASSERT_TRUE(station.Valid());
        TProbe probe(bus.Path(), "update", config.Path().string());
        ASSERT_TRUE(probe.Started());
        ASSERT_TRUE(probe.WaitFor("updating", kStartLimit)) << probe.Output;
        station.With([](sim::TSimStation& s) {
            EXPECT_NE(s.AutoInformFlags(), 0x21u) << "the run has set the flags it needs";
            EXPECT_NE(s.Handheld(9)->LockTime(), 0u) << "the run has locked the handheld";
            return 0;
        });
        probe.Signal(signal);
        EXPECT_EQ(probe.Wait(kEndLimit), 0) << probe.Output;
        EXPECT_NE(probe.Output.find("Die Aktualisierung wurde abgebrochen."), std::string::npos)
            << probe.Output;
        station.With([](sim::TSimStation& s) {
            const sim::TSimHandheld& h = *s.Handheld(9);
            EXPECT_EQ(s.AutoInformFlags(), 0x21u);
            EXPECT_EQ(h.ResetCount(), 1u);
            EXPECT_EQ(h.LockTime(), 1u);                   // the release of the lock
            EXPECT_EQ(h.FirmwareControlBlock()[1], 0xFFu); // the update was stopped, not finished
            return 0;
        });
    }
}

TEST(WizardSessionEnd, WithoutAnUpdateTheSignalEndsTheWizardAtOnce) {
    tandrel::testing::TPrivateBus bus;
    tandrel::testing::TTempDir config;
    TBusStation station(bus.Path(), FastStation({ErasedHandheld(9)}));
    ASSERT_TRUE(station.Valid());
    TProbe probe(bus.Path(), "idle", config.Path().string());
    ASSERT_TRUE(probe.Started());
    ASSERT_TRUE(probe.WaitFor("shown", kStartLimit)) << probe.Output;
    probe.Signal(SIGTERM);
    EXPECT_EQ(probe.Wait(kEndLimit), 0) << probe.Output;
    EXPECT_NE(probe.Output.find("ended on page 0"), std::string::npos) << probe.Output;
    station.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.Handheld(9)->TotalCommands(), 0u);
        return 0;
    });
}

} // namespace
} // namespace tandrel::app::testing
