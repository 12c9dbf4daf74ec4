// The station's identity on USB: the vendor and product number by which every face finds it, and the
// device strings it reports. The simulator presents itself with the same values.
#pragma once

#include <cstdint>
#include <string_view>

namespace tandrel::product {

inline constexpr uint16_t kStationVendorID = 0x16D0;
inline constexpr uint16_t kStationProductID = 0x04D3;

// The device strings (the device info's manufacturer and description texts as well).
inline constexpr std::string_view kStationManufacturer = "QRN";
inline constexpr std::string_view kStationProduct = "Vostrum";
// The serial number of the simulated station; a real one reports its own.
inline constexpr uint32_t kSimulatedStationSerial = 100123;

} // namespace tandrel::product
