// THidUsb's hot-plug notifications: removal and arrival of the open device and of others on a private
// virtual bus, handled on the owner's thread; removal names compared as Windows writes them (a
// scripted backend's monitor); a throwing handler.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/usb/TransportFakes.h"
#include "tests/usb/TransportFixture.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {
namespace {

using testing::PumpUntil;
using testing::TransportTest;
using testing::TScriptedBackend;

// Hot-plug: the owner's thread handles the notifications.
class HotPlugTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        usb->SetOnArrival([&](TUSB&) { events.push_back("arrival"); });
        usb->SetOnRemoval(
            [&](TUSB& s) { events.push_back("removal connected=" + std::to_string(s.Connected())); });
        usb->SetOnDisconnected([&](TUSB& s) {
            events.push_back("disconnected endpoints=" + std::to_string(s.EndPointList().Count()));
        });
    }
    void TearDown() override { usb.reset(); } // before the events its handlers write to
    // Handles notifications until nothing more comes for a moment.
    void Settle() {
        while (usb->WaitForNotifications(100)) {
        }
    }
    std::vector<std::string> events;
};

TEST_F(HotPlugTest, RemovalOfTheOpenDeviceClosesFirstThenReportsRemovalOnce) {
    device->Unplug();
    ASSERT_TRUE(PumpUntil(*usb, [&] { return !events.empty() && events.back().rfind("removal", 0) == 0; }));
    Settle();
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected endpoints=0", "removal connected=0"}));
    EXPECT_FALSE(usb->Connected());
    EXPECT_EQ(usb->EndPointList().Count(), 0);
}

TEST_F(HotPlugTest, EndOfFileAloneIsTheRemovalOfTheOpenDevice) {
    device->DisconnectHost(); // the socket file stays; the connection ends
    ASSERT_TRUE(PumpUntil(*usb, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected endpoints=0", "removal connected=0"}));
    // The socket file going later is the same removal: not reported twice.
    device->Unplug();
    Settle();
    EXPECT_EQ(events.size(), 2u);
    // A new device of that name is an arrival and can be opened again.
    auto again = TVirtualHidDevice::Create(bus.Config());
    ASSERT_TRUE(again);
    ASSERT_TRUE(PumpUntil(*usb, [&] { return events.size() == 3; }));
    EXPECT_EQ(events.back(), "arrival");
    EXPECT_TRUE(usb->Open(again->Path()));
}

TEST_F(HotPlugTest, ArrivalAndRemovalOfAnotherDeviceLeaveTheComponentConnected) {
    auto foreign = TVirtualHidDevice::Create(bus.Config("foreign", "9", 0x1111, 0x2222));
    ASSERT_TRUE(foreign);
    ASSERT_TRUE(PumpUntil(*usb, [&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "arrival") << "any device's arrival fires it, whatever its identifiers";
    foreign->Unplug();
    ASSERT_TRUE(PumpUntil(*usb, [&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], "removal connected=1");
    EXPECT_TRUE(usb->Connected());
    EXPECT_EQ(usb->DeviceName(), device->Path());
    // Still working.
    uint8_t b = 7;
    ASSERT_TRUE(usb->Write(1, &b, 1, true));
    std::vector<uint8_t> got;
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got[1], 7);
}

TEST_F(HotPlugTest, HandlerExceptionsAreReportedAndLaterNotificationsStillHandled) {
    std::vector<std::string> caught;
    usb->SetOnHandlerException([&](const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            caught.push_back(ex.what());
        }
    });
    usb->SetOnArrival([&](TUSB&) { throw std::runtime_error("arrival handler"); });
    auto first = TVirtualHidDevice::Create(bus.Config("first"));
    ASSERT_TRUE(PumpUntil(*usb, [&] { return caught.size() == 1; }));
    device->Unplug();
    ASSERT_TRUE(PumpUntil(*usb, [&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected endpoints=0", "removal connected=0"}));
    EXPECT_EQ(caught, std::vector<std::string>{"arrival handler"});
}

TEST(TransportNotifications, RemovalNamesAreComparedWithoutRegardToLetterCase) {
    auto backend = std::make_shared<TScriptedBackend>();
    TUsbOptions o;
    o.UseHidraw = false;
    o.UseVirtualBus = false;
    o.ExtraBackends.push_back({backend, false});
    THidUsb usb(o);
    ASSERT_NE(backend->Monitor, nullptr);
    std::vector<std::string> events;
    usb.SetOnRemoval(
        [&](TUSB& s) { events.push_back("removal connected=" + std::to_string(s.Connected())); });
    usb.SetOnDisconnected([&](TUSB&) { events.push_back("disconnected"); });
    ASSERT_TRUE(usb.Open("/scripted/0"));

    backend->Monitor->Push(HidChange::Kind::Removal, "/scripted/1");
    ASSERT_TRUE(PumpUntil(usb, [&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], "removal connected=1");
    backend->Monitor->Push(HidChange::Kind::Removal, "/SCRIPTED/0");
    ASSERT_TRUE(PumpUntil(usb, [&] { return events.size() == 3; }));
    EXPECT_EQ(events[1], "disconnected");
    EXPECT_EQ(events[2], "removal connected=0");
    EXPECT_EQ(usb.EndPointList().Count(), 0);
    // Nothing is pending any more: the descriptor is quiet.
    EXPECT_FALSE(usb.WaitForNotifications(0));
    usb.SetOnDisconnected({});
    usb.SetOnRemoval({});
}

TEST(TransportNotifications, RemovalSeenFirstAsTheConnectionsEndIsReportedOnceWhateverTheLetterCase) {
    auto backend = std::make_shared<TScriptedBackend>();
    TUsbOptions o;
    o.UseHidraw = false;
    o.UseVirtualBus = false;
    o.ExtraBackends.push_back({backend, false});
    THidUsb usb(o);
    int removals = 0;
    int disconnects = 0;
    usb.SetOnRemoval([&](TUSB&) { ++removals; });
    usb.SetOnDisconnected([&](TUSB&) { ++disconnects; });
    ASSERT_TRUE(usb.Open("/scripted/0"));
    backend->Last->Vanish();
    ASSERT_TRUE(PumpUntil(usb, [&] { return removals == 1; }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(usb.Connected());
    // The monitor's record of the same removal comes later, in other letter case (as on Windows).
    backend->Monitor->Push(HidChange::Kind::Removal, "/SCRIPTED/0");
    EXPECT_FALSE(PumpUntil(
        usb, [&] { return removals > 1; }, 300));
    EXPECT_EQ(removals, 1);
    // Another device's removal still counts.
    backend->Monitor->Push(HidChange::Kind::Removal, "/scripted/1");
    EXPECT_TRUE(PumpUntil(usb, [&] { return removals == 2; }));
    usb.SetOnRemoval({});
    usb.SetOnDisconnected({});
}

} // namespace
} // namespace tandrel::usb
