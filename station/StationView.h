// What the station's own procedures (flash, verify, erase, start, reset, read) show and ask while they
// run. The face words nothing itself: the procedures hand it finished German texts (UTF-8; a "\r"
// inside a device message joins an earlier message and is the face's to break).
#pragma once

#include <string>

namespace tandrel::station {

class IStationView {
public:
    virtual ~IStationView() = default;
    // A line about what happens now ("Die Zentrale wird ... neu gestartet ...").
    virtual void Message(const std::string& text) = 0;
    // A line about a failure or about the state a stop left the station in.
    virtual void Error(const std::string& text) = 0;
    // Asks before a change that cannot be taken back; false: the procedure ends without it
    // (TStationOutcome::Declined), and the face knows why it said no.
    virtual bool Confirm(const std::string& question) = 0;
    // A phase with a percentage (0..100) that BeginPhase starts and EndPhase ends.
    virtual void BeginPhase(const std::string& text) = 0;
    virtual void Percent(int percent) = 0;
    virtual void EndPhase() = 0;
};

} // namespace tandrel::station
