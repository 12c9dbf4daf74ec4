#include "tests/usb/vendor_report_descriptor.h"

namespace tandrel::testbed {

std::vector<uint8_t> VendorReportDescriptor(uint16_t inputBytes, uint16_t outputBytes, uint8_t reportID) {
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF, // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
    };
    if (reportID != 0) {
        d.insert(d.end(), {0x85, reportID}); // Report ID
    }
    d.insert(d.end(), {
                          0x15, 0x00,       // Logical Minimum (0)
                          0x26, 0xFF, 0x00, // Logical Maximum (255)
                          0x75, 0x08,       // Report Size (8)
                      });
    if (inputBytes != 0) {
        d.insert(d.end(),
                 {0x96, static_cast<uint8_t>(inputBytes), static_cast<uint8_t>(inputBytes >> 8), // Count
                  0x09, 0x02,                                                                    // Usage
                  0x81, 0x02}); // Input (Data, Variable, Absolute)
    }
    if (outputBytes != 0) {
        d.insert(d.end(), {0x96, static_cast<uint8_t>(outputBytes), static_cast<uint8_t>(outputBytes >> 8),
                           0x09, 0x03,   // Usage
                           0x91, 0x02}); // Output (Data, Variable, Absolute)
    }
    d.push_back(0xC0); // End Collection
    return d;
}

} // namespace tandrel::testbed
