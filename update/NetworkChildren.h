// The handhelds logged on to the station's radio network (the station's network children).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/VSM_ConfigTypes.h"
#include "update/Messages.h" // kNoHandheldText, the failure text when no handheld answers

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::update {

// A reply carries at most this many addresses, whatever its Count says.
inline constexpr size_t kMaximumHandhelds = 16;

// The network addresses of a reply: the first min(Count, kMaximumHandhelds) entries, in the
// station's order.
std::vector<uint16_t> HandheldAddresses(const device::TNetworkChildren& Children);

// Asks the station for its network children. True with Addresses (0 to kMaximumHandhelds entries)
// when the station answered, also when no handheld is logged on (Addresses empty); false with
// Addresses empty when the station did not answer properly.
bool ReadNetworkChildren(device::TDevice& Device, std::vector<uint16_t>& Addresses);

// The station's list as handhelds to work on (a batch, a tool): each address once in the station's
// order, without the 0 that a list padded with zeros holds (no handheld has the address 0). The
// wizard's selection lists the entries as they are.
std::vector<uint16_t> DistinctHandhelds(const std::vector<uint16_t>& Addresses);

} // namespace tandrel::update
