// Progress of a long operation on standard error. When standard error is a terminal: one line with
// the percentage, a bar and the phase text, redrawn in place and cut to the terminal's width.
// Otherwise (a log, a pipe, a script): one line per phase and no bar, so that logs stay readable.
// With -q nothing at all.
#pragma once

#include "tools/tandrel-tool/Terminal.h"

#include <string>

namespace tandrel::tool {

class TProgress {
public:
    // prefix goes before every phase text (e.g. the station and handheld of a batch run). With
    // allowBar false the bar is never drawn, even on a terminal (several stations at once).
    explicit TProgress(std::string aPrefix = {}, bool allowBar = true);
    ~TProgress(); // ends a drawn line
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // A new phase; the same text again changes nothing.
    void Phase(const std::string& text);
    // 0..100 (clamped); only drawn on a terminal.
    void Percent(int percent);
    // Ends the line of a drawn bar (later output starts on a fresh line).
    void Finish();

    bool DrawsBar() const { return fBar; }

private:
    void Redraw();

    std::string fPrefix;
    bool fBar;
    bool fQuiet;
    bool fDrawn = false;
    std::string fPhase;
    int fPercent = -1;
};

} // namespace tandrel::tool
