// The HID transport component: finds, opens and closes HID devices of one vendor and product, and gives
// the rest of the program a pair of report pipes to the open one.
//
// TUSB owns the device identity, the endpoint list, the dispatcher thread and the device-change
// notifications; THidUsb is the concrete class for HID devices (report framing, device strings). While a
// device is open three threads of the component run: the input endpoint thread (keeps one read
// outstanding and queues every input report), the output endpoint thread (writes queued packages) and
// the dispatcher (hands queued input to OnDataReceived).
//
// Failures are results (false, -1, null); nothing here throws. Every public operation may be called from
// any thread unless its comment says otherwise; the notifications (arrival, removal, the automatic Close
// of a removed open device, synchronous OnDataReceived calls) run on the owner's thread inside
// HandleNotifications().
//
// The pieces: PackageList.h (the queue of one endpoint), EndPoint.h (endpoints and their threads), this
// header (the component and its HID class). The sources follow the responsibilities: USB.cpp (life
// cycle: backends, identity, handlers, enumeration, close), USBTransfer.cpp (read and write),
// USBDispatcher.cpp (the dispatcher thread), USBNotifications.cpp (device changes on the owner's
// thread), HidUsb.cpp (opening HID devices, report framing, device strings).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb/EndPoint.h"
#include "usb/HidBackend.h"
#include "usb/PackageList.h"
#include "usb/Signal.h"

namespace tandrel::usb {

// RAII dispatcher thread of the component.
class TUSBThread {
public:
    explicit TUSBThread(TUSB& aUSB);
    ~TUSBThread();
    void Join();
    int EndPointIndex() const { return fEndPointIndex.load(); }

private:
    void Execute();
    TUSB& fUSB;
    std::atomic<int> fEndPointIndex{-1};
    std::thread fThread;
};

using TNotifyEvent = std::function<void(TUSB& Sender)>;
using TDataReceivedEvent = std::function<void(TUSB& Sender, TEndPoint& EndPoint)>;

// Which platform layers the component uses. The defaults are what the wizard uses.
struct TUsbOptions {
    bool UseHidraw = true;           // Linux hidraw devices (listed first)
    bool UseVirtualBus = true;       // devices on the virtual HID bus (listed after the hidraw ones)
    std::string VirtualBusDirectory; // empty: DefaultVirtualBusDirectory()
    // Further backends (tests); listed after the two above. With PathCarriesIds the literal
    // "#vid_xxxx&pid_yyyy#" rule applies to the paths, otherwise the backend's vendor/product does.
    struct TExtraBackend {
        std::shared_ptr<IHidBackend> Backend;
        bool PathCarriesIds = true;
        HidBackendKind Kind = HidBackendKind::Platform;
    };
    std::vector<TExtraBackend> ExtraBackends;
    // Input packages an endpoint keeps while nobody takes them; beyond it the oldest is dropped (and
    // counted lost), so that a device flooding reports cannot exhaust the memory.
    size_t MaxQueuedInputPackages = 65536;
};

class TUSB {
public:
    virtual ~TUSB();
    TUSB(const TUSB&) = delete;
    TUSB& operator=(const TUSB&) = delete;

    // ---- identity ----
    uint16_t VendorID() const { return fVendorID.load(); }
    uint16_t ProductID() const { return fProductID.load(); }
    void SetVendorID(uint16_t Value);  // ignored while a device is open
    void SetProductID(uint16_t Value); // ignored while a device is open
    // "vid_%04x&pid_%04x" (at least four lower-case hexadecimal digits each).
    std::string VIDPID() const;
    // "#" + VIDPID + "#" occurs in Path (case-sensitive).
    bool MatchVIDPID(const std::string& Path) const;

    // ---- state ----
    bool Connected() const;
    std::string DeviceName() const; // path of the open device; empty when none is open
    bool SyncDataReceived() const { return fSyncDataReceived.load(); }
    void SetSyncDataReceived(bool Value) { fSyncDataReceived.store(Value); }
    bool DropReceivedPackages() const { return fDropReceivedPackages.load(); }
    void SetDropReceivedPackages(bool Value) { fDropReceivedPackages.store(Value); }
    TEndPointList& EndPointList() { return fEndPointList; }

    // ---- events (assignable at any time) ----
    void SetOnArrival(TNotifyEvent Handler);
    void SetOnRemoval(TNotifyEvent Handler);
    void SetOnConnected(TNotifyEvent Handler);
    void SetOnDisconnected(TNotifyEvent Handler);
    void SetOnDataReceived(TDataReceivedEvent Handler);
    bool HasOnDataReceived() const;
    // Exceptions thrown by handlers that run inside HandleNotifications are passed here (and then
    // dropped); later notifications are still handled.
    void SetOnHandlerException(std::function<void(std::exception_ptr)> Handler);

    // ---- enumeration and opening ----
    // The next present HID interface from member index Index on whose path matches VIDPID. True with
    // DeviceName = its path and Index = its member index; false when none is left (DeviceName then holds
    // the last path examined). Hidraw interfaces come first, then the virtual bus.
    bool GetDeviceList(int& Index, std::string& DeviceName);
    // The same with the backend's listing of that interface: its identity, and its strings where the
    // backend knows them without opening it (hidraw, from udev), so that a station another program
    // holds can still be named.
    bool GetDeviceList(int& Index, std::string& DeviceName, HidDeviceInfo& Info);
    // The kind of the backend that lists the path (Platform when none owns it).
    HidBackendKind BackendKindFor(const std::string& Path) const;
    virtual bool Open(const std::string& aDeviceName) = 0;
    // Closes the open device: stops and joins the dispatcher, then the endpoints; fires OnDisconnected
    // (DeviceName already empty) when a device was open. Harmless when none is open. Called from the
    // dispatcher's own OnDataReceived handler (SyncDataReceived false) it cannot join that thread: the
    // close is then carried out by the next HandleNotifications() on the owner's thread.
    virtual void Close();

    // ---- device strings (empty when closed or unknown) ----
    virtual std::string ManufacturerStr() const = 0;
    virtual std::string ProductStr() const = 0;
    virtual std::string SerialNumberStr() const = 0;

    // ---- data ----
    // Queues DataSize bytes from Buffer on the output endpoint with that number. With WaitFor it returns
    // once every queued package has been written or dropped (false when the endpoint is stopped first).
    virtual bool Write(uint8_t EndPointAdress, const void* Buffer, uint16_t DataSize, bool WaitFor);
    // Takes the oldest package of the input endpoint with that number, waiting up to Timeout ms for one
    // (INFINITE_TIMEOUT: no limit); at most MaxReadBufferSize bytes go to Buffer, the rest is lost. False
    // (DataSize unchanged) when nothing came, the device is closed, or Close stops the endpoint meanwhile.
    virtual bool Read(uint8_t EndPointAdress, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
                      uint32_t Timeout);
    // Raises DirectRead on the input endpoint before writing, so that the reply stays queued for the read.
    bool WriteAndRead(uint8_t WriteEndPointAdress, const void* WriteBuffer, uint16_t WriteDataSize,
                      uint8_t ReadEndPointAdress, void* ReadBuffer, uint16_t MaxReadBufferSize,
                      uint16_t& ReadDataSize, uint32_t ReadTimeout);
    // Drops every package queued on the input endpoint with that number. Output queues are never purged.
    void Purge(uint8_t EndPointAdress);
    // Sums over all endpoints of both directions (wrapping at 2^32).
    uint32_t CompletePackageCount() const;
    uint32_t CompleteByteCount() const;

    // ---- notifications on the owner's thread ----
#ifndef _WIN32
    // A descriptor that becomes readable when HandleNotifications() has work: hot-plug changes of the
    // backends, the vanishing of the open device seen by an endpoint thread, and OnDataReceived calls
    // to run on the owner's thread (SyncDataReceived). Owned by the component; valid for its lifetime.
    // (Windows has no single handle for that: use WaitForNotifications or NotificationHandles.)
    int NotificationFd() const;
#else
    // The handles that become signalled when HandleNotifications() has work, for an owner's own message
    // loop (MsgWaitForMultipleObjects). Owned by the component; fixed for its lifetime.
    std::vector<TWaitHandle> NotificationHandles() const;
#endif
    // Runs everything pending, never blocks. Call it on the owner's thread (the one that constructed the
    // component) whenever NotificationFd() is readable: it fires OnArrival / OnRemoval, closes the open
    // device when it was removed (OnDisconnected before OnRemoval) and runs synchronous data dispatch.
    void HandleNotifications();
    // For tests and command-line tools: waits up to timeoutMs until HandleNotifications() has work (on
    // Linux: NotificationFd() readable), then runs it. True when there was work.
    bool WaitForNotifications(int timeoutMs);
    // The same, but the wait also ends when stop is set (a worker finished, an interrupt): then nothing
    // is handled and the result is false, unless there was work as well.
    bool WaitForNotifications(int timeoutMs, const TSignal& stop);

protected:
    explicit TUSB(const TUsbOptions& aOptions = {});

    // The device connection for an endpoint; null when the device could not be reached.
    virtual std::shared_ptr<IHidConnection> OpenPipe(uint8_t Adress, TDirection Direction,
                                                     TTransferMode TransferMode) = 0;
    // True when Path names the open device (letters A-Z compared without regard to case).
    virtual bool IsOpenDevice(const std::string& Path) const = 0;

    // For THidUsb::Open: the backend that owns the path (null if none) and the connection bookkeeping.
    IHidBackend* BackendFor(const std::string& Path) const;
    void SetDeviceName(const std::string& Name);
    // Open and Close are serialised by this lock (recursive: handlers may open or close again).
    std::recursive_mutex& LifecycleLock();
    // A new connection begins: endpoints created from now on belong to it.
    void BeginConnection();
    // Starts the dispatcher and its signals (the end of a successful Open).
    void StartDispatcher();
    // Releases the control connection (a step of Close, after the dispatcher and before the endpoints).
    virtual void CloseControlPipe() {}
    // TUSB::Read without the copy: the oldest package of the input endpoint, waiting up to Timeout ms;
    // null when none came, the device is closed or the endpoint was stopped.
    TPackagePtr TakePackage(uint8_t EndPointAdress, uint32_t Timeout);
    // Fires OnConnected (a step of Open).
    void FireConnected();
    uint64_t ConnectionGeneration() const {
        return fConnectionGeneration.load();
    }

private:
    friend class TEndPoint;
    friend class TUSBThread;
    struct TImpl;

    // Endpoint thread -> owner: the open device vanished.
    void ReportDeviceGone(uint64_t Generation);
    // Dispatcher: one dispatch step, on its own thread or on the owner's.
    void DoDataReceived(int EndPointIndex);
    bool RunOnOwnerThread(const std::function<void()>& Step);
    TSignal& DataReceiveEvent() {
        return fDataReceiveEvent;
    }
    TSignal& TerminateEvent() {
        return fTerminateEvent;
    }

    mutable std::mutex fNameLock;
    std::string fDeviceName;
    std::atomic<bool> fSyncDataReceived{true};
    std::atomic<bool> fDropReceivedPackages{false};
    std::atomic<uint16_t> fVendorID{0};
    std::atomic<uint16_t> fProductID{0};
    TEndPointList fEndPointList;
    std::unique_ptr<TUSBThread> fThread;
    TSignal fTerminateEvent{TSignal::Latched};
    TSignal fDataReceiveEvent;
    std::atomic<uint64_t> fConnectionGeneration{0};
    size_t fMaxQueuedInputPackages = 65536;
    std::unique_ptr<TImpl> fImpl;
};

class THidUsb : public TUSB {
public:
    explicit THidUsb(const TUsbOptions& aOptions = {});
    ~THidUsb() override;

    // Opens the device at the path; true when connected afterwards. On a connected component it changes
    // nothing and returns true. Fires OnConnected on the calling thread before the dispatcher starts.
    bool Open(const std::string& aDeviceName) override;
    // The same, with the reason when it fails (None when it opened or was connected already): the
    // platform's error reduced to what a caller can tell the user (no access, held by another program,
    // gone meanwhile, not a device of its kind). The component words nothing.
    bool Open(const std::string& aDeviceName, HidOpenError& error);
    // The same with the platform's own code behind the reason (errno, GetLastError()), for messages.
    bool Open(const std::string& aDeviceName, HidOpenFailure& failure);
    // The reason the last Open of this component failed; None after one that succeeded.
    HidOpenError LastOpenError() const { return LastOpenFailure().Reason; }
    HidOpenFailure LastOpenFailure() const;
    // Opens the first matching device whose serial-number string equals SerialNumber exactly.
    bool OpenWithSerialNumber(const std::string& SerialNumber);
    void Close() override;

    std::string ManufacturerStr() const override;
    std::string ProductStr() const override;
    std::string SerialNumberStr() const override;

    // Capabilities of the open device (both count the report-ID byte); 0 while closed or unknown.
    uint16_t InputReportByteLength() const { return fInputReportByteLength.load(); }
    uint16_t OutputReportByteLength() const { return fOutputReportByteLength.load(); }

    // HID framing: report-ID byte 0 first and zeros up to OutputReportByteLength on write (caller bytes
    // beyond it are not sent); the report-ID byte dropped on read. Only endpoint address 1.
    bool Write(uint8_t EndPointAdress, const void* Buffer, uint16_t DataSize, bool WaitFor) override;
    bool Read(uint8_t EndPointAdress, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
              uint32_t Timeout) override;

protected:
    std::shared_ptr<IHidConnection> OpenPipe(uint8_t Adress, TDirection Direction,
                                             TTransferMode TransferMode) override;
    bool IsOpenDevice(const std::string& Path) const override;
    void CloseControlPipe() override;

private:
    mutable std::mutex fControlLock;
    std::shared_ptr<IHidConnection> fControlPipe;
    std::atomic<uint16_t> fInputReportByteLength{0};
    std::atomic<uint16_t> fOutputReportByteLength{0};
    // Under a lock rather than atomic: the failure is wider than the platform's lock-free atomics.
    mutable std::mutex fOpenFailureLock;
    HidOpenFailure fLastOpenFailure;
    void SetLastOpenFailure(const HidOpenFailure& failure);
};

} // namespace tandrel::usb
