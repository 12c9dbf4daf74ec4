// The simulator's station on a private virtual HID bus directory, reached through the real transport
// (THidUsb on the virtual bus) by a TDevice.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/VSM_ConfigCode.h"
#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/containers/TempDir.h"
#include "tests/support/SimBus.h"
#include "usb/USB.h"

namespace tandrel::device::testing {

using TTempBus = tandrel::testing::TPrivateBus;

// A zero-latency station with one handheld (address 10) unless the test changes the configuration
// before Start().
class DeviceOnSimulator : public ::testing::Test {
protected:
    DeviceOnSimulator() {
        fConfig.Latency = sim::TSimLatency::Zero();
        sim::TSimHandheldConfig handheld;
        handheld.NetworkAddress = 10;
        fConfig.Handhelds.push_back(handheld);
    }
    ~DeviceOnSimulator() override {
        fDevice.reset();
        if (fUSB) {
            fUSB->Close();
        }
        fUSB.reset();
        fSim.reset();
    }

    // Plugs the station in, opens it and reads its identity and map (Update(false)).
    void Start(TListView* listView = nullptr) {
        ASSERT_FALSE(fBus.Path().empty());
        fSim = std::make_unique<tandrel::testing::TSimBusStation>(fBus.Path(), fConfig);
        ASSERT_TRUE(fSim->Valid());
        fServer = &fSim->Server();
        fUSB = tandrel::testing::StationTransport(fBus.Path());
        ASSERT_TRUE(fUSB->Open(fServer->Path()));
        fDevice = std::make_unique<TDevice>(fUSB.get(), listView);
        fDevice->Update(false);
    }
    template <typename F>
    auto Station(F&& f) {
        return fServer->Pump().WithStation(std::forward<F>(f));
    }

    sim::TSimStationConfig fConfig;
    TMemoryListView fView; // outlives the device, whose sectors own rows in it
    TTempBus fBus;
    tandrel::testing::TTempDir fFiles; // for files a test writes (the bus is no folder on Windows)
    std::unique_ptr<tandrel::testing::TSimBusStation> fSim;
    sim::TSimBusServer* fServer = nullptr; // fSim's
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<TDevice> fDevice;
};

} // namespace tandrel::device::testing
