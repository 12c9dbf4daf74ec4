// THidUsb finding and opening devices: the identifiers and the path rule, the listing over several
// backends, open by serial number, what a failed open leaves and why it failed, the device strings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/usb/TransportFakes.h"
#include "tests/usb/TransportTestSupport.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {
namespace {

using testing::TFakeIdBackend;
using testing::TRefusingBackend;
using testing::TTempBus;
using testing::WaitUntil;

TEST(TransportOpen, FailedOpenFiresNothingAndLeavesNothingOpen) {
    TTempBus bus;
    auto usb = bus.MakeUsb();
    std::vector<std::string> events;
    usb->SetOnConnected([&](TUSB&) { events.push_back("connected"); });
    usb->SetOnDisconnected([&](TUSB&) { events.push_back("disconnected"); });

    auto busy = TVirtualHidDevice::Create(bus.Config("busy"));
    auto broken = [&] {
        auto c = bus.Config("broken");
        // Replaces the device's regular hello with five bytes that the host side rejects, so the
        // socket exists and accepts but the opening still fails.
        c.RawHello = std::vector<uint8_t>{'V', 'H', 'I', 'D', 9};
        return TVirtualHidDevice::Create(c);
    }();
    ASSERT_TRUE(busy && broken);
    // A second backend on the same bus directory plays another host. Its connection, kept in
    // holder, occupies the device for the whole test.
    auto firstHost = vhid::CreateBackend({bus.Dir(), 1000});
    auto holder = firstHost->Open(busy->Path());
    ASSERT_TRUE(holder);
    // Without this wait the attempt on busy could run before the device has registered its first
    // host.
    ASSERT_TRUE(WaitUntil([&] { return busy->HostConnected(); }));

    const std::string paths[] = {
        bus.Dir() + "/hid#vid_16d0&pid_04d3#absent.sock", // no such device
        broken->Path(),                                   // bad hello
        busy->Path(),                                     // another host has it
        "/nowhere/at/all",                                // no backend
        "",
    };
    // All five attempts use the same component, so a failure that left something behind would also
    // show in the attempts after it.
    for (auto& p : paths) {
        EXPECT_FALSE(usb->Open(p)) << p;
        EXPECT_FALSE(usb->Connected()) << p;
        EXPECT_EQ(usb->DeviceName(), "") << p;
        EXPECT_EQ(usb->EndPointList().Count(), 0) << p;
    }
    EXPECT_TRUE(events.empty());
}

TEST(TransportIdentity, VidPidTextAndThePathRule) {
    TTempBus bus;
    auto usb = bus.MakeUsb();
    EXPECT_EQ(usb->VIDPID(), "vid_16d0&pid_04d3");
    // The path must contain the VID/PID text in lower case and directly followed by a #. In the
    // interface case an & comes after the product number instead, so it does not match.
    struct Case {
        const char* path;
        bool match;
    } cases[] = {
        {"/x/hid#vid_16d0&pid_04d3#vostrum.sock", true},
        {"\\\\?\\hid#vid_16d0&pid_04d3#7&1b2c&0&0000#{4d1e55b2}", true},
        {"\\\\?\\hid#vid_16d0&pid_04d3&mi_00#7&1b2c#{4d1e55b2}", false}, // interface suffix
        {"\\\\?\\HID#VID_16D0&PID_04D3#7&1b2c#{4d1e55b2}", false},       // upper case
        {"/x/hid#vid_16d0&pid_04d4#a.sock", false},
        {"/dev/hidraw0", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(usb->MatchVIDPID(c.path), c.match) << c.path;
    }
    usb->SetVendorID(10);
    // rfind with position 0 can match only at the start, so this is a prefix test. The number is
    // padded to four lower-case hex digits: 10 becomes 000a.
    EXPECT_EQ(usb->VIDPID().rfind("vid_000a", 0), 0u);
    usb->SetProductID(0xABCD);
    EXPECT_EQ(usb->VIDPID(), "vid_000a&pid_abcd");
}

TEST(TransportEnumeration, GetDeviceListWalksMatchingDevicesByMemberIndex) {
    TTempBus bus;
    auto a = TVirtualHidDevice::Create(bus.Config("a"));
    auto b = TVirtualHidDevice::Create(bus.Config("b", "2", 0x16D0, 0x04D2)); // another product, listed first
    auto c = TVirtualHidDevice::Create(bus.Config("c"));
    ASSERT_TRUE(a && b && c);
    auto usb = bus.MakeUsb();
    // The index goes both ways: the search starts at it, and on success it is set to the place
    // where the match was found. The caller must add 1 before the next call or it gets the same
    // device again.
    int index = 0;
    std::string name;
    ASSERT_TRUE(usb->GetDeviceList(index, name));
    EXPECT_EQ(index, 1) << "the other product at member index 0 is skipped";
    EXPECT_EQ(name, a->Path());
    ++index;
    ASSERT_TRUE(usb->GetDeviceList(index, name));
    // Members are b at 0, a at 1 and c at 2. The index counts all of them, not just the matching
    // ones.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(name, c->Path());
    ++index;
    EXPECT_FALSE(usb->GetDeviceList(index, name));
    index = 100;
    // Shows that a failed search leaves the caller's name as it was.
    name = "kept";
    EXPECT_FALSE(usb->GetDeviceList(index, name));
    EXPECT_EQ(name, "kept");
    index = -1;
    EXPECT_FALSE(usb->GetDeviceList(index, name));

    // The wizard's count: every matching device opens, the second Open on the connected component too.
    int found = 0;
    for (index = 0; usb->GetDeviceList(index, name); ++index) {
        // The first Open connects to a. The second is asked for c, finds the component connected
        // and returns true without switching, so the count is 2 while DeviceName stays a.
        if (usb->Open(name)) {
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    EXPECT_EQ(usb->DeviceName(), a->Path());
}

// The reason an open failed reaches the caller as the backend gave it, with the kind of backend that
// tried, and a later open that succeeds clears it; a path no backend owns is not found.
TEST(TransportOpen, TheReasonOfAFailedOpenReachesTheCaller) {
    for (HidOpenError reason : {HidOpenError::AccessDenied, HidOpenError::Busy, HidOpenError::NotFound,
                                HidOpenError::Refused, HidOpenError::Failed}) {
        TTempBus bus;
        auto v = TVirtualHidDevice::Create(bus.Config("v"));
        ASSERT_TRUE(v);
        TUsbOptions o;
        o.UseHidraw = false;
        o.UseVirtualBus = false;
        // No kind is given for this backend, and its failures are reported as Platform. The bus
        // backend below names its kind explicitly.
        o.ExtraBackends.push_back({std::make_shared<TRefusingBackend>(reason), false});
        o.ExtraBackends.push_back({std::shared_ptr<IHidBackend>(vhid::CreateBackend({bus.Dir(), 1000})), true,
                                   HidBackendKind::VirtualBus});
        THidUsb usb(o);
        HidOpenError error = HidOpenError::None;
        EXPECT_FALSE(usb.Open("/refusing/0", error));
        EXPECT_EQ(error, reason);
        EXPECT_EQ(usb.LastOpenError(), reason);
        EXPECT_EQ(usb.LastOpenFailure().Backend, HidBackendKind::Platform);
        EXPECT_FALSE(usb.Connected());
        // Neither backend claims this path, so NotFound comes from the component itself and
        // replaces the reason left by the attempt before.
        EXPECT_FALSE(usb.Open("/nobody/owns/this", error));
        EXPECT_EQ(error, HidOpenError::NotFound);
        ASSERT_TRUE(usb.Open(v->Path(), error));
        EXPECT_EQ(error, HidOpenError::None);
        EXPECT_EQ(usb.LastOpenError(), HidOpenError::None);
        EXPECT_EQ(usb.BackendKindFor(v->Path()), HidBackendKind::VirtualBus);
        // The bus's device takes one connection: a second component is refused by the bus's backend.
        THidUsb second(o);
        // This overload of Open fills in the reason together with the kind of backend. That tells
        // a busy virtual device from a refusal by the platform.
        HidOpenFailure failure;
        EXPECT_FALSE(second.Open(v->Path(), failure));
        EXPECT_EQ(failure.Reason, HidOpenError::Busy);
        EXPECT_EQ(failure.Backend, HidBackendKind::VirtualBus);
    }
}

TEST(TransportEnumeration, BackendsWithoutIdsInThePathMatchByVendorAndProductAndComeFirst) {
    TTempBus bus;
    auto v = TVirtualHidDevice::Create(bus.Config("v"));
    ASSERT_TRUE(v);
    TUsbOptions o;
    o.UseHidraw = false;
    o.UseVirtualBus = false;
    // The false says that this backend's paths do not contain the identifiers, so its devices are
    // matched by their vendor and product numbers and not by the path rule.
    o.ExtraBackends.push_back({std::make_shared<TFakeIdBackend>(), false});
    auto virt = vhid::CreateBackend({bus.Dir(), 1000});
    o.ExtraBackends.push_back({std::shared_ptr<IHidBackend>(std::move(virt)), true});
    THidUsb usb(o);
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x04D3);
    std::vector<std::pair<int, std::string>> found;
    std::string name;
    for (int index = 0; usb.GetDeviceList(index, name); ++index) {
        found.emplace_back(index, name);
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], std::make_pair(0, std::string("/fake/0")));
    // Indexes run on across the backends in the order they were added. The bus has a single device
    // and it sits at 2, so the first backend takes up 0 and 1, and its entry at 1 does not match.
    EXPECT_EQ(found[1], std::make_pair(2, v->Path()));
}

TEST(TransportOpen, OpenWithSerialNumberPicksTheDeviceAndClosesTheOthers) {
    TTempBus bus;
    auto a = TVirtualHidDevice::Create(bus.Config("a", "SN-A"));
    auto b = TVirtualHidDevice::Create(bus.Config("b", "SN-B"));
    ASSERT_TRUE(a && b);
    auto usb = bus.MakeUsb();
    // The serial number is known only after opening, so the search opens a, finds SN-A, closes it
    // and goes on to b.
    ASSERT_TRUE(usb->OpenWithSerialNumber("SN-B"));
    EXPECT_EQ(usb->DeviceName(), b->Path());
    EXPECT_EQ(usb->SerialNumberStr(), "SN-B");
    // The device notices the end of the connection a little later than the host, hence the
    // polling.
    EXPECT_TRUE(WaitUntil([&] { return !a->HostConnected(); })) << "the first one was closed again";
    usb->Close();
    EXPECT_FALSE(usb->OpenWithSerialNumber("sn-b")) << "case-sensitive";
    EXPECT_FALSE(usb->OpenWithSerialNumber("SN-C"));
    // A search without a match must not leave the last device it tried open.
    EXPECT_FALSE(usb->Connected());
    EXPECT_EQ(usb->EndPointList().Count(), 0);
}

TEST(TransportStrings, DeviceStringsStopAtNulAndAt79Utf16Units) {
    TTempBus bus;
    auto cfg = bus.Config();
    // The explicit length of 8 keeps the NUL and the four letters after it in the string. Built
    // from the literal alone, it would end at Qrn and the cut would not be tested.
    cfg.Manufacturer = std::string("Qrn\0tail", 8);
    // The ü takes two bytes in UTF-8 but one UTF-16 unit, so a limit counted in bytes would give a
    // different result.
    cfg.Product = std::string(78, 'p') + "ü" + "x";               // 78 + 1 units fit, the 80th does not
    // The four bytes are one character that needs two UTF-16 units: 78 + 2 = 80 is over the limit
    // of 79. The whole character is left out, as half a pair would not be valid text.
    cfg.SerialNumber = std::string(78, 's') + "\xF0\x9F\x9A\x82"; // a pair of units does not fit at 79
    auto device = TVirtualHidDevice::Create(cfg);
    ASSERT_TRUE(device);
    auto usb = bus.MakeUsb();
    ASSERT_TRUE(usb->Open(device->Path()));
    EXPECT_EQ(usb->ManufacturerStr(), "Qrn");
    EXPECT_EQ(usb->ProductStr(), std::string(78, 'p') + "ü");
    EXPECT_EQ(usb->SerialNumberStr(), std::string(78, 's'));
}

} // namespace
} // namespace tandrel::usb
