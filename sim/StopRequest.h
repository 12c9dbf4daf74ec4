// How tandrel-sim learns that it should end: SIGINT or SIGTERM on Linux (through a signalfd, so the
// wait ends at once), Ctrl+C, Ctrl+Break or the console closing on Windows; and, from any thread,
// that the station has left the bus. StopRequestPosix.cpp, StopRequestWin32.cpp.
#pragma once

#include <memory>
#include <string>

namespace tandrel::sim {

class TStopRequest {
public:
    enum class TEvent { Stop, Vanished, Failed };

    // Takes over the stop signals; call before any thread starts. Null on failure (errorText says why).
    static std::unique_ptr<TStopRequest> Install(std::string& errorText);
    virtual ~TStopRequest() = default;

    // Safe from any thread: the station has left the bus.
    virtual void NotifyVanished() = 0;
    // Waits for the next event. After Stop, StopName() tells which request it was ("SIGINT", "Ctrl+C").
    virtual TEvent Wait() = 0;
    virtual std::string StopName() const = 0;
};

} // namespace tandrel::sim
