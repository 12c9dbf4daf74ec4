// What an update run of tandrel-tool shows while it runs: the procedure's status texts, exactly as it
// words them, as progress phases on standard error behind the run's prefix (station and handheld), the
// bar only where TProgress draws one; and whether the procedure showed its final page.
#pragma once

#include <optional>
#include <string>

#include "tools/tandrel-tool/Progress.h"
#include "update/UpdateProcedure.h"

namespace tandrel::tool {

// The procedure's line breaks ("\r") as one line for a terminal, a log or a table cell.
std::string OneLine(const std::string& text);

class TToolUpdateView final : public update::IUpdateView {
public:
    // prefix goes before every line; allowBar as for TProgress (false with several stations at once).
    TToolUpdateView(std::string prefix, bool allowBar);

    void ShowStatus(const std::string& text) override;
    void ShowProgressBar() override;
    void UpdateProgressBar(std::optional<int> barPosition) override;
    void HideProgressBar() override;
    void ShowSuccessPage() override;
    void ShowFailurePage(const std::string& text) override;

    // Whether a final page was shown (which one, and why, is the procedure's Outcome()).
    bool Finished() const { return fFinished; }

private:
    TProgress fProgress;
    bool fBarShown = false; // between ShowProgressBar and HideProgressBar
    int fBarPercent = 0;
    bool fFinished = false;
};

} // namespace tandrel::tool
