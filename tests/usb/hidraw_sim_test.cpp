// The simulated station behind an emulated /dev/hidraw0, reached by the device layer through
// THidUsb and the real hidraw backend: the path a real station takes.
#include "device/VSM_ConfigCode.h"
#include "sim/SimStation.h"
#include "tests/usb/umockdev_sim.h"
#include "usb/USB.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::testbed {
namespace {

class SimulatedStationOverHidraw : public testing::Test {
protected:
    SimulatedStationOverHidraw() {
        fConfig.Latency = sim::TSimLatency::Zero();
        sim::TSimHandheldConfig handheld;
        handheld.NetworkAddress = 10;
        fConfig.Handhelds.push_back(handheld);
    }
    ~SimulatedStationOverHidraw() override {
        // The transport before the node, the node before the station and the bed.
        fDevice.reset();
        fUsb.reset();
        fNode.reset();
    }

    void Start() {
        ASSERT_TRUE(fBed.Ok());
        fStation = std::make_unique<sim::TSimStation>(fConfig);
        fNode = std::make_unique<SimulatedStationNode>(fBed, *fStation);
        ASSERT_TRUE(fNode->Ok());
        usb::TUsbOptions options;
        options.UseVirtualBus = false;
        fUsb = std::make_unique<usb::THidUsb>(options);
        fUsb->SetVendorID(0x16D0);
        fUsb->SetProductID(0x04D3);
        int index = 0;
        std::string path;
        ASSERT_TRUE(fUsb->GetDeviceList(index, path));
        ASSERT_EQ(path, "/dev/hidraw0");
        ASSERT_TRUE(fUsb->Open(path));
        fDevice = std::make_unique<device::TDevice>(fUsb.get(), nullptr);
        fDevice->Update(false);
    }

    sim::TSimStationConfig fConfig;
    UmockdevBed fBed;
    std::unique_ptr<sim::TSimStation> fStation;
    std::unique_ptr<SimulatedStationNode> fNode;
    std::unique_ptr<usb::THidUsb> fUsb;
    std::unique_ptr<device::TDevice> fDevice;
};

TEST_F(SimulatedStationOverHidraw, AnswersIdentityAndNetworkQueries) {
    fConfig.FirmwareVersion = 141;
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(fDevice->Mode(), device::dmProgram);
    EXPECT_EQ(fDevice->FirmwareVersion(), 141u);
    device::TNetworkChildren children{};
    ASSERT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    ASSERT_EQ(children.Count, 1);
    EXPECT_EQ(static_cast<uint16_t>(children.NetworkAddress[0]), 10);
    EXPECT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    // The write goes out without a reply; the read behind it has passed it on the wire.
    uint32_t flags = 0;
    ASSERT_TRUE(fDevice->VSM_GetAutoInformFlags(flags));
    EXPECT_EQ(flags, 512u);
    EXPECT_EQ(fNode->Pump().WithStation([](sim::TSimStation& s) { return s.AutoInformFlags(); }), 512u);
}

TEST_F(SimulatedStationOverHidraw, AVanishingStationUnplugsTheNode) {
    fConfig.Faults.VanishAfterExchanges = 3;
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::string> events;
    fUsb->SetOnDisconnected([&](usb::TUSB&) { events.push_back("disconnected"); });
    fUsb->SetOnRemoval([&](usb::TUSB&) { events.push_back("removal"); });
    fDevice->SetReceiveTimeOutCap(100); // the queries after the vanishing wait in vain
    uint32_t flags = 0;
    for (int i = 0; i < 5; ++i) {
        fDevice->VSM_GetAutoInformFlags(flags);
    }
    // In the emulated machine the gadget's unplug and udev's removal can take several seconds when
    // the host is busy; the wait ends as soon as both have come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (events.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        fUsb->WaitForNotifications(50);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected", "removal"}));
    EXPECT_FALSE(fUsb->Connected());
    EXPECT_FALSE(fNode->Device()->Plugged());
}

} // namespace
} // namespace tandrel::testbed
