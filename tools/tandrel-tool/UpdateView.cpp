#include "tools/tandrel-tool/UpdateView.h"

#include <utility>

namespace tandrel::tool {

std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

TToolUpdateView::TToolUpdateView(std::string prefix, bool allowBar)
    : fProgress(std::move(prefix), allowBar) {}

void TToolUpdateView::ShowStatus(const std::string& text) {
    fProgress.Phase(OneLine(text));
    // A new phase starts without a bar; while the region runs its bar stays in view.
    if (fBarShown) {
        fProgress.Percent(fBarPercent);
    }
}

void TToolUpdateView::ShowProgressBar() {
    // Drawn with the region's first status, not behind the text of the step before.
    fBarShown = true;
    fBarPercent = 0;
}

void TToolUpdateView::UpdateProgressBar(std::optional<int> barPosition) {
    if (barPosition) {
        fBarPercent = *barPosition;
        fProgress.Percent(*barPosition);
    }
}

void TToolUpdateView::HideProgressBar() {
    // A drawn bar keeps its last state on its own line; the next region starts a fresh one.
    fBarShown = false;
    fProgress.Finish();
}

void TToolUpdateView::ShowSuccessPage() {
    fProgress.Finish();
    fFinished = true;
}

void TToolUpdateView::ShowFailurePage(const std::string&) {
    // The text is the procedure's ErrorMessage(); the summary takes it from there.
    fProgress.Finish();
    fFinished = true;
}

} // namespace tandrel::tool
