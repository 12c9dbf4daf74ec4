/*
 * Each row has its own heap allocation, so a pointer from AddItem stays valid while other rows are
 * added or freed. Rows add their text writes to a counter in the owning view.
 */
#include "device/ListView.h"

#include <algorithm>

namespace tandrel::device {

void TMemoryListView::TRow::SetCaption(const std::string& aCaption) {
    fCaption = aCaption;
    ++fOwner.fTextWrites;
}

std::string TMemoryListView::TRow::SubItem(size_t Index) const {
    return Index < fSubItems.size() ? fSubItems[Index] : std::string();
}

void TMemoryListView::TRow::SetSubItem(size_t Index, const std::string& aText) {
    // An ignored index counts no write; storing an identical text does.
    if (Index < fSubItems.size()) {
        fSubItems[Index] = aText;
        ++fOwner.fTextWrites;
    }
}

void TMemoryListView::TRow::AddSubItem(const std::string& aText) {
    fSubItems.push_back(aText);
    ++fOwner.fTextWrites;
}

void TMemoryListView::EndUpdate() {
    // A surplus EndUpdate leaves the depth at 0.
    if (fUpdateDepth > 0) {
        --fUpdateDepth;
    }
}

TListItem* TMemoryListView::AddItem() {
    fRows.push_back(std::make_unique<TRow>(*this));
    return fRows.back().get();
}

void TMemoryListView::FreeItem(TListItem* aItem) {
    // Only addresses are compared, so an unknown or null aItem is never dereferenced.
    auto it = std::find_if(fRows.begin(), fRows.end(), [aItem](const auto& r) { return r.get() == aItem; });
    if (it != fRows.end()) {
        fRows.erase(it);
    }
}

TListItem* TMemoryListView::Item(size_t Index) const {
    return Index < fRows.size() ? fRows[Index].get() : nullptr;
}

} // namespace tandrel::device
