// THidUsb over the hidraw backend against an emulated station node (umockdev test bed): the path a
// real station takes, from enumeration to the removal of the open device.
#include "tests/usb/umockdev_bed.h"
#include "usb/USB.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tandrel::usb {
namespace {

using testbed::HidrawDeviceSetup;
using testbed::Report;
using testbed::UmockdevBed;

// The station's side of one exchange: the reply carries the request's first data byte + 0x80
// and the request's length as the device saw it.
std::vector<Report> Answer(std::span<const uint8_t> out) {
    Report in(65, 0);
    in[1] = static_cast<uint8_t>(out.size() > 1 ? out[1] + 0x80 : 0);
    in[2] = static_cast<uint8_t>(out.size());
    return {in};
}

class HidrawTransport : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fBed.Ok());
        TUsbOptions options;
        options.UseHidraw = true;
        options.UseVirtualBus = false; // only the emulated nodes, never the user's bus
        fUsb = std::make_unique<THidUsb>(options);
        fUsb->SetVendorID(0x16D0);
        fUsb->SetProductID(0x04D3);
        fUsb->SetOnArrival([this](TUSB&) { fEvents.push_back("arrival"); });
        fUsb->SetOnRemoval([this](TUSB&) { fEvents.push_back("removal"); });
        fUsb->SetOnConnected([this](TUSB&) { fEvents.push_back("connected"); });
        fUsb->SetOnDisconnected([this](TUSB& usb) {
            fEvents.push_back(usb.Connected() ? "disconnected-while-connected" : "disconnected");
        });
    }
    void TearDown() override { fUsb.reset(); } // before the bed

    // Handles notifications until `count` events have come or the time is up.
    void PumpUntil(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (fEvents.size() < count && std::chrono::steady_clock::now() < deadline) {
            fUsb->WaitForNotifications(50);
        }
    }

    UmockdevBed fBed;
    std::unique_ptr<THidUsb> fUsb;
    std::vector<std::string> fEvents;
};

TEST_F(HidrawTransport, FindsOpensAndExchangesReportsWithTheStation) {
    HidrawDeviceSetup keyboard;
    keyboard.VendorID = 0x046D;
    keyboard.ProductID = 0xC52B;
    ASSERT_NE(fBed.Add(keyboard), nullptr); // /dev/hidraw0, not a station
    HidrawDeviceSetup station;
    station.SerialNumber = "VS-7";
    testbed::EmulatedHidraw* device = fBed.Add(station, Answer);
    ASSERT_NE(device, nullptr);

    int index = 0;
    std::string path;
    ASSERT_TRUE(fUsb->GetDeviceList(index, path));
    EXPECT_EQ(path, "/dev/hidraw1");
    ++index;
    std::string next;
    EXPECT_FALSE(fUsb->GetDeviceList(index, next));

    ASSERT_TRUE(fUsb->Open(path));
    EXPECT_EQ(fUsb->DeviceName(), "/dev/hidraw1");
    EXPECT_EQ(fUsb->InputReportByteLength(), 65);
    EXPECT_EQ(fUsb->OutputReportByteLength(), 65);
    if (UmockdevBed::Traits().UsbParent) {
        EXPECT_EQ(fUsb->ManufacturerStr(), "Vostrum");
    }
    EXPECT_EQ(fUsb->ProductStr(), "Vostrum Zentrale");
    EXPECT_EQ(fUsb->SerialNumberStr(), "VS-7");

    const uint8_t request[3] = {0x05, 0x21, 0x42};
    ASSERT_TRUE(fUsb->Write(1, request, sizeof request, true));
    uint8_t reply[64] = {};
    uint16_t size = 0;
    ASSERT_TRUE(fUsb->Read(1, reply, sizeof reply, size, 2000));
    EXPECT_EQ(size, 64);
    EXPECT_EQ(reply[0], 0x85); // request byte 0 + 0x80: the report-ID byte was dropped
    EXPECT_EQ(reply[1], 65);   // the device got a whole report: ID byte and 64 data bytes
    const auto written = device->OutputReports();
    ASSERT_EQ(written.size(), 1u);
    Report expected(65, 0);
    std::copy(std::begin(request), std::end(request), expected.begin() + 1);
    EXPECT_EQ(written[0], expected);

    // The same with the reply kept for the reader.
    const uint8_t second[1] = {0x10};
    ASSERT_TRUE(fUsb->WriteAndRead(1, second, 1, 1, reply, sizeof reply, size, 2000));
    EXPECT_EQ(reply[0], 0x90);
}

TEST_F(HidrawTransport, UnplugOfTheOpenStationClosesItAndFiresRemoval) {
    testbed::EmulatedHidraw* device = fBed.Add({}, Answer);
    ASSERT_NE(device, nullptr);
    PumpUntil(1); // the arrival of the station
    fEvents.clear();
    ASSERT_TRUE(fUsb->Open("/dev/hidraw0"));
    ASSERT_EQ(fEvents, std::vector<std::string>{"connected"});
    fEvents.clear();

    device->Unplug();
    PumpUntil(2);
    EXPECT_EQ(fEvents, (std::vector<std::string>{"disconnected", "removal"}));
    EXPECT_FALSE(fUsb->Connected());
    uint8_t buffer[64];
    uint16_t size = 0;
    EXPECT_FALSE(fUsb->Read(1, buffer, sizeof buffer, size, 0));
    int index = 0;
    std::string path;
    EXPECT_FALSE(fUsb->GetDeviceList(index, path));
}

TEST_F(HidrawTransport, ArrivalOfAStationFiresOnArrival) {
    PumpUntil(1, std::chrono::milliseconds(200)); // nothing there: only waits out the time
    EXPECT_TRUE(fEvents.empty());
    ASSERT_NE(fBed.Add({}, Answer), nullptr);
    PumpUntil(1);
    EXPECT_EQ(fEvents, std::vector<std::string>{"arrival"});
    EXPECT_TRUE(fUsb->Open("/dev/hidraw0"));
}

} // namespace
} // namespace tandrel::usb
