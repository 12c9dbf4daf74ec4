// The station search's two queries on a station object bound to the simulator through the real
// transport: the acceptance of the station's identity and the handhelds logged on to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "tests/update/SimOnBus.h"
#include "update/NetworkChildren.h"
#include "update/StationCheck.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TSimOnBus;

// Handhelds are logged on in the order of the addresses given, which the listing test relies on;
// an empty list gives a station without any.
sim::TSimStationConfig Station(const std::vector<uint16_t>& handhelds) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    for (const uint16_t address : handhelds) {
        sim::TSimHandheldConfig h;
        h.NetworkAddress = address;
        config.Handhelds.push_back(h);
    }
    return config;
}

// Bus has to be declared before Host: members are initialised in declaration order, and Host is
// built from the directory Bus provides.
struct TStation {
    std::unique_ptr<TSimOnBus> Bus;
    std::unique_ptr<THostSide> Host;
    explicit TStation(sim::TSimStationConfig config)
        : Bus(std::make_unique<TSimOnBus>(std::move(config))),
          Host(std::make_unique<THostSide>(Bus->Directory())) {
        Host->Connect();
    }
    // The host side goes before the bus it was connected through.
    ~TStation() {
        Host.reset();
        Bus.reset();
    }
};

TEST(StationSearch, AcceptanceReadsTheStationsIdentity) {
    struct TCase {
        device::TDeviceMode Mode;
        bool Valid;
        uint32_t Version;
        bool Accepted;
    };
    // 135 passes and 134 fails, so the lowest accepted version is pinned between them. The last
    // two rows use 140, so their refusal comes from the invalid firmware or the boot loader mode,
    // not from the version.
    for (const TCase c :
         {TCase{device::dmProgram, true, 135, true}, TCase{device::dmProgram, true, 134, false},
          TCase{device::dmProgram, false, 140, false}, TCase{device::dmBootLoader, true, 140, false}}) {
        SCOPED_TRACE(::testing::Message() << int(c.Mode) << " " << c.Valid << " " << c.Version);
        auto config = Station({9});
        config.Mode = c.Mode;
        config.FirmwareValid = c.Valid;
        config.FirmwareVersion = c.Version;
        TStation station(std::move(config));
        ASSERT_TRUE(station.Bus->Ready());
        std::string error;
        EXPECT_EQ(AcceptStation(station.Host->Device(), error), c.Accepted);
        // An error text must be present on refusal and absent on acceptance.
        EXPECT_EQ(error.empty(), c.Accepted);
    }
}

TEST(StationSearch, HandheldsLoggedOnAreListedAndNoneIsNotAFailure) {
    {
        // 10 before 9 would expose sorting, and 300 an address cut to one byte (it would come back
        // as 44).
        TStation station(Station({10, 9, 300}));
        std::vector<uint16_t> addresses;
        ASSERT_TRUE(ReadNetworkChildren(station.Host->Device(), addresses));
        EXPECT_EQ(addresses, (std::vector<uint16_t>{10, 9, 300}));
    }
    {
        TStation station(Station({}));
        // Filled beforehand, so an empty result proves that the query drops old entries instead of
        // appending.
        std::vector<uint16_t> addresses{1, 2};
        EXPECT_TRUE(ReadNetworkChildren(station.Host->Device(), addresses));
        EXPECT_TRUE(addresses.empty());
    }
}

TEST(StationSearch, AStationThatDoesNotAnswerIsAFailureNotAnEmptyNetwork) {
    TStation station(Station({9}));
    station.Host->Usb().Close(); // the station is gone: the query gets no reply
    // A failed query must clear the list too, so only the return value tells it from an empty
    // network.
    std::vector<uint16_t> addresses{9};
    EXPECT_FALSE(ReadNetworkChildren(station.Host->Device(), addresses));
    EXPECT_TRUE(addresses.empty());
}

} // namespace
} // namespace tandrel::update
