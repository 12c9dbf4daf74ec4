/*
 * Turns the station's reply into a plain address list. ReadNetworkChildren keeps the entries as
 * sent, and DistinctHandhelds is a separate step for callers that need each handheld once.
 */
#include "update/NetworkChildren.h"

#include <algorithm>
#include <type_traits>

#include "device/VSM_ConfigCode.h"

namespace tandrel::update {

static_assert(std::extent_v<decltype(device::TNetworkChildren::NetworkAddress)> == kMaximumHandhelds);

std::vector<uint16_t> HandheldAddresses(const device::TNetworkChildren& Children) {
    // Keeps the loop inside the reply's array: a Count of 20 yields 16 addresses.
    const size_t count = std::min<size_t>(Children.Count, kMaximumHandhelds);
    std::vector<uint16_t> addresses;
    addresses.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        addresses.push_back(Children.NetworkAddress[k].Get());
    }
    return addresses;
}

bool ReadNetworkChildren(device::TDevice& Device, std::vector<uint16_t>& Addresses) {
    // Cleared before the request, so a failed call leaves no addresses from an earlier one.
    Addresses.clear();
    device::TNetworkChildren children{};
    if (!Device.VSM_GetNetworkChildren(children)) {
        return false;
    }
    Addresses = HandheldAddresses(children);
    return true;
}

std::vector<uint16_t> DistinctHandhelds(const std::vector<uint16_t>& Addresses) {
    std::vector<uint16_t> out;
    for (const uint16_t a : Addresses) {
        // The list 5, 0, 5, 7 becomes 5, 7.
        if (a != 0 && std::find(out.begin(), out.end(), a) == out.end()) {
            out.push_back(a);
        }
    }
    return out;
}

} // namespace tandrel::update
