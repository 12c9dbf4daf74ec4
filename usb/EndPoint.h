// The endpoints of the open device: each one with its direction, package queue, I/O thread, signals and
// counters, and the list in which the component keeps them. Part of the transport in usb/USB.h, which
// callers include.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/HidBackend.h"
#include "usb/PackageList.h"
#include "usb/Signal.h"

namespace tandrel::usb {

enum TDirection : uint8_t { dRead, dWrite };
enum TTransferMode : uint8_t { tmControl, tmIsochronous, tmBulk, tmInterrupt };

// A time-out value that waits without limit (all bits set).
inline constexpr uint32_t INFINITE_TIMEOUT = 0xFFFFFFFFu;

// Largest report, counting the report-ID byte; also the size of the read buffer and the staging blocks.
inline constexpr size_t MAX_REPORT_SIZE = 32768;

class TUSB;

// The standard USB endpoint descriptor (7 bytes, little-endian).
#pragma pack(push, 1)
struct TEndPointDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndPointAdress;
    uint8_t bmAttributes;
    uint8_t wMaxPacketSize[2]; // little-endian
    uint8_t bInterval;
};
#pragma pack(pop)
static_assert(sizeof(TEndPointDescriptor) == 7);

class TEndPointThread;

// One endpoint of the open device: direction, queue, I/O thread and signals. Endpoints are shared: a
// caller that holds one (e.g. across an exchange) keeps it alive after Close has stopped it; its Read and
// Write then end with false and nothing it uses is freed before it lets go.
class TEndPoint : public std::enable_shared_from_this<TEndPoint> {
public:
    // Creates the endpoint and starts its thread at once. Bit 7 of the address gives the direction
    // (set: dRead), bits 0-4 the endpoint number.
    static std::shared_ptr<TEndPoint> CreateDirect(TUSB& aUSB, uint8_t aEndPointAdress,
                                                   TTransferMode aTransferMode, uint16_t aMaxPacketSize);
    static std::shared_ptr<TEndPoint> CreateByDescriptor(TUSB& aUSB, const TEndPointDescriptor& aDescriptor);
    ~TEndPoint();
    TEndPoint(const TEndPoint&) = delete;
    TEndPoint& operator=(const TEndPoint&) = delete;

    TPackageList& Packages() { return fPackages; }
    TUSB* USB() const { return fUSB; }
    // The device connection; null when the device could not be reached. Only for the endpoint's own
    // thread and while the endpoint is not stopped (Close releases it).
    IHidConnection* Pipe() const { return fPipe.get(); }
    uint8_t Adress() const { return fAdress; }
    TTransferMode TransferMode() const { return fTransferMode; }
    TDirection Direction() const { return fDirection; }
    uint16_t PacketSize() const { return fPacketSize; }
    uint32_t BytesTransfered() const { return fBytesTransfered.load(std::memory_order_relaxed); }
    uint32_t CompletePackageCount() const { return fCompletePackageCount.load(std::memory_order_relaxed); }
    uint32_t LostPackageCount() const { return fLostPackageCount.load(std::memory_order_relaxed); }
    uint32_t CompleteByteCount() const { return fCompleteByteCount.load(std::memory_order_relaxed); }

    // Raises (true) or lowers (false, never below 0) the count of pending direct reads. While it is above
    // 0 new input packages are announced to readers instead of the dispatcher. Raises nest.
    void DirectRead(bool Enable);
    int DirectReadCount() const { return fDirectRead.load(); }

    // True once the endpoint has been stopped (Close); it moves no more data.
    bool Stopped() const { return fTerminateEvent.IsSet(); }

    // Stops and joins the thread, drops the queue and the device connection. Idempotent; called by
    // TEndPointList::DestroyAll and the destructor. Must not be called from the endpoint's own thread.
    void Destroy();

private:
    friend class TUSB;
    friend class TEndPointThread;
    TEndPoint(TUSB& aUSB, uint8_t aEndPointAdress, TTransferMode aTransferMode, uint16_t aMaxPacketSize);

    // Called by the endpoint's thread.
    bool ReadStep();  // one report into the queue
    bool WriteStep(); // the head package to the device
    void InputLoop();
    void OutputLoop();

    // Called by TUSB.
    bool Enqueue(const void* aData, uint16_t aDataSize); // false when stopped
    bool WaitWritten();                                  // WaitFor part of TUSB::Write
    bool WaitForPackage(uint32_t Timeout);               // true when the queue is not empty

    TPackageList fPackages;
    std::unique_ptr<TEndPointThread> fThread;
    TSignal fTerminateEvent{TSignal::Latched};
    TSignal fWriteStartEvent;
    TSignal fWriteFinishEvent;
    TSignal fReadEvent;
    std::atomic<int32_t> fDirectRead{0};
    TUSB* fUSB;
    std::shared_ptr<IHidConnection> fPipe;
    uint8_t fAdress;
    TTransferMode fTransferMode;
    TDirection fDirection;
    uint16_t fPacketSize;
    std::atomic<uint32_t> fBytesTransfered{0};
    std::atomic<uint32_t> fCompletePackageCount{0};
    std::atomic<uint32_t> fLostPackageCount{0};
    std::atomic<uint32_t> fCompleteByteCount{0};
    uint64_t fConnectionGeneration = 0; // which open of the component this endpoint belongs to
    std::mutex fDestroyLock;
};

using TEndPointPtr = std::shared_ptr<TEndPoint>;

// The component's endpoints in creation order; owns them (shared with any current holder).
class TEndPointList {
public:
    ~TEndPointList();
    void Add(TEndPointPtr aEndPoint);
    int Count() const;
    TEndPointPtr Get(int Index) const; // null outside 0..Count-1
    // The first endpoint in list order with both values equal, or null.
    TEndPointPtr FindByParams(uint8_t Adress, TDirection Direction) const;
    // Index of the first endpoint with that direction and a non-empty queue, or -1.
    int HasPackages(TDirection Direction) const;
    // Stops and releases the endpoints from index 0 on and empties the list.
    void DestroyAll();

private:
    mutable std::mutex fLock;
    std::vector<TEndPointPtr> fItems;
};

// RAII I/O thread of one endpoint; joined by its destructor after the stop signal.
class TEndPointThread {
public:
    explicit TEndPointThread(TEndPoint& aEndPoint);
    ~TEndPointThread();
    void Join();

private:
    TEndPoint& fEndPoint;
    std::thread fThread;
};

} // namespace tandrel::usb
