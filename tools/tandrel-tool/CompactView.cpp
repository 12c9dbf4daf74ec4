#include "tools/tandrel-tool/CompactView.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "containers/Console.h"
#include "tools/tandrel-tool/Terminal.h"
#include "tools/tandrel-tool/UpdateView.h"

namespace tandrel::tool {

namespace {

// One handheld's run as a row of the compact view: added when the run begins, gone with its final
// page (or, for a run that ends without one, with the view).
class TCompactRunView final : public update::IUpdateView {
public:
    TCompactRunView(TCompactBatchView& rows, const std::string& label)
        : fRows(rows), fId(rows.AddRow(label)) {}
    ~TCompactRunView() override { fRows.RemoveRow(fId); }
    TCompactRunView(const TCompactRunView&) = delete;
    TCompactRunView& operator=(const TCompactRunView&) = delete;

    void ShowStatus(const std::string& text) override {
        try {
            fStatus = OneLine(text);
            fRepetition.clear();
            Draw();
        } catch (...) {
            // Without memory for the text the row keeps its last one.
        }
    }
    // The run's percentage and time stand beside the status, and a repetition under way before them
    // (a narrow row keeps it), until the run moves on.
    void ShowRunProgress(const update::TRunProgress& progress) override {
        try {
            std::string run = RunProgressText(progress);
            if (run == fRun && fRepetition.empty()) {
                return; // nothing new to draw
            }
            fRun = std::move(run);
            fRepetition.clear();
            Draw();
        } catch (...) {
        }
    }
    void ShowRepetition(unsigned repetition, unsigned retries) override {
        try {
            fRepetition = RepetitionText(repetition, retries);
            Draw();
        } catch (...) {
        }
    }
    // The bar appears with the region's first status, not behind the text of the step before.
    void ShowProgressBar() override {}
    void UpdateProgressBar(std::optional<int> barPosition) override {
        if (barPosition) {
            fRows.SetPercent(fId, std::clamp(*barPosition, 0, 100));
        }
    }
    void HideProgressBar() override { fRows.SetPercent(fId, std::nullopt); }
    // The result stands above the rows as the batch's line about the run; the row has done its work.
    void ShowSuccessPage() override { fRows.RemoveRow(fId); }
    void ShowFailurePage(const std::string&) override { fRows.RemoveRow(fId); }

private:
    void Draw() {
        std::string phase = fStatus;
        for (const std::string* part : {&fRepetition, &fRun}) {
            if (!part->empty()) {
                phase += " · " + *part;
            }
        }
        fRows.SetPhase(fId, phase);
    }

    TCompactBatchView& fRows;
    const size_t fId;
    std::string fStatus, fRun, fRepetition;
};

// "[1001/9] " as the batch begins its lines: the row's label without the space.
std::string LabelOf(const std::string& prefix) {
    const size_t end = prefix.find_last_not_of(' ');
    return end == std::string::npos ? prefix : prefix.substr(0, end + 1);
}

} // namespace

bool CompactViewPossible() {
    return Verbosity() == TVerbosity::Normal && StderrIsTerminal() && PrepareRedraw();
}

TCompactBatchView::TCompactBatchView() {
    SetStderrFoot(this);
}

TCompactBatchView::~TCompactBatchView() {
    SetStderrFoot(nullptr);
}

void TCompactBatchView::Message(const std::string& text) {
    PrintMessage(text);
}

void TCompactBatchView::Error(const std::string& text) {
    PrintError(text);
}

std::unique_ptr<update::IUpdateView> TCompactBatchView::RunView(const std::string& prefix) {
    return std::make_unique<TCompactRunView>(*this, LabelOf(prefix));
}

size_t TCompactBatchView::AddRow(const std::string& label) noexcept {
    std::lock_guard lock(StderrLock());
    const size_t id = fNextId++;
    try {
        fRows.emplace_back(id, TLiveRow{label, {}, {}});
    } catch (...) {
        return id; // no row: its changes find none and draw nothing
    }
    Redraw();
    return id;
}

TLiveRow* TCompactBatchView::Row(size_t id) {
    const auto it =
        std::find_if(fRows.begin(), fRows.end(), [id](const auto& entry) { return entry.first == id; });
    return it == fRows.end() ? nullptr : &it->second;
}

void TCompactBatchView::SetPhase(size_t id, const std::string& phase) noexcept {
    std::lock_guard lock(StderrLock());
    TLiveRow* row = Row(id);
    if (row == nullptr || row->Phase == phase) {
        return;
    }
    try {
        row->Phase = phase;
    } catch (...) {
        return;
    }
    Redraw();
}

void TCompactBatchView::SetPercent(size_t id, std::optional<int> percent) noexcept {
    std::lock_guard lock(StderrLock());
    TLiveRow* row = Row(id);
    // The procedure reports every packet; the terminal sees only changes of the percentage.
    if (row == nullptr || row->Percent == percent) {
        return;
    }
    row->Percent = percent;
    Redraw();
}

void TCompactBatchView::RemoveRow(size_t id) noexcept {
    std::lock_guard lock(StderrLock());
    const auto it =
        std::find_if(fRows.begin(), fRows.end(), [id](const auto& entry) { return entry.first == id; });
    if (it == fRows.end()) {
        return;
    }
    fRows.erase(it);
    Redraw();
}

std::string TCompactBatchView::Frame(const std::string& standing) noexcept {
    try {
        std::vector<TLiveRow> rows;
        rows.reserve(fRows.size());
        for (const auto& entry : fRows) {
            rows.push_back(entry.second);
        }
        const TTerminalSize size = StderrTerminalSize();
        const std::vector<std::string> block = RenderLiveRows(rows, size.Columns, size.Lines);
        std::string frame = RedrawFrame(fDrawn, standing, block);
        fDrawn = block.size();
        return frame;
    } catch (...) {
        return {}; // without memory this frame is left out; the next one draws the block whole
    }
}

void TCompactBatchView::Redraw() noexcept {
    const std::string frame = Frame({});
    containers::WriteText(stderr, frame);
    std::fflush(stderr);
}

} // namespace tandrel::tool
