#include "tools/tandrel-tool/Progress.h"

#include <algorithm>
#include <cstdio>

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
    std::fprintf(stderr, "%s%s\n", fPrefix.c_str(), fPhase.c_str());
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
    if (fBar && fDrawn) {
        std::lock_guard lock(StderrLock());
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    fDrawn = false;
}

void TProgress::Redraw() {
    constexpr int kWidth = 30;
    std::string line = "\r\033[K" + fPrefix + fPhase;
    if (fPercent >= 0) {
        const int filled = fPercent * kWidth / 100;
        line += " [";
        line.append(size_t(filled), '#');
        line.append(size_t(kWidth - filled), ' ');
        char tail[16];
        std::snprintf(tail, sizeof(tail), "] %3d%%", fPercent);
        line += tail;
    }
    std::lock_guard lock(StderrLock());
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    fDrawn = true;
}

} // namespace tandrel::tool
