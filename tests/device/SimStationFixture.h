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
#include "usb/USB.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::device::testing {

// A private bus of the test's own (a temporary directory, on Windows a pipe-name prefix).
class TTempBus {
public:
    TTempBus() : fPath(usb::vhid::CreatePrivateBus()) {}
    ~TTempBus() { usb::vhid::RemovePrivateBus(fPath); }
    TTempBus(const TTempBus&) = delete;
    TTempBus& operator=(const TTempBus&) = delete;
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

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
        fServer.reset();
        fStation.reset();
    }

    // Plugs the station in, opens it and reads its identity and map (Update(false)).
    void Start(TListView* listView = nullptr) {
        ASSERT_FALSE(fBus.Path().empty());
        fStation = std::make_unique<sim::TSimStation>(fConfig);
        fServer = sim::TSimBusServer::Create(*fStation, fBus.Path(), "vostrum");
        ASSERT_NE(fServer, nullptr);
        usb::TUsbOptions options;
        options.UseHidraw = false;
        options.VirtualBusDirectory = fBus.Path();
        fUSB = std::make_unique<usb::THidUsb>(options);
        fUSB->SetVendorID(0x16D0);
        fUSB->SetProductID(0x04D3);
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
    std::unique_ptr<sim::TSimStation> fStation;
    std::unique_ptr<sim::TSimBusServer> fServer;
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<TDevice> fDevice;
};

} // namespace tandrel::device::testing
