// The USB gadget's refusals on a machine that cannot make one: each names what is missing, and
// nothing is left behind. (The gadget at work is tested in the VM test bed, which has configfs and
// dummy_hcd.)
#include "sim/UsbGadget.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sim/SimGadgetServer.h"
#include "sim/SimStation.h"

namespace tandrel::sim {
namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tandrel-gadget-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        fPath = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(fPath, ec);
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

TEST(UsbGadget, WithoutConfigfsItSaysHowToGetIt) {
    TempDir root;
    ASSERT_FALSE(root.Path().empty());
    TUsbGadgetConfig config;
    config.ReportDescriptor = {0x06, 0x00, 0xFF};
    config.ConfigfsRoot = root.Path();
    TGadgetError error = TGadgetError::None;
    std::string message;
    EXPECT_EQ(TUsbGadget::Create(config, {}, error, message), nullptr);
    EXPECT_EQ(error, TGadgetError::NoConfigfs);
    EXPECT_NE(message.find(root.Path() + "/usb_gadget is missing"), std::string::npos) << message;
    EXPECT_NE(message.find("mount -t configfs"), std::string::npos) << message;
    EXPECT_NE(message.find("modprobe libcomposite"), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_empty(root.Path())) << "nothing made";
}

TEST(UsbGadget, ABadDescriptorOrReportLengthIsRefusedFirst) {
    TempDir root;
    struct Case {
        std::vector<uint8_t> Descriptor;
        uint16_t Length;
    } cases[] = {{{}, 64}, {std::vector<uint8_t>(4097, 0), 64}, {{0x06}, 0}, {{0x06}, 1025}};
    for (const Case& c : cases) {
        TUsbGadgetConfig config;
        config.ReportDescriptor = c.Descriptor;
        config.ReportLength = c.Length;
        config.ConfigfsRoot = root.Path();
        TGadgetError error = TGadgetError::None;
        std::string message;
        EXPECT_EQ(TUsbGadget::Create(config, {}, error, message), nullptr);
        EXPECT_EQ(error, TGadgetError::BadConfig) << c.Descriptor.size() << " " << c.Length;
        EXPECT_FALSE(message.empty());
    }
}

// The station's server passes the refusal on and leaves the station as it was.
TEST(SimGadgetServer, PassesTheGadgetsRefusalOn) {
    TempDir root;
    TSimStationConfig stationConfig;
    stationConfig.Latency = TSimLatency::Zero();
    TSimStation station(stationConfig);
    TSimGadgetServer::TOptions options;
    options.ConfigfsRoot = root.Path();
    TGadgetError error = TGadgetError::None;
    std::string message;
    EXPECT_EQ(TSimGadgetServer::Create(station, options, error, message), nullptr);
    EXPECT_EQ(error, TGadgetError::NoConfigfs);
    EXPECT_NE(message.find("configfs"), std::string::npos) << message;
    // The station's announcement: the strings the host will read from the USB device.
    const TUsbGadgetConfig announced = StationGadgetConfig(station);
    EXPECT_EQ(announced.VendorID, 0x16D0);
    EXPECT_EQ(announced.ProductID, 0x04D3);
    EXPECT_EQ(announced.Manufacturer, "QRN");
    EXPECT_EQ(announced.Product, "Vostrum");
    EXPECT_EQ(announced.SerialNumber, "100123");
    EXPECT_EQ(announced.ReportLength, 64) << "an unnumbered 64-byte report on the wire";
}

} // namespace
} // namespace tandrel::sim
