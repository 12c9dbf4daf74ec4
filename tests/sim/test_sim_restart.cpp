// The station that drops off the bus when it restarts: a reset or a start from the bootloader takes the
// device off a temporary virtual bus after its answer, and it comes back under the same name and serial
// number in its new mode, with its memory and settings. Seen from the host through THidUsb and TDevice.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "sim/SimBusServer.h"
#include "tests/sim/SimFrames.h"
#include "tests/support/PrivateBus.h"
#include "usb/USB.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::sim::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using device::dmBootLoader;
using device::dmProgram;

constexpr auto kRestartDelay = 150ms;

class StationRestart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fDir.empty());
        fConfig.Latency = TSimLatency::Zero();
    }
    void TearDown() override {
        fDevice.reset();
        fUsb.reset();
        fServer.reset();
        fStation.reset();
    }

    void Plug(bool reenumerate = true) {
        fStation = std::make_unique<TSimStation>(fConfig);
        TSimBusServer::TOptions options;
        options.Directory = fDir;
        options.Reenumerate = reenumerate;
        options.RestartDelay = fRestartDelay;
        fServer = TSimBusServer::Create(*fStation, options);
        ASSERT_NE(fServer, nullptr);
        fUsb = tandrel::testing::StationTransport(fDir);
        fUsb->SetOnRemoval([this](usb::TUSB&) { fEvents.push_back("removal"); });
        fUsb->SetOnArrival([this](usb::TUSB&) { fEvents.push_back("arrival"); });
        Reopen();
    }

    // Opens the station anew (the path stays the same) and reads its identity and map.
    void Reopen() {
        fDevice.reset();
        ASSERT_TRUE(fUsb->Open(fServer->Path()));
        fDevice = std::make_unique<device::TDevice>(fUsb.get(), nullptr);
        fDevice->Update(false);
    }

    // Handles notifications until the events hold `what` after what was there, or 3 s pass.
    bool WaitForEvents(const std::vector<std::string>& what) {
        const size_t from = fEvents.size();
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            if (fEvents.size() >= from + what.size()) {
                break;
            }
            fUsb->WaitForNotifications(50);
        }
        return std::vector<std::string>(fEvents.begin() + static_cast<ptrdiff_t>(from), fEvents.end()) ==
               what;
    }

    // Handles notifications for the time given; true when no event came meanwhile.
    bool QuietFor(std::chrono::milliseconds time) {
        const size_t before = fEvents.size();
        const auto deadline = Clock::now() + time;
        while (Clock::now() < deadline) {
            fUsb->WaitForNotifications(20);
        }
        return fEvents.size() == before;
    }

    TSimStationConfig fConfig;
    std::chrono::milliseconds fRestartDelay = kRestartDelay;
    tandrel::testing::TPrivateBus fBus;
    const std::string& fDir = fBus.Path();
    std::unique_ptr<TSimStation> fStation;
    std::unique_ptr<TSimBusServer> fServer;
    std::unique_ptr<usb::THidUsb> fUsb;
    std::unique_ptr<device::TDevice> fDevice;
    std::vector<std::string> fEvents;
};

// An image for the whole station with data at the start of the first two flash sectors.
std::vector<uint8_t> Image(const device::TDevice& d) {
    std::vector<uint8_t> image(d.GetTotalSize(), 0xFF);
    for (size_t i = 0; i < 300; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 1);
        image[0x2000 + i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    return image;
}

TEST_F(StationRestart, ResetAndStartLeaveTheBusAndComeBackInTheNewModeWithMemoryAndSettings) {
    Plug();
    ASSERT_EQ(fDevice->Mode(), dmProgram);
    const std::string serial = fUsb->SerialNumberStr();
    EXPECT_EQ(serial, "100123");
    device::TEEPromSettings settings{};
    ASSERT_TRUE(fDevice->VSM_ReadSettings(settings));
    settings.ChannelCount = 3;
    ASSERT_TRUE(fDevice->VSM_WriteSettings(settings));

    // Reset with the clear marker: the answer arrives, then the device goes.
    std::string error;
    ASSERT_TRUE(fDevice->Reset(true, error)) << error;
    const auto resetAt = Clock::now();
    ASSERT_TRUE(WaitForEvents({"removal"}));
    EXPECT_FALSE(fUsb->Connected());
    EXPECT_EQ(fUsb->EndPointList().Count(), 0);
    // A host that tries during the delay finds nothing, and fails cleanly.
    EXPECT_FALSE(std::filesystem::exists(fServer->Path()));
    EXPECT_FALSE(fUsb->Open(fServer->Path()));
    EXPECT_FALSE(fUsb->OpenWithSerialNumber(serial));
    EXPECT_FALSE(fUsb->Connected());
    ASSERT_TRUE(WaitForEvents({"arrival"}));
    EXPECT_GE(Clock::now() - resetAt, kRestartDelay - 20ms) << "the station stays away for its delay";
    Reopen();
    EXPECT_EQ(fUsb->SerialNumberStr(), serial);
    EXPECT_EQ(fDevice->Mode(), dmBootLoader);
    EXPECT_FALSE(fDevice->FirmwareValid());
    ASSERT_EQ(fDevice->Count(), 8u);

    // Programmed in the bootloader, then started: back in program mode with the settings kept.
    const std::vector<uint8_t> image = Image(*fDevice);
    ASSERT_TRUE(fDevice->DownloadEx(image, error)) << error;
    ASSERT_TRUE(fDevice->Start(error)) << error;
    ASSERT_TRUE(WaitForEvents({"removal", "arrival"}));
    Reopen();
    EXPECT_EQ(fDevice->Mode(), dmProgram);
    EXPECT_TRUE(fDevice->FirmwareValid());
    device::TEEPromSettings back{};
    ASSERT_TRUE(fDevice->VSM_ReadSettings(back));
    EXPECT_EQ(back.ChannelCount, 3);

    // A plain reset keeps the valid firmware; one with the marker brings the bootloader, and the flash
    // still holds the image.
    ASSERT_TRUE(fDevice->Reset(false, error)) << error;
    ASSERT_TRUE(WaitForEvents({"removal", "arrival"}));
    Reopen();
    EXPECT_EQ(fDevice->Mode(), dmProgram);
    ASSERT_TRUE(fDevice->Reset(true, error)) << error;
    ASSERT_TRUE(WaitForEvents({"removal", "arrival"}));
    Reopen();
    ASSERT_EQ(fDevice->Mode(), dmBootLoader);
    EXPECT_TRUE(fDevice->VerifyEx(image, error)) << error;
    EXPECT_EQ(fServer->Pump().WithStation([](TSimStation& s) { return s.Reenumerations(); }), 4u);
}

TEST_F(StationRestart, StartWithoutValidFirmwareStaysOnTheBus) {
    fConfig.Mode = dmBootLoader;
    fConfig.FirmwareValid = false;
    Plug();
    std::string error;
    EXPECT_FALSE(fDevice->Start(error));
    EXPECT_EQ(error, "Die Applikation ist nicht gültig!");
    EXPECT_TRUE(QuietFor(kRestartDelay * 2));
    EXPECT_TRUE(fUsb->Connected());
    fDevice->Update(false);
    EXPECT_EQ(fDevice->Mode(), dmBootLoader);
}

TEST_F(StationRestart, OffTheBusTheStationTakesNothingUntilItIsBack) {
    Plug();
    // Straight after the reset's answer, before the host has seen the removal: a request written now is
    // not answered, as the real station is already busy restarting.
    const uint8_t reset[3] = {0x03, 0x02, 0x00}; // length, header, no clear marker
    const uint8_t info[2] = {0x02, 0x01};
    uint8_t reply[64] = {};
    uint16_t n = 0;
    ASSERT_TRUE(fUsb->WriteAndRead(1, reset, sizeof reset, 1, reply, sizeof reply, n, 1000));
    EXPECT_EQ(reply[1], 0x02);
    EXPECT_EQ(reply[2], 1) << "status of the reset";
    n = 0;
    EXPECT_FALSE(fUsb->WriteAndRead(1, info, sizeof info, 1, reply, sizeof reply, n, 50));
    ASSERT_TRUE(WaitForEvents({"removal", "arrival"}));
    ASSERT_TRUE(fServer->Pump().WaitIdle(1s));
    EXPECT_TRUE(fServer->Present());
    EXPECT_EQ(fServer->Pump().WithStation([](TSimStation& s) { return s.ExchangeCount(0x01); }), 1u)
        << "only the device info of the first Update reached the station";
}

TEST_F(StationRestart, InPlaceWhenReenumerationIsOff) {
    Plug(false);
    std::string error;
    ASSERT_TRUE(fDevice->Reset(true, error)) << error;
    EXPECT_TRUE(QuietFor(kRestartDelay * 2));
    EXPECT_TRUE(fUsb->Connected());
    fDevice->Update(false);
    EXPECT_EQ(fDevice->Mode(), dmBootLoader);
    EXPECT_EQ(fServer->ConnectionCount(), 1u);
}

TEST_F(StationRestart, StoppingDuringTheDelayEndsAtOnce) {
    fRestartDelay = 10s;
    Plug();
    std::string error;
    ASSERT_TRUE(fDevice->Reset(false, error)) << error;
    ASSERT_TRUE(WaitForEvents({"removal"}));
    const auto start = Clock::now();
    fServer.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    // The device has left the bus: nothing is listed any more.
    EXPECT_TRUE(usb::CreateVirtualBusBackend(fDir)->Enumerate().empty());
}

} // namespace
} // namespace tandrel::sim::testing
