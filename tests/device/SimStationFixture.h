// The simulator's station on a private virtual HID bus directory, reached through the real transport
// (THidUsb on the virtual bus) by a TDevice.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "device/VSM_ConfigCode.h"
#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "usb/USB.h"

namespace tandrel::device::testing {

class TTempBus {
public:
    TTempBus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-device-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            fPath = pattern;
        }
    }
    ~TTempBus() {
        std::error_code ec;
        if (!fPath.empty()) {
            std::filesystem::remove_all(fPath, ec);
        }
    }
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
    std::unique_ptr<sim::TSimStation> fStation;
    std::unique_ptr<sim::TSimBusServer> fServer;
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<TDevice> fDevice;
};

} // namespace tandrel::device::testing
