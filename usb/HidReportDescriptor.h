// Report lengths from a HID report descriptor.
//
// The transport needs the largest input and output report of a device, counting the report-ID
// byte (for devices without report IDs: the data bytes + 1, the leading 0 the host writes and the
// platform layer puts in front of every input report). Linux hands out only the raw descriptor,
// so it is parsed here: short and long items, the global state with Push/Pop, and the three data
// main items. Only the sizes matter; usages and collections are checked for balance, not kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tandrel::usb {

// Bits of one report, per kind. Report ID 0 stands for the single report of a device that uses
// no report IDs.
struct HidReportBits {
    uint8_t ReportID = 0;
    uint32_t InputBits = 0;
    uint32_t OutputBits = 0;
    uint32_t FeatureBits = 0;
};

struct HidReportLayout {
    bool Numbered = false;              // the descriptor declares report IDs
    std::vector<HidReportBits> Reports; // ascending report ID; only reports with any bits
    // Largest report of each kind in bytes, counting the report-ID byte; 0 when there is none.
    uint16_t InputReportByteLength = 0;
    uint16_t OutputReportByteLength = 0;
    uint16_t FeatureReportByteLength = 0;
};

// Parses a report descriptor. Empty result for a malformed one: an item running past the end,
// Report ID 0 or above 255, Pop without Push, unbalanced collections, data before the first
// Report ID of a numbered descriptor, or a report longer than 65535 bytes.
std::optional<HidReportLayout> ParseHidReportDescriptor(std::span<const uint8_t> descriptor);

} // namespace tandrel::usb
