/*
 * Computes report sizes from a HID report descriptor in a single pass over its items. Global items
 * update a running state of size, count and report ID, and every Input, Output or Feature item
 * adds size times count bits to the totals kept for the ID then in force. After the last item
 * those bit totals become byte lengths, with the largest kept per direction. Truncated items,
 * unbalanced collections, a pop without a push, a bad ID or an oversized report give nullopt, not
 * a partial layout.
 */
#include "usb/HidReportDescriptor.h"

#include <algorithm>
#include <map>

namespace tandrel::usb {
namespace {

// The globals that decide sizes; the others (usage page, logical and physical ranges, units)
// do not change a report's length and are only skipped.
struct GlobalState {
    uint32_t ReportSize = 0;
    uint32_t ReportCount = 0;
    // 0 means that no ID is in force; the parser refuses an ID item with value 0, so the two
    // cannot be confused.
    uint8_t ReportID = 0;
};

enum ItemType : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

// Main item tags
constexpr uint8_t kInput = 0x8, kOutput = 0x9, kFeature = 0xB, kCollection = 0xA, kEndCollection = 0xC;
// Global item tags
constexpr uint8_t kReportSize = 0x7, kReportID = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB;

constexpr uint8_t kLongItemPrefix = 0xFE;
// 65534 * 8 = 524272 bits; ByteLength turns that into 65535, the largest uint16_t. The limit also
// lets the totals fit the uint32_t fields of the layout.
constexpr uint64_t kMaxReportBits = (uint64_t{0xFFFF} - 1) * 8; // room for the report-ID byte

struct Sizes {
    uint64_t Input = 0, Output = 0, Feature = 0;
};

// Takes at most 4 bytes, or the shift would reach the width of the type. Bytes 34 12 give 0x1234;
// an item without data gives 0.
uint32_t LittleEndianValue(std::span<const uint8_t> data) {
    uint32_t value = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        value |= uint32_t{data[i]} << (8 * i);
    }
    return value;
}

// Rounds up to whole bytes and adds one for the report ID, also for unnumbered reports: 12 bits
// give 2 + 1 = 3. A direction without data stays 0 instead of becoming 1.
uint16_t ByteLength(uint64_t bits) {
    // Callers keep bits at or below kMaxReportBits, so this fits.
    return bits == 0 ? 0 : static_cast<uint16_t>((bits + 7) / 8 + 1);
}

} // namespace

std::optional<HidReportLayout> ParseHidReportDescriptor(std::span<const uint8_t> descriptor) {
    GlobalState global;
    std::vector<GlobalState> stack;
    std::map<uint8_t, Sizes> reports;
    bool numbered = false;
    bool dataBeforeFirstID = false;
    size_t collectionDepth = 0;

    size_t pos = 0;
    while (pos < descriptor.size()) {
        const uint8_t prefix = descriptor[pos];
        // Must come before the normal decoding, which would take 0xFE for an item with two data
        // bytes and then parse the long item's payload as items.
        if (prefix == kLongItemPrefix) {
            // Long item: prefix, data size, tag, data. No long item is defined; skip it whole.
            if (descriptor.size() - pos < 3) {
                return std::nullopt;
            }
            const size_t dataSize = descriptor[pos + 1];
            if (descriptor.size() - pos - 3 < dataSize) {
                return std::nullopt;
            }
            pos += 3 + dataSize;
            continue;
        }
        static constexpr size_t kSizeOfCode[4] = {0, 1, 2, 4};
        // Size code 3 means four bytes, not three. Prefix 0x75 splits into size code 1, type 1
        // (Global) and tag 7, the report size.
        const size_t dataSize = kSizeOfCode[prefix & 0x3];
        const auto type = static_cast<ItemType>((prefix >> 2) & 0x3);
        const uint8_t tag = prefix >> 4;
        if (descriptor.size() - pos - 1 < dataSize) {
            return std::nullopt;
        }
        const uint32_t value = LittleEndianValue(descriptor.subspan(pos + 1, dataSize));
        pos += 1 + dataSize;

        if (type == Global) {
            switch (tag) {
            case kReportSize:
                global.ReportSize = value;
                break;
            case kReportCount:
                global.ReportCount = value;
                break;
            case kReportID:
                if (value == 0 || value > 0xFF) {
                    return std::nullopt;
                }
                global.ReportID = static_cast<uint8_t>(value);
                numbered = true;
                break;
            case kPush:
                stack.push_back(global);
                break;
            case kPop:
                if (stack.empty()) {
                    return std::nullopt;
                }
                // Brings back the saved report ID too, possibly 0, while numbered stays set. Data
                // that follows under ID 0 then makes the whole descriptor fail.
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == Main) {
            switch (tag) {
            case kInput:
            case kOutput:
            case kFeature: {
                // Widened first, so two 32-bit factors cannot overflow. Size 8 and count 63 give
                // 504 bits, a report of 64 bytes with its ID.
                const uint64_t bits = uint64_t{global.ReportSize} * global.ReportCount;
                if (bits == 0) {
                    // An empty field creates no report entry and does not count as unnumbered
                    // data.
                    break;
                }
                if (global.ReportID == 0) {
                    dataBeforeFirstID = true;
                }
                Sizes& sizes = reports[global.ReportID];
                uint64_t& total = tag == kInput ? sizes.Input : tag == kOutput ? sizes.Output : sizes.Feature;
                if (bits > kMaxReportBits || total + bits > kMaxReportBits) {
                    return std::nullopt;
                }
                // Fields of one report may be spread over several items and collections, so they
                // add up under its ID.
                total += bits;
                break;
            }
            case kCollection:
                ++collectionDepth;
                break;
            case kEndCollection:
                if (collectionDepth == 0) {
                    return std::nullopt;
                }
                --collectionDepth;
                break;
            default:
                break;
            }
        }
        // Local items (usages, designators, strings, delimiters) do not change any size.
    }
    // A descriptor mixing an unnumbered report with numbered ones cannot be framed.
    if (collectionDepth != 0 || (numbered && dataBeforeFirstID)) {
        return std::nullopt;
    }

    HidReportLayout layout;
    layout.Numbered = numbered;
    // The map yields ascending IDs, whatever the descriptor's order. Each maximum is taken
    // separately, so the three lengths may come from different reports.
    for (const auto& [id, sizes] : reports) {
        layout.Reports.push_back({id, static_cast<uint32_t>(sizes.Input), static_cast<uint32_t>(sizes.Output),
                                  static_cast<uint32_t>(sizes.Feature)});
        layout.InputReportByteLength = std::max(layout.InputReportByteLength, ByteLength(sizes.Input));
        layout.OutputReportByteLength = std::max(layout.OutputReportByteLength, ByteLength(sizes.Output));
        layout.FeatureReportByteLength = std::max(layout.FeatureReportByteLength, ByteLength(sizes.Feature));
    }
    return layout;
}

} // namespace tandrel::usb
