#include "tools/tandrel-tool/Progress.h"

#include <algorithm>
#include <cstdio>

#include "containers/Console.h"
#include "tools/tandrel-tool/CompactRender.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/Terminal.h"

namespace tandrel::tool {

TProgress::TProgress(std::string aPrefix, bool allowBar)
    : fPrefix(std::move(aPrefix)), fBar(allowBar && StderrIsTerminal()),
      fQuiet(Verbosity() == TVerbosity::Quiet) {}

TProgress::~TProgress() {
    Finish();
}

void TProgress::Phase(const std::string& text) {
    if (fQuiet || text == fPhase) {
        return;
    }
    fPhase = text;
    if (fBar) {
        fPercent = -1;
        Redraw();
        return;
    }
    std::lock_guard lock(StderrLock());
    containers::WriteText(stderr, fPrefix + fPhase + "\n");
    std::fflush(stderr);
}

void TProgress::Percent(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (fQuiet || !fBar || percent == fPercent) {
        return;
    }
    fPercent = percent;
    Redraw();
}

void TProgress::Finish() {
    // fDrawn makes a repeated call harmless, such as the destructor's after an explicit Finish.
    if (fBar && fDrawn) {
        std::lock_guard lock(StderrLock());
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    fDrawn = false;
}

void TProgress::Redraw() {
    // Drawn as a row of update's compact view: cut to the terminal's width, so that the line never
    // wraps and "\r" always returns to its start.
    const std::vector<TLiveRow> rows{{fPrefix.substr(0, fPrefix.find_last_not_of(' ') + 1), fPhase,
                                      fPercent >= 0 ? std::optional<int>(fPercent) : std::nullopt}};
    const std::string line = "\r" + RenderLiveRows(rows, StderrTerminalSize().Columns, 0).front() + "\033[K";
    std::lock_guard lock(StderrLock());
    containers::WriteText(stderr, line);
    std::fflush(stderr);
    fDrawn = true;
}

} // namespace tandrel::tool
