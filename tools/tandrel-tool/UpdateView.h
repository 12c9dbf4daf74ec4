// The line log of an update run of tandrel-tool, for standard error that is not a terminal (a log, a
// pipe, a script) or with -v: the procedure's status texts, exactly as it words them, one line per
// phase behind the run's prefix (station and handheld), without a bar. On a terminal CompactView.h
// draws the run instead.
#pragma once

#include <optional>
#include <string>

#include "tools/tandrel-tool/Progress.h"
#include "update/UpdateProcedure.h"

namespace tandrel::tool {

// The procedure's line breaks ("\r") as one line for a terminal, a log or a table cell.
std::string OneLine(const std::string& text);

// The whole run's progress beside the procedure's text: "gesamt 12 %, noch etwa 41,0 s" (the time
// once the run has measured enough of itself).
std::string RunProgressText(const update::TRunProgress& progress);
// "Wiederholung 3 von 4".
std::string RepetitionText(unsigned repetition, unsigned retries);

class TToolUpdateView final : public update::IUpdateView {
public:
    // prefix goes before every line.
    explicit TToolUpdateView(std::string prefix);

    void ShowStatus(const std::string& text) override;
    void ShowProgressBar() override;
    void UpdateProgressBar(std::optional<int> barPosition) override;
    void HideProgressBar() override;
    void ShowSuccessPage() override;
    void ShowFailurePage(const std::string& text) override;
    // Each phase's line carries the run's percentage as it stood when the phase began.
    void ShowRunProgress(const update::TRunProgress& progress) override;

private:
    TProgress fProgress;
    std::optional<update::TRunProgress> fRun;
};

} // namespace tandrel::tool
