// The report descriptor of a vendor-defined test device, shared by the test beds that put a
// device behind a hidraw node (umockdev's emulation here, the kernel's uhid driver in tests/vm).
#pragma once

#include <cstdint>
#include <vector>

namespace tandrel::testbed {

// A vendor-defined report descriptor with one input and one output report of the given data
// sizes; reportID 0 gives an unnumbered descriptor.
std::vector<uint8_t> VendorReportDescriptor(uint16_t inputBytes = 64, uint16_t outputBytes = 64,
                                            uint8_t reportID = 0);

} // namespace tandrel::testbed
