// Running tandrel-tool as a process against simulated stations on a private virtual HID bus: the
// stations live in the test process (so that the test can look into their flash), the tool is a
// child process with its standard streams captured.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/ProductData.h"
#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/containers/TempDir.h"
#include "tests/support/SimBus.h"

namespace tandrel::tool::testing {

struct TToolRun {
    int Exit = -1;         // exit status; 128 + signal number when a signal ended it
    bool TimedOut = false; // killed after the time limit
    std::string Out;       // standard output
    std::string Err;       // standard error
};

// Runs the tool with args (program name not included). stdinText, when given, is the standard input
// (a pipe, so not a terminal); otherwise /dev/null. The child is killed after timeout.
TToolRun RunTool(const std::vector<std::string>& args, const std::string& stdinText = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs the tool as RunTool does, but without the power to open any file whatever its permissions
// (root's), so that a station's node or socket this user may not open is refused by the system as it
// is for everybody else: run as root, the child gets a user namespace of its own with no identity
// mapped into it. available is false (and nothing runs) where that cannot be done: on Windows, or
// where the system allows no user namespaces.
TToolRun RunToolWithoutOverride(const std::vector<std::string>& args, bool& available);

// A running child process of the tool (for Ctrl-C tests): started with Start, signalled, waited for.
class TToolProcess {
public:
    explicit TToolProcess(const std::vector<std::string>& args);
    ~TToolProcess(); // kills a child that still runs
    TToolProcess(const TToolProcess&) = delete;
    TToolProcess& operator=(const TToolProcess&) = delete;
    bool Started() const { return fPid > 0; }
    // Whether Signal can interrupt the child here (wine gives a console-less child no Ctrl+C).
    static bool CanSignal();
    void Signal(int signal);
    // Waits for the end (reading its output meanwhile); the run's result.
    TToolRun Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Reads output until standard error holds text or the time passes; true when it does.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout);

private:
    void Pump(int timeoutMs);
    int fPid = -1;
#ifdef _WIN32
public:
    struct TChild; // the process handle and the threads reading its two pipes (ToolProcessWin32.cpp)

private:
    std::unique_ptr<TChild> fChild;
#else
    int fOut = -1;
    int fErr = -1;
#endif
    TToolRun fRun;
};

// A simulated station on the bus (socket hid#vid_16d0&pid_04d3#NAME.sock).
using TToolStation = tandrel::testing::TSimBusStation;

// The simulator's private bus with stations on it (tests/support), a scratch folder and a user state
// folder of its own; Args() puts "--bus DIR --no-hidraw" before the arguments so that the tool sees
// only these stations.
class TToolBus : public tandrel::testing::TSimBus {
public:
    TToolBus();
    ~TToolBus();
    std::vector<std::string> Args(std::vector<std::string> args) const;
    TToolRun Run(std::vector<std::string> args, const std::string& stdinText = {}) const;
    TToolRun RunWithoutOverride(std::vector<std::string> args, bool& available) const;
    const tandrel::testing::TTempDir& Temp() const { return fTemp; }
    // The user state folder of the tools this bus runs (XDG_STATE_HOME, on Windows LOCALAPPDATA, while
    // the bus lives); the tool's own files are in its "tandrel" folder.
    const std::filesystem::path& StateHome() const { return fStateHome; }

private:
    tandrel::testing::TTempDir fTemp;
    std::filesystem::path fStateHome;
};

// A station in program mode without latency, with handhelds (sim configurations).
using tandrel::testing::QuickStation;

// The embedded product data (loaded once).
const sim::TProductData& Product();
// A handheld whose firmware region and resource area are in the given states.
sim::TSimHandheldConfig ProductHandheld(uint16_t address, sim::THandheldState firmware,
                                        sim::THandheldState resources);

} // namespace tandrel::tool::testing
