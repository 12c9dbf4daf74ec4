// The package queue of an endpoint: copies of reports, oldest first, under a lock of their own.
#include "usb/PackageList.h"

#include <algorithm>
#include <cstring>

namespace tandrel::usb {

// The vector starts zeroed, so skipping the copy leaves a block of aDataSize zeros.
TPackage::TPackage(const void* aData, uint16_t aDataSize) : fData(aDataSize, 0) {
    if (aData && aDataSize > 0) {
        std::memcpy(fData.data(), aData, aDataSize);
    }
}

void TPackageList::Add(TPackagePtr aPackage) {
    if (!aPackage) {
        return;
    }
    std::lock_guard lock(fLock);
    fItems.push_back(std::move(aPackage));
}

size_t TPackageList::AddBounded(TPackagePtr aPackage, size_t maxCount) {
    std::deque<TPackagePtr> dropped; // freed outside the lock
    // Locals are destroyed in reverse order: declared after dropped, the lock is released before
    // the dropped packages are freed.
    std::lock_guard lock(fLock);
    if (aPackage) {
        fItems.push_back(std::move(aPackage));
    }
    // A maxCount of 0 counts as 1, so the newest package survives. With 3 queued and maxCount 2,
    // adding one makes 4; the two oldest go and 2 is returned.
    const size_t limit = maxCount > 0 ? maxCount : 1;
    while (fItems.size() > limit) {
        dropped.push_back(std::move(fItems.front()));
        fItems.pop_front();
    }
    return dropped.size();
}

int TPackageList::Count() const {
    std::lock_guard lock(fLock);
    return static_cast<int>(fItems.size());
}

bool TPackageList::Available() const {
    std::lock_guard lock(fLock);
    return !fItems.empty();
}

// Index 0 is the oldest; a removal at the head shifts the indices, so one may name another package
// by the next call.
TPackagePtr TPackageList::Get(int Index) const {
    std::lock_guard lock(fLock);
    if (Index < 0 || static_cast<size_t>(Index) >= fItems.size()) {
        return nullptr;
    }
    return fItems[static_cast<size_t>(Index)];
}

TPackagePtr TPackageList::Last() const {
    std::lock_guard lock(fLock);
    return fItems.empty() ? nullptr : fItems.front();
}

TPackagePtr TPackageList::Take() {
    std::lock_guard lock(fLock);
    if (fItems.empty()) {
        return nullptr;
    }
    TPackagePtr p = std::move(fItems.front());
    fItems.pop_front();
    return p;
}

void TPackageList::Processed() {
    Take();
}

// Matches by address, so a package peeked with Last or Get can be removed even if AddBounded has
// since changed the head; if it is already gone, nothing happens.
void TPackageList::Processed(const TPackage* aPackage) {
    if (!aPackage) {
        return;
    }
    TPackagePtr released; // freed outside the lock
    std::lock_guard lock(fLock);
    auto it =
        std::find_if(fItems.begin(), fItems.end(), [&](const TPackagePtr& p) { return p.get() == aPackage; });
    if (it != fItems.end()) {
        released = std::move(*it);
        fItems.erase(it);
    }
}

void TPackageList::DestroyAll() {
    std::deque<TPackagePtr> released;
    std::lock_guard lock(fLock);
    // The swap empties the queue in one step under the lock; the packages are released after
    // unlocking.
    released.swap(fItems);
}

} // namespace tandrel::usb
