// Helpers shared by the TDevice sources; not part of the device layer's interface.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "usb/USB.h"

namespace tandrel::device::detail {

// The station's input endpoint (address 1, read), or null when the station is not open.
usb::TEndPointPtr InputEndPoint(usb::TUSB* aUSB);

// Raises the endpoint's direct-read count for its lifetime, so input reports stay queued for the
// exchange on every path out of it.
class TDirectReadScope {
public:
    explicit TDirectReadScope(usb::TEndPoint& aEndPoint);
    ~TDirectReadScope();
    TDirectReadScope(const TDirectReadScope&) = delete;
    TDirectReadScope& operator=(const TDirectReadScope&) = delete;

private:
    usb::TEndPoint& fEndPoint;
};

// Upper-case hexadecimal with a fixed number of digits.
inline std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace tandrel::device::detail
