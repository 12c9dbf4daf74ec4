// Linux hidraw backend of the platform HID layer (libudev enumeration, /dev/hidrawN nodes).
#include "usb/HidBackend.h"

namespace tandrel::usb {
namespace {

class HidrawBackend final : public IHidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    bool OwnsPath(const std::string& path) const override { return path.rfind("/dev/", 0) == 0; }
    std::unique_ptr<IHidConnection> Open(const std::string&) override { return nullptr; }
    std::unique_ptr<IHidMonitor> CreateMonitor() override { return nullptr; }
};

} // namespace

std::unique_ptr<IHidBackend> CreateHidrawBackend() {
    return std::make_unique<HidrawBackend>();
}

} // namespace tandrel::usb
