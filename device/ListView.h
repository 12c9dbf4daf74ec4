// The small list-view interface through which the device shows its sectors to a user.
//
// The core knows only these two abstract classes; a user-interface adapter (or the in-memory model
// below, used by tools and tests) implements them. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::device {

// One row: a caption, a list of sub-item texts and an untyped data reference.
class TListItem {
public:
    virtual ~TListItem() = default;
    virtual void SetCaption(const std::string& aCaption) = 0;
    virtual std::string Caption() const = 0;
    virtual void SetData(void* aData) = 0;
    virtual void* Data() const = 0;
    virtual size_t SubItemCount() const = 0;
    // Text of sub-item Index; empty outside 0 .. SubItemCount() - 1.
    virtual std::string SubItem(size_t Index) const = 0;
    // Replaces sub-item Index; ignored outside 0 .. SubItemCount() - 1.
    virtual void SetSubItem(size_t Index, const std::string& aText) = 0;
    virtual void AddSubItem(const std::string& aText) = 0;
};

// The rows of a list-view control.
class TListView {
public:
    virtual ~TListView() = default;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Frees every row.
    virtual void Clear() = 0;
    // A new row at the end, owned by the view until FreeItem or Clear.
    virtual TListItem* AddItem() = 0;
    // Frees one row and removes it from the view; nothing for an unknown row or nullptr.
    virtual void FreeItem(TListItem* aItem) = 0;
    virtual size_t Count() const = 0;
    // Row Index, or nullptr outside 0 .. Count() - 1.
    virtual TListItem* Item(size_t Index) const = 0;
};

// An in-memory list view. It counts batch updates and text writes so a caller can see how often a
// real control would redraw.
class TMemoryListView final : public TListView {
public:
    class TRow final : public TListItem {
    public:
        explicit TRow(TMemoryListView& aOwner) : fOwner(aOwner) {}
        void SetCaption(const std::string& aCaption) override;
        std::string Caption() const override { return fCaption; }
        void SetData(void* aData) override { fData = aData; }
        void* Data() const override { return fData; }
        size_t SubItemCount() const override { return fSubItems.size(); }
        std::string SubItem(size_t Index) const override;
        void SetSubItem(size_t Index, const std::string& aText) override;
        void AddSubItem(const std::string& aText) override;

    private:
        TMemoryListView& fOwner;
        std::string fCaption;
        void* fData = nullptr;
        std::vector<std::string> fSubItems;
    };

    void BeginUpdate() override { ++fUpdateDepth, ++fBatchCount; }
    void EndUpdate() override;
    void Clear() override { fRows.clear(); }
    TListItem* AddItem() override;
    void FreeItem(TListItem* aItem) override;
    size_t Count() const override { return fRows.size(); }
    TListItem* Item(size_t Index) const override;

    // Batch updates begun so far, the current nesting, and text writes (caption and sub-items).
    size_t BatchCount() const { return fBatchCount; }
    int UpdateDepth() const { return fUpdateDepth; }
    size_t TextWrites() const { return fTextWrites; }

private:
    std::vector<std::unique_ptr<TRow>> fRows;
    size_t fBatchCount = 0;
    int fUpdateDepth = 0;
    size_t fTextWrites = 0;
};

} // namespace tandrel::device
