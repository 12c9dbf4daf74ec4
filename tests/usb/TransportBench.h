// Measuring the transport: an echoing device on a private virtual bus with an open THidUsb, and one
// round trip through it (Write of one report, the device's echo, Read). Header-only, so that other
// benchmarks can put the bare transport's cost beside their own figures.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "tests/usb/TransportTestSupport.h"

namespace tandrel::usb::testing {

// One transport round trip: the bytes go out as one report, the first report that comes back is read
// (at most 64 bytes of it, as the device layer reads). True when a report came within timeoutMs.
inline bool TransportRoundTrip(TUSB& usb, const uint8_t* data, uint16_t size, uint8_t* reply,
                               uint16_t& replySize, uint32_t timeoutMs = 1000) {
    return usb.Write(1, data, size, false) && usb.Read(1, reply, 64, replySize, timeoutMs);
}

// A station stand-in that sends every output report straight back, and a component connected to it.
// The input endpoint's direct read stays raised for the link's life, as during a device exchange, so
// that replies wait for Read instead of going to the dispatcher.
class TEchoLink {
public:
    explicit TEchoLink(uint16_t reportLength = 65) {
        auto cfg = fBus.Config("echo");
        cfg.InputReportByteLength = reportLength;
        cfg.OutputReportByteLength = reportLength;
        fDevice = TVirtualHidDevice::Create(
            cfg, [](TVirtualHidDevice& d, std::span<const uint8_t> report) { d.SendInputReport(report); });
        fUsb = fBus.MakeUsb();
        fUsb->SetSyncDataReceived(false);
        if (!fDevice || !fUsb->Open(fDevice->Path())) {
            throw std::runtime_error("echo link: no device on the private bus");
        }
        fInput = fUsb->EndPointList().FindByParams(1, dRead);
        fInput->DirectRead(true);
    }
    ~TEchoLink() {
        fInput->DirectRead(false);
        fUsb->Close();
    }
    TEchoLink(const TEchoLink&) = delete;
    TEchoLink& operator=(const TEchoLink&) = delete;

    THidUsb& Usb() { return *fUsb; }
    TVirtualHidDevice& Device() { return *fDevice; }

    bool RoundTrip(const uint8_t* data, uint16_t size) {
        uint16_t n = 0;
        return TransportRoundTrip(*fUsb, data, size, fReply, n);
    }

private:
    TTempBus fBus;
    std::unique_ptr<TVirtualHidDevice> fDevice;
    std::unique_ptr<THidUsb> fUsb;
    TEndPointPtr fInput;
    uint8_t fReply[64] = {};
};

} // namespace tandrel::usb::testing
