// The two parsers of device-supplied text and bytes in the hidraw backend: report descriptors
// and the HID_ID property.
#include "usb/HidReportDescriptor.h"
#include "usb/HidrawBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::usb {
namespace {

using Bytes = std::vector<uint8_t>;

// A vendor-defined device with one unnumbered 64-byte input and output report (the station's
// kind of descriptor).
const Bytes kUnnumbered64 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00,
                             0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x02,
                             0x81, 0x02, 0x95, 0x40, 0x09, 0x03, 0x91, 0x02, 0xC0};

// The boot keyboard: modifiers, reserved byte and six keys in (8 bytes), five LEDs and three
// padding bits out (1 byte).
const Bytes kBootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                             0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                             0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                             0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                             0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// Two numbered reports: ID 1 with 8 bytes in and 4 out plus a 2-byte feature, ID 2 with 32 in.
// Push/Pop around ID 2 bring ID 1 back for a second input item of 3 bytes, with a long item
// and a 4-byte Report Count in between.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, // vendor page, application collection
                         0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, // ID 1, 8 x 8 bits in
                         0x95, 0x04, 0x91, 0x02,                         // 4 x 8 bits out
                         0x95, 0x02, 0xB1, 0x02,                         // 2 x 8 bits feature
                         0xA4,                                           // Push (ID 1, size 8, count 2)
                         0x85, 0x02, 0x97, 0x20, 0x00, 0x00, 0x00,       // ID 2, 4-byte Report Count 32
                         0x81, 0x02,                                     // 32 bytes in
                         0xFE, 0x02, 0x10, 0xAA, 0xBB,                   // a long item, skipped whole
                         0xB4,                                           // Pop: back to ID 1, count 2
                         0x95, 0x03, 0x81, 0x02,                         // 3 more bytes in for ID 1
                         0xC0};

struct LayoutCase {
    const char* Name;
    Bytes Descriptor;
    bool Numbered;
    uint16_t Input, Output, Feature;
};

class DescriptorLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(DescriptorLayout, LargestReportsCountTheIdByte) {
    const LayoutCase& c = GetParam();
    const auto layout = ParseHidReportDescriptor(c.Descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->Numbered, c.Numbered);
    EXPECT_EQ(layout->InputReportByteLength, c.Input);
    EXPECT_EQ(layout->OutputReportByteLength, c.Output);
    EXPECT_EQ(layout->FeatureReportByteLength, c.Feature);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DescriptorLayout,
    testing::Values(LayoutCase{"Unnumbered64", kUnnumbered64, false, 65, 65, 0},
                    LayoutCase{"BootKeyboard", kBootKeyboard, false, 9, 2, 0},
                    // ID 1: 8 + 3 bytes in; ID 2: 32 bytes in; largest in is ID 2's.
                    LayoutCase{"NumberedWithPushPop", kNumbered, true, 33, 5, 3},
                    // 12 bits of input round up to two bytes.
                    LayoutCase{"OddBits", {0x75, 0x04, 0x95, 0x03, 0x81, 0x02}, false, 3, 0, 0},
                    // Items of zero bits (count 0) add nothing and do not count as data.
                    LayoutCase{"ZeroCount", {0x75, 0x08, 0x95, 0x00, 0x81, 0x02}, false, 0, 0, 0},
                    LayoutCase{"Empty", {}, false, 0, 0, 0}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

TEST(DescriptorLayout, ReportsPerIdInAscendingOrder) {
    const auto layout = ParseHidReportDescriptor(kNumbered);
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->Reports.size(), 2u);
    EXPECT_EQ(layout->Reports[0].ReportID, 1);
    EXPECT_EQ(layout->Reports[0].InputBits, 11u * 8);
    EXPECT_EQ(layout->Reports[0].OutputBits, 4u * 8);
    EXPECT_EQ(layout->Reports[0].FeatureBits, 2u * 8);
    EXPECT_EQ(layout->Reports[1].ReportID, 2);
    EXPECT_EQ(layout->Reports[1].InputBits, 32u * 8);
    EXPECT_EQ(layout->Reports[1].OutputBits, 0u);
}

struct MalformedCase {
    const char* Name;
    Bytes Descriptor;
};

class MalformedDescriptor : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptor, IsRefused) {
    EXPECT_FALSE(ParseHidReportDescriptor(GetParam().Descriptor));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MalformedDescriptor,
    testing::Values(MalformedCase{"ShortItemCutOff", {0x75, 0x08, 0x95}},
                    MalformedCase{"TwoByteDataCutOff", {0x26, 0xFF}},
                    MalformedCase{"FourByteDataCutOff", {0x97, 0x01, 0x02, 0x03}},
                    MalformedCase{"LongItemHeaderCutOff", {0xFE, 0x05}},
                    MalformedCase{"LongItemDataCutOff", {0xFE, 0x05, 0x10, 0x01, 0x02}},
                    MalformedCase{"ReportIdZero", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
                    MalformedCase{"ReportIdAbove255", {0x86, 0x00, 0x01}},
                    MalformedCase{"PopWithoutPush", {0xB4}},
                    MalformedCase{"EndCollectionWithoutCollection", {0xC0}},
                    MalformedCase{"CollectionLeftOpen", {0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
                    // An unnumbered report in front of numbered ones cannot be framed.
                    MalformedCase{"DataBeforeFirstId",
                                  {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x95, 0x01, 0x81, 0x02}},
                    // 2^32-1 x 2^32-1 bits: far beyond any report.
                    MalformedCase{"HugeItem",
                                  {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}},
                    // Two 32768-byte items: each fits, the sum does not fit 16 bits.
                    MalformedCase{"SumBeyond16Bits", {0x75, 0x08, 0x96, 0x00, 0x80, 0x81, 0x02, 0x81, 0x02}}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.Name); });

// Every prefix of a valid descriptor is parsed within its bounds (the sanitizer builds catch a
// read past the end). Each fixture closes its application collection with its last byte, so
// every prefix from the end of the opening Collection item on is refused: cut inside an item,
// or the collection left open.
TEST(MalformedDescriptor, EveryTruncationStaysInBounds) {
    const std::pair<const Bytes*, size_t> fixtures[] = {
        {&kUnnumbered64, 7}, {&kBootKeyboard, 6}, {&kNumbered, 7}};
    for (const auto& [fixture, collectionOpen] : fixtures) {
        ASSERT_EQ((*fixture)[collectionOpen - 2], 0xA1);
        for (size_t n = 0; n < fixture->size(); ++n) {
            const Bytes cut(fixture->begin(), fixture->begin() + static_cast<std::ptrdiff_t>(n));
            const auto layout = ParseHidReportDescriptor(cut);
            if (n >= collectionOpen) {
                EXPECT_FALSE(layout.has_value()) << "prefix of " << n << " bytes";
            }
        }
    }
}

TEST(HidIdProperty, ParsesBusVendorAndProduct) {
    const auto id = ParseHidId("0003:000016D0:000004D3");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->BusType, 3);
    EXPECT_EQ(id->VendorID, 0x16D0);
    EXPECT_EQ(id->ProductID, 0x04D3);
    const auto lower = ParseHidId("0005:0000abcd:0000ef01");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->VendorID, 0xABCD);
    EXPECT_EQ(lower->ProductID, 0xEF01);
}

TEST(HidIdProperty, RefusesOtherForms) {
    for (const char* text : {"", "0003:16D0:04D3", "0003:000016D0:000004D3:", "0003-000016D0-000004D3",
                             "0003:000116D0:000004D3", // vendor beyond 16 bits
                             "0003:000016D0:+00004D3", "0003:0000 6D0:000004D3", "00g3:000016D0:000004D3",
                             "0003:000016D0:000004D3\n"}) {
        EXPECT_FALSE(ParseHidId(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
} // namespace tandrel::usb
