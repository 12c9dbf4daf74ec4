// The DEVICE side of the virtual HID bus: one device interface as a Unix-domain SOCK_SEQPACKET socket
// "hid#vid_xxxx&pid_yyyy#NAME.sock" in the bus directory (on Windows a message-mode named pipe
// "BUS\hid#vid_xxxx&pid_yyyy#NAME" listed in the bus's registry key). Used by the simulator, the tests
// and the demo to stand in for a station without kernel support. VirtualHidDevicePosix.cpp and
// VirtualHidDeviceWin32.cpp.
//
// The device serves one host connection at a time and closes any further one at once. Each host
// connection first gets the hello (magic, version 1, report lengths, strings); then every output report
// the host writes is handed to the owner, and SendInputReport() sends input reports. Unplug() (also the
// destructor) removes the socket file and closes the connection: the host sees end-of-file, i.e. the
// removal of the device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "product/Station.h"
#include "usb/Signal.h"

namespace tandrel::usb {

struct TVirtualHidDeviceConfig {
    std::string Directory; // the bus directory; created with mode 0700 when absent; empty: the default
    uint16_t VendorID = product::kStationVendorID;
    uint16_t ProductID = product::kStationProductID;
    std::string Name = "vostrum";         // no '#', '/', '\\' or NUL; not empty
    uint16_t InputReportByteLength = 65;  // counting the report-ID byte
    uint16_t OutputReportByteLength = 65; // counting the report-ID byte
    std::string Manufacturer;             // UTF-8, at most 255 bytes each (longer ones are cut)
    std::string Product;
    std::string SerialNumber;
    // Sent instead of the hello built from the fields above (to show how a host treats a broken one).
    std::optional<std::vector<uint8_t>> RawHello;
};

class TVirtualHidDevice {
public:
    // Called on the device's own thread for each output report (report-ID byte first, as the host wrote
    // it). It may call SendInputReport() and Unplug() on the device.
    using TOutputHandler = std::function<void(TVirtualHidDevice& Device, std::span<const uint8_t> Report)>;
    // Called on the device's own thread when a host connection begins (true) or ends (false).
    using TConnectionHandler = std::function<void(TVirtualHidDevice& Device, bool Connected)>;

    // Plugs the device in: creates the directory if needed, binds and listens, then makes the socket
    // appear under its final name (so a host never sees a socket that does not accept yet), and starts
    // the device thread. Null when the configuration is invalid, the directory breaks the bus rule
    // (real directory of this user, no group/other permissions), or a live device already has the name.
    // Without an output handler, output reports are queued for ReceiveOutputReport().
    static std::unique_ptr<TVirtualHidDevice> Create(const TVirtualHidDeviceConfig& Config,
                                                     TOutputHandler OnOutputReport = {},
                                                     TConnectionHandler OnConnection = {});
    // Unplugs and joins the device thread; not to be called from the device's own handlers.
    ~TVirtualHidDevice();
    TVirtualHidDevice(const TVirtualHidDevice&) = delete;
    TVirtualHidDevice& operator=(const TVirtualHidDevice&) = delete;

    // The socket's full path (the pipe's name on Windows): the device path the host sees.
    const std::string& Path() const { return fPath; }
    const TVirtualHidDeviceConfig& Config() const { return fConfig; }

    bool HostConnected() const { return fHostConnected.load(); }
    uint32_t ConnectionCount() const { return fConnectionCount.load(); } // host connections served
    uint32_t RefusedCount() const { return fRefusedCount.load(); }       // further connections closed at once

    // Sends one input report (report-ID byte first) to the connected host. False without a host, for an
    // empty or over-long report (above 32768 bytes), or when the host does not take it within a second.
    bool SendInputReport(std::span<const uint8_t> Report);
    // Sends any datagram as it is (to show how a host treats broken reports).
    bool SendRaw(std::span<const uint8_t> Datagram);

    // Without an output handler: the oldest queued output report, waiting up to TimeoutMs (negative:
    // without limit). False on time-out or once unplugged.
    bool ReceiveOutputReport(std::vector<uint8_t>& Report, int TimeoutMs);
    size_t PendingOutputReports() const;

    // Ends the current host connection (the host sees end-of-file) and keeps listening for the next.
    void DisconnectHost();
    // Removes the socket file and ends the connection and the device thread. Idempotent. From the
    // device's own thread (inside a handler) it takes effect when the handler returns.
    void Unplug();

private:
    TVirtualHidDevice(TVirtualHidDeviceConfig Config, TOutputHandler OnOutput,
                      TConnectionHandler OnConnection);
    bool Start();
    // The hello datagram a connecting host gets first (the configured raw one, if any).
    std::vector<uint8_t> Hello() const;
    void Run();
    void CloseHost(); // device thread only
    bool SendLocked(std::span<const uint8_t> Datagram);

    TVirtualHidDeviceConfig fConfig;
    TOutputHandler fOnOutput;
    TConnectionHandler fOnConnection;
    std::string fPath;
#ifdef _WIN32
    struct TPipes; // the listening and the serving pipe instance and their transfers
    std::unique_ptr<TPipes> fPipes;
    bool fRegistered = false;
    mutable std::mutex fHostLock; // guards the serving instance against the device thread closing it
#else
    int fListenFd = -1;
    int fLockFd = -1; // the liveness lock (vhid::LockPath), held while the device lives
    unsigned long fSocketInode = 0;
    unsigned long fSocketDevice = 0;

    mutable std::mutex fHostLock; // guards fHostFd against the device thread closing it
    int fHostFd = -1;
#endif
    std::atomic<bool> fHostConnected{false};
    std::atomic<uint32_t> fConnectionCount{0};
    std::atomic<uint32_t> fRefusedCount{0};

    mutable std::mutex fQueueLock;
    std::condition_variable fQueueChanged;
    std::deque<std::vector<uint8_t>> fQueue;

    TSignal fStop{TSignal::Latched};
    TSignal fDisconnectRequest;
    std::atomic<bool> fUnplugged{false};
    std::thread fThread;
};

} // namespace tandrel::usb
