/*
 * Passes the procedure's status texts to a TProgress as single lines and finishes it on the
 * success and the failure page alike; the calls for the bar do nothing.
 */
#include "tools/tandrel-tool/UpdateView.h"

#include <utility>

namespace tandrel::tool {

std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Each break becomes one blank, so "\r\n" turns into two and the length stays the same.
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

TToolUpdateView::TToolUpdateView(std::string prefix) : fProgress(std::move(prefix), false) {}

void TToolUpdateView::ShowStatus(const std::string& text) {
    fProgress.Phase(OneLine(text));
}

void TToolUpdateView::ShowProgressBar() {}

void TToolUpdateView::UpdateProgressBar(std::optional<int>) {}

void TToolUpdateView::HideProgressBar() {}

void TToolUpdateView::ShowSuccessPage() {
    fProgress.Finish();
}

void TToolUpdateView::ShowFailurePage(const std::string&) {
    // The text is the procedure's ErrorMessage(); the summary takes it from there.
    fProgress.Finish();
}

} // namespace tandrel::tool
