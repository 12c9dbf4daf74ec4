// One full update of an erased handheld over the Linux hidraw backend: the simulated station sits
// behind an emulated /dev/hidraw node (umockdev), the path a real station takes through the kernel.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "tests/usb/umockdev_bed.h"

namespace tandrel::update {
namespace {

TEST(UpdateOverHidraw, ErasedHandheldEndsOnTheSuccessPage) {
    testbed::UmockdevBed bed;
    ASSERT_TRUE(bed.Ok());

    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.AutoInformFlags = 0x21;
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = 9;
    config.Handhelds = {handheld};
    std::mutex mutex;
    sim::TSimStation station(config);
    testbed::HidrawDeviceSetup setup; // vendor 0x16D0, product 0x04D3, 64-byte reports
    auto* node = bed.Add(setup, [&](std::span<const uint8_t> report) {
        std::lock_guard lock(mutex);
        return station.HandleOutputReport(report);
    });
    ASSERT_NE(node, nullptr);

    usb::TUsbOptions options;
    options.UseHidraw = true;
    options.UseVirtualBus = false;
    {
        testing::THostSide host(options);
        ASSERT_TRUE(host.Connect());
        EXPECT_EQ(host.Usb().DeviceName(), node->DevNode());

        testing::TRecordingView view;
        testing::TRecordingSleep sleep;
        TUpdateContainers containers;
        ASSERT_TRUE(testing::RunUpdate(host, view, 9, {}, containers, sleep.Function()));
        EXPECT_EQ(view.Last(), "success");
        // One answered request behind the run's last command (restoring the flags, no reply).
        uint32_t flags = 0;
        EXPECT_TRUE(host.Device().VSM_GetAutoInformFlags(flags));
        EXPECT_EQ(flags, 0x21u);
    }

    std::lock_guard lock(mutex);
    const auto& img = testing::ProductImages();
    const sim::TSimHandheld& h = *station.Handheld(9);
    EXPECT_TRUE(h.FlashEquals(16, std::span(img.Firmware).subspan(16)));
    EXPECT_TRUE(h.FlashEquals(0x10000 + 8, std::span(img.Resources).subspan(8)));
    EXPECT_EQ(h.FirmwareControlBlock()[1], 'Q');
    EXPECT_EQ(h.ResourceControlBlock()[0], 'T');
    EXPECT_EQ(h.ResetCount(), 1u);
}

} // namespace
} // namespace tandrel::update
