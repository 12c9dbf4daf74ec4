// Arbitrary bytes as a HID report descriptor (what a hostile device may hand over), and as the
// HID_ID text of a udev property. The parser must stay within the bytes and keep its results
// consistent with each other.
#include "usb/HidReportDescriptor.h"
#include "usb/HidrawBackend.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tandrel::usb;
    const auto layout = ParseHidReportDescriptor(std::span<const uint8_t>(data, size));
    if (layout) {
        uint16_t input = 0, output = 0, feature = 0;
        int previous = -1;
        for (const HidReportBits& report : layout->Reports) {
            // Ascending IDs; ID 0 exactly for an unnumbered descriptor.
            if (static_cast<int>(report.ReportID) <= previous || (report.ReportID == 0) == layout->Numbered) {
                std::abort();
            }
            previous = report.ReportID;
            auto bytes = [](uint32_t bits) -> uint16_t {
                return bits == 0 ? 0 : static_cast<uint16_t>((bits + 7) / 8 + 1);
            };
            input = std::max(input, bytes(report.InputBits));
            output = std::max(output, bytes(report.OutputBits));
            feature = std::max(feature, bytes(report.FeatureBits));
        }
        if (input != layout->InputReportByteLength || output != layout->OutputReportByteLength ||
            feature != layout->FeatureReportByteLength) {
            std::abort();
        }
    }
    const auto id = ParseHidId(std::string_view(reinterpret_cast<const char*>(data), size));
    if (id && size != 22) {
        std::abort();
    }
    return 0;
}
