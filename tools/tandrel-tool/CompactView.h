// The compact view of `update` on a terminal: one line per running handheld, redrawn in place at the
// foot of standard error, with its station and address, the procedure's own status text and the
// percentage and bar of the region being written (CompactRender.h draws them). Every other line of the
// batch (a station's handhelds, each run's result, errors, notices) stands above the rows, so that a
// finished handheld leaves its result line behind and its row goes. Where the compact view is not
// possible (a log, a pipe, -q, -v, a terminal that cannot redraw), UpdateView.h's line log is used.
//
// Threads: the stations' threads use their run views at once. Every change of a row, and every line
// written to standard error meanwhile, goes out as one frame under StderrLock: no line is torn, no two
// redraws mix, and nothing of the view throws into the procedure.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "station/UpdateBatch.h"
#include "tools/tandrel-tool/CompactRender.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

// Standard error is a terminal that can redraw lines, and -q or -v are not given (-q shows nothing of
// the run, -v its exchanges as lines, which redraws would overwrite).
bool CompactViewPossible();

class TCompactBatchView final : public station::IBatchView, private IStderrFoot {
public:
    TCompactBatchView();           // becomes the foot of standard error
    ~TCompactBatchView() override; // and ends being it; rows still drawn stay as they are
    TCompactBatchView(const TCompactBatchView&) = delete;
    TCompactBatchView& operator=(const TCompactBatchView&) = delete;

    void Message(const std::string& text) override;
    void Error(const std::string& text) override;
    std::unique_ptr<update::IUpdateView> RunView(const std::string& prefix) override;

    // For the run views, from any thread; none of them throws. A row's id comes from AddRow.
    size_t AddRow(const std::string& label) noexcept;
    void SetPhase(size_t id, const std::string& phase) noexcept;
    void SetPercent(size_t id, std::optional<int> percent) noexcept;
    void RemoveRow(size_t id) noexcept;

private:
    std::string Frame(const std::string& standing) noexcept override;
    TLiveRow* Row(size_t id);
    // Draws the rows again (StderrLock held).
    void Redraw() noexcept;

    std::vector<std::pair<size_t, TLiveRow>> fRows; // in the order the runs began
    size_t fNextId = 1;
    size_t fDrawn = 0; // lines of the block now on the terminal, the cursor below them
};

} // namespace tandrel::tool
