// The simulated station behind an emulated /dev/hidraw node (umockdev): output reports from the
// node's write handler go to the simulator's pump, its input reports come back into the node's packet
// pipe after the modelled delays, so the programs can be tested over the real hidraw backend.
#include <gtest/gtest.h>

#include <memory>

#include "device/VSM_ConfigCode.h"
#include "sim/SimPump.h"
#include "tests/sim/SimFrames.h"
#include "tests/usb/umockdev_bed.h"
#include "usb/USB.h"

namespace tandrel::sim::testing {
namespace {

TEST(SimBehindHidraw, AnswersWithItsLatencyAndUnsolicitedReportsInBetween) {
    testbed::UmockdevBed bed;
    ASSERT_TRUE(bed.Ok());
    TSimStationConfig config = FastStation({9});
    config.Latency = {1000, 2000};
    TSimStation station(config);
    testbed::EmulatedHidraw* node = bed.Add(testbed::HidrawDeviceSetup{});
    ASSERT_NE(node, nullptr);
    auto pump = std::make_unique<TSimPump>(
        station, [node](std::span<const uint8_t> r) { node->InjectInputReport(r); });
    node->SetModel([&](std::span<const uint8_t> report) {
        pump->Submit(report);
        return std::vector<testbed::Report>{}; // the pump sends the answers when they are due
    });

    usb::TUsbOptions options;
    options.UseHidraw = true;
    options.UseVirtualBus = false;
    {
        usb::THidUsb usb(options);
        usb.SetVendorID(0x16D0);
        usb.SetProductID(0x04D3);
        int index = 0;
        std::string path;
        ASSERT_TRUE(usb.GetDeviceList(index, path));
        EXPECT_EQ(path, node->DevNode());
        ASSERT_TRUE(usb.Open(path));

        device::TDevice device(&usb, nullptr);
        device.Update(true);
        EXPECT_EQ(device.Mode(), device::dmProgram);
        EXPECT_EQ(device.FirmwareVersion(), 140u);

        // A notification of the station's own arrives before the radio exchange's reports.
        Report notification(65, 0);
        notification[1] = 16;
        notification[2] = 0x84;
        pump->Post(notification);
        device::TFlashInfo info{};
        ASSERT_TRUE(device.TDLBL_GetInfo(9, info));
        EXPECT_EQ(info.TotalSize.Get(), 128u * 1024);
        EXPECT_EQ(info.Valid, 1);
        usb.Close();
    }
    pump->Stop();
    EXPECT_EQ(station.RadioExchangeCount(0xF0), 1u);
    EXPECT_GE(station.LatencyImposedMicros(), 1000u + 7000u);
    pump.reset();
}

} // namespace
} // namespace tandrel::sim::testing
