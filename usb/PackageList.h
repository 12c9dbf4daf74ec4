// The package queue of an endpoint: one package is a copy of one report's bytes; the list keeps them
// oldest first under a lock of its own, so that an endpoint thread and a reader can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tandrel::usb {

// One unit of data in a queue; owns a copy of its bytes.
class TPackage {
public:
    // Copies aDataSize bytes from aData; with aData null the block is zero-filled.
    TPackage(const void* aData, uint16_t aDataSize);
    const uint8_t* Data() const { return fData.data(); }
    uint8_t* Data() { return fData.data(); }
    uint16_t DataSize() const { return static_cast<uint16_t>(fData.size()); }

private:
    std::vector<uint8_t> fData;
};

using TPackagePtr = std::shared_ptr<TPackage>;

// The queue of one endpoint, oldest first, guarded by a lock of its own. A package handed out stays valid
// for its holder even after it has been removed from the queue.
class TPackageList {
public:
    void Add(TPackagePtr aPackage); // append at the end (newest)
    // Appends, then drops the oldest packages beyond maxCount; returns how many were dropped.
    size_t AddBounded(TPackagePtr aPackage, size_t maxCount);
    int Count() const;
    bool Available() const;           // not empty
    TPackagePtr Get(int Index) const; // null outside 0..Count-1
    TPackagePtr Last() const;         // the head, i.e. the OLDEST package; null when empty
    TPackagePtr Take();               // removes the head and hands it over; null when empty
    void Processed();                 // removes the head; nothing when empty
    void
    Processed(const TPackage* aPackage); // removes the first occurrence from the head on; nothing for null
    void DestroyAll();                   // removes every package

private:
    mutable std::mutex fLock;
    std::deque<TPackagePtr> fItems;
};

} // namespace tandrel::usb
