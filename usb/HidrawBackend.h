// Linux hidraw backend of the platform HID layer: pieces the tests reach directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel::usb {

struct HidIdentity {
    uint16_t BusType = 0;
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
};

// Parses the HID_ID property of a HID device, "BBBB:VVVVVVVV:PPPPPPPP" in hexadecimal. Empty for
// any other form or for a vendor or product that does not fit 16 bits.
std::optional<HidIdentity> ParseHidId(std::string_view text);

} // namespace tandrel::usb
