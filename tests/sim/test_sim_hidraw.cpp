// The simulated station behind an emulated /dev/hidraw node (umockdev): output reports from the
// node's write handler go to the simulator's pump, its input reports come back into the node's packet
// pipe after the modelled delays, so the programs can be tested over the real hidraw backend.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/VSM_ConfigCode.h"
#include "sim/SimPump.h"
#include "sim/SimUhidServer.h"
#include "tests/sim/SimFrames.h"
#include "tests/usb/umockdev_bed.h"
#include "tests/usb/umockdev_sim.h"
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

// The pattern of the KERNELS key in the station's udev rule.
std::string RuleKernelsPattern() {
    std::ifstream rules(TANDREL_UDEV_RULE);
    std::string line;
    while (std::getline(rules, line)) {
        const std::string key = "KERNELS==\"";
        const size_t at = line.find(key);
        if (line.rfind('#', 0) != 0 && at != std::string::npos) {
            const size_t end = line.find('"', at + key.size());
            return end == std::string::npos ? std::string()
                                            : line.substr(at + key.size(), end - at - key.size());
        }
    }
    return {};
}

// The name of the HID device above a hidraw node, as udev's KERNELS key sees it.
std::string HidParentName(const std::string& devNode) {
    const std::string node = devNode.substr(devNode.rfind('/') + 1);
    std::error_code ec;
    const auto path = std::filesystem::canonical("/sys/class/hidraw/" + node, ec);
    return ec ? std::string() : path.parent_path().parent_path().filename().string();
}

TEST(SimBehindHidraw, PresentedThroughUhidItIsFoundByItsHidParentAlone) {
    testbed::UmockdevBed bed;
    ASSERT_TRUE(bed.Ok());
    TSimStationConfig config = FastStation({9});
    TSimStation station(config);
    // What tandrel-sim --uhid announces: bus USB, no USB parent, the strings only as HID_NAME and HID_UNIQ.
    const TUhidDeviceConfig announced = StationUhidConfig(station, "tandrel-sim/vostrum");
    testbed::HidrawDeviceSetup uhid;
    uhid.UsbParent = false;
    uhid.Bus = announced.Bus;
    uhid.Product = announced.Name;
    uhid.SerialNumber = announced.Uniq;
    uhid.ReportDescriptor = announced.ReportDescriptor;
    testbed::SimulatedStationNode node(bed, station, uhid);
    ASSERT_TRUE(node.Ok());
    // A station on USB beside it, for the rule.
    testbed::EmulatedHidraw* usbStation = bed.Add(testbed::HidrawDeviceSetup{});
    ASSERT_NE(usbStation, nullptr);

    const std::string pattern = RuleKernelsPattern();
    ASSERT_FALSE(pattern.empty()) << "the rule matches by KERNELS";
    for (const std::string& devNode : {node.DevNode(), usbStation->DevNode()}) {
        const std::string parent = HidParentName(devNode);
        EXPECT_EQ(::fnmatch(pattern.c_str(), parent.c_str(), 0), 0) << devNode << ": " << parent;
    }

    usb::TUsbOptions options;
    options.UseHidraw = true;
    options.UseVirtualBus = false;
    usb::THidUsb usb(options);
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x04D3);
    ASSERT_TRUE(usb.OpenWithSerialNumber("100123"));
    EXPECT_EQ(usb.DeviceName(), node.DevNode());
    EXPECT_EQ(usb.ManufacturerStr(), "");
    EXPECT_EQ(usb.ProductStr(), "QRN Vostrum");
    EXPECT_EQ(usb.InputReportByteLength(), 65);
    EXPECT_EQ(usb.OutputReportByteLength(), 65);
    {
        device::TDevice device(&usb, nullptr);
        device.Update(false);
        EXPECT_EQ(device.Mode(), device::dmProgram);
        EXPECT_EQ(device.Description(), "Vostrum");
    }
    usb.Close();
}

} // namespace
} // namespace tandrel::sim::testing
