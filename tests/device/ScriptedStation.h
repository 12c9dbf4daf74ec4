// An in-process stand-in for the station behind the real transport (THidUsb): a HID backend whose one
// device hands every output report to a script and delivers the input reports the script (or the
// test) queues, byte for byte, including malformed ones. No sockets, no delays.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "usb/HidBackend.h"
#include "usb/USB.h"

namespace tandrel::device::testing {

using Bytes = std::vector<uint8_t>;

// A frame as the device layer composes it: length (data + 2), header, data.
Bytes Frame(uint8_t header, std::initializer_list<uint8_t> data);
Bytes Frame(uint8_t header, std::span<const uint8_t> data);

class TScriptedStation {
public:
    // Called for every output report on the transport's writer thread with the frame behind the report
    // identifier (the full padded report, 64 bytes). It may call Queue().
    using TScript = std::function<void(TScriptedStation& Station, std::span<const uint8_t> Frame)>;

    static constexpr const char* kPath = "scripted#vid_16d0&pid_04d3#station";

    TScriptedStation();
    ~TScriptedStation();

    // Opens the station through the transport; true when connected.
    bool Open();
    usb::THidUsb& USB() { return *fUSB; }

    void SetScript(TScript aScript);
    // Queues one input report: the report-ID byte 0, then the frame bytes exactly as given.
    void Queue(const Bytes& frame);
    // Queues a report exactly as given (report-ID byte included), e.g. an empty or one-byte report.
    void QueueRaw(const Bytes& report);

    // The frames written so far (each without the report-ID byte, padded as the transport sent it).
    std::vector<Bytes> Written() const;
    // Waits until at least n frames were written (up to timeoutMs); true when they were.
    bool WaitWritten(size_t n, int timeoutMs) const;
    void ClearWritten();
    // Waits until the script has finished with every frame written so far (up to timeoutMs), so the
    // test may touch what the script uses.
    bool WaitScriptsDone(int timeoutMs) const;
    // The device vanishes: the transport sees the connection gone.
    void Unplug();

    struct TShared; // state shared with the backend's connection

private:
    std::shared_ptr<TShared> fShared;
    std::unique_ptr<usb::THidUsb> fUSB;
};

} // namespace tandrel::device::testing
