// A private virtual HID bus of the test's own and the host's transport that sees only it. Header-only,
// so that the transport's own tests can use it with nothing but the transport library.
#pragma once

#include <memory>
#include <string>

#include "usb/USB.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::testing {

// A directory with mode 0700 in a temporary folder, on Windows a pipe-name prefix of this process.
// Empty Path() when it could not be made.
class TPrivateBus {
public:
    TPrivateBus() : fPath(usb::vhid::CreatePrivateBus()) {}
    ~TPrivateBus() {
        if (!fPath.empty()) {
            usb::vhid::RemovePrivateBus(fPath);
        }
    }
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// The host's transport options for this bus only (no hidraw).
inline usb::TUsbOptions VirtualBusOnly(const std::string& busDirectory) {
    usb::TUsbOptions options;
    options.UseHidraw = false;
    options.UseVirtualBus = true;
    options.VirtualBusDirectory = busDirectory;
    return options;
}

// The host's transport component for stations (their vendor and product ID) on this bus only.
inline std::unique_ptr<usb::THidUsb> StationTransport(const std::string& busDirectory) {
    auto usb = std::make_unique<usb::THidUsb>(VirtualBusOnly(busDirectory));
    usb->SetVendorID(0x16D0);
    usb->SetProductID(0x04D3);
    return usb;
}

} // namespace tandrel::testing
