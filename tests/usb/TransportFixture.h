// The fixture of the transport tests over a private virtual bus: one device (queue mode: the test
// reads what the host wrote) and a component that has opened it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tests/usb/TransportTestSupport.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb::testing {

// An input report of these bytes, zero-padded to length (the report ID byte first).
inline std::vector<uint8_t> Report(std::initializer_list<uint8_t> bytes, size_t length = 65) {
    std::vector<uint8_t> r(bytes);
    r.resize(std::max(length, r.size()), 0);
    return r;
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = TVirtualHidDevice::Create(bus.Config());
        ASSERT_TRUE(device);
        usb = bus.MakeUsb();
        ASSERT_TRUE(usb->Open(device->Path()));
        ASSERT_TRUE(WaitUntil([&] { return device->HostConnected(); }));
    }

    TEndPointPtr Input() { return usb->EndPointList().FindByParams(1, dRead); }
    // Sends input reports and waits until the input thread has queued them all.
    void Deliver(const std::vector<std::vector<uint8_t>>& reports) {
        auto in = Input();
        const int before = in->Packages().Count();
        for (auto& r : reports) {
            ASSERT_TRUE(device->SendInputReport(r));
        }
        ASSERT_TRUE(
            WaitUntil([&] { return in->Packages().Count() == before + static_cast<int>(reports.size()); }));
    }

    TTempBus bus;
    std::unique_ptr<TVirtualHidDevice> device;
    std::unique_ptr<THidUsb> usb;
};

} // namespace tandrel::usb::testing
