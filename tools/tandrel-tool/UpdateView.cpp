#include "tools/tandrel-tool/UpdateView.h"

#include <utility>

#include "update/LinkTexts.h"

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

std::string RunProgressText(const update::TRunProgress& progress) {
    std::string text = "gesamt " + std::to_string(progress.Percent) + " %";
    if (progress.RemainingMs && progress.Percent < 100) {
        text += ", noch etwa " + update::DurationText(double(*progress.RemainingMs));
    }
    return text;
}

std::string RepetitionText(unsigned repetition, unsigned retries) {
    return "Wiederholung " + std::to_string(repetition) + " von " + std::to_string(retries);
}

TToolUpdateView::TToolUpdateView(std::string prefix) : fProgress(std::move(prefix), false) {}

void TToolUpdateView::ShowStatus(const std::string& text) {
    fProgress.Phase(fRun ? OneLine(text) + " (" + RunProgressText(*fRun) + ")" : OneLine(text));
}

void TToolUpdateView::ShowRunProgress(const update::TRunProgress& progress) {
    fRun = progress;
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
