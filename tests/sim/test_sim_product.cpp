// The handheld states built from the embedded product data, judged by the rules the update applies to
// the control blocks; the summary's verdict; and the command line of tandrel-sim.
#include <gtest/gtest.h>

#include <map>

#include <cstring>

#include "sim/ProductData.h"
#include "sim/SimHandheld.h"
#include "sim/SimOptions.h"

namespace tandrel::sim {
namespace {

// Builds handheld flash images from the embedded product data and parses tandrel-sim command
// lines, checking both without a running simulator. For the flash, a state pair goes through
// MakeHandheldFlash into a TSimHandheld, whose control blocks are read back and put to two
// predicates that restate the update's decision, so a state is judged by its effect. The product
// data is one static object that the suite setup must load before a test builds a handheld. For
// the command line, Parse turns a list of words into TSimOptions, a result and an error text.
// LE32At assembles the version words: 05 01 00 00 gives 0x105, or 261.
uint32_t LE32At(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The update's decision on a firmware block: head 00 'Q' 'R' 'N', tail 'N' 'R' 'Q' 00, version not
// FFFFFFFF and not below the product's, check word not below the version.
bool FirmwareNeedsUpdate(const std::array<uint8_t, 16>& b, uint32_t product) {
    // The leading zero byte rules out a string comparison, so head and tail are byte arrays
    // compared by length.
    const uint8_t head[4] = {0x00, 'Q', 'R', 'N'};
    const uint8_t tail[4] = {'N', 'R', 'Q', 0x00};
    const uint32_t version = LE32At(&b[4]);
    // An erased block, all FF, already fails at the head. A block with version 261 and check word
    // FFFFFFFF passes for product 261, since neither 261 > 261 nor FFFFFFFF < 261 holds. An equal
    // or higher version counts as up to date.
    return std::memcmp(b.data(), head, 4) != 0 || std::memcmp(b.data() + 12, tail, 4) != 0 ||
           version == 0xFFFFFFFF || product > version || LE32At(&b[8]) < version;
}

// The resource block has eight bytes: the mark TDLR, then the version in little-endian order.
// Unlike the firmware block it has no tail and no check word, so mark and version alone decide.
bool ResourcesNeedUpdate(const std::array<uint8_t, 8>& b, uint32_t product) {
    const uint32_t version = LE32At(&b[4]);
    // The test for FFFFFFFF is needed beside the comparison: as an unsigned number it is above any
    // real product version and would otherwise pass as newer.
    return std::memcmp(b.data(), "TDLR", 4) != 0 || version == 0xFFFFFFFF || product > version;
}

// Fixture for the tests that need the product data. SimHandheldStates derives from it and shares
// the same static data; gtest runs the suite setup once for each of the two suites, not for each
// test.
class SimProductData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // ASSERT_TRUE returns from the function on failure, which is why the loading sits in a
        // void function; the loader's message goes into the report.
        ASSERT_TRUE(LoadEmbeddedProductData(data, error)) << error;
    }
    // Gives a handheld whose flash holds the firmware and resources in the states named, which may
    // differ from each other.
    static TSimHandheld Handheld(THandheldState firmware, THandheldState resources) {
        TSimHandheldConfig c;
        // Size and resource offset come from the same config that the handheld is then made with,
        // so the image and the handheld agree on the layout even if the defaults change.
        c.InitialFlash = MakeHandheldFlash(firmware, resources, data, c.TotalSize, c.ResourceOffset);
        return TSimHandheld(c);
    }
    // Written by SetUpTestSuite and from then on read by the tests, which must not change it,
    // since later tests would see the change.
    static TProductData data;
};
TProductData SimProductData::data;

TEST_F(SimProductData, EmbeddedDataHasTheShapeTheUpdateWrites) {
    // 65536 is 0x10000, the resource offset used for the small flash further down: the firmware
    // image reaches exactly up to the resources. ASSERT stops here on a wrong size, before the
    // fixed offsets below are read.
    ASSERT_EQ(data.Firmware.size(), 65536u);
    // In order: the head 00 Q R N, version 261 as 05 01 00 00, the check word FFFFFFFF and the
    // tail N R Q 00.
    const std::array<uint8_t, 16> block = {0x00, 0x51, 0x52, 0x4E, 0x05, 0x01, 0x00, 0x00,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0x4E, 0x52, 0x51, 0x00};
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.Firmware.begin()));
    // Between the control block's 16 bytes and address 1024 the image must hold nothing but FF,
    // the value of erased flash.
    EXPECT_TRUE(std::all_of(data.Firmware.begin() + 16, data.Firmware.begin() + 1024,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(data.Firmware[1024], 0xFF) << "HEX address 0 lies at flash address 1024";
    ASSERT_GE(data.Resources.size(), 8u);
    // The explicit length 8 makes the zero bytes of the version count; a string comparison would
    // end at the first of them. 00 01 00 00 is version 256.
    EXPECT_EQ(std::memcmp(data.Resources.data(), "TDLR\x00\x01\x00\x00", 8), 0);
}

// One row of the state table. NeedsUpdate and Equal are separate because they do not follow from
// each other: a newer handheld needs no update, yet its flash differs from the product data.
struct TStateCase {
    THandheldState State;
    bool NeedsUpdate;
    uint32_t FirmwareVersion, ResourceVersion;
    bool Equal;
};

// WithParamInterface is used instead of TestWithParam because SimProductData already derives from
// ::testing::Test, and the second would bring in that base again.
class SimHandheldStates : public SimProductData, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(SimHandheldStates, MeanToTheUpdateWhatTheirNamesSay) {
    const TStateCase& c = GetParam();
    // Both parts get the same state here; mixed states have a test of their own below.
    const TSimHandheld h = Handheld(c.State, c.State);
    const auto fw = h.FirmwareControlBlock();
    const auto res = h.ResourceControlBlock();
    EXPECT_EQ(FirmwareNeedsUpdate(fw, kProductFirmwareVersion), c.NeedsUpdate);
    EXPECT_EQ(ResourcesNeedUpdate(res, kProductResourceVersion), c.NeedsUpdate);
    // The version stands at byte 4 in both blocks, so one reader serves for the two.
    EXPECT_EQ(LE32At(&fw[4]), c.FirmwareVersion);
    EXPECT_EQ(LE32At(&res[4]), c.ResourceVersion);
    // The summary compares the flash with the product data and does not go by versions, so it is
    // checked apart from the update decision.
    const THandheldSummary s = Summarize(h, data);
    EXPECT_EQ(s.FirmwareEqual, c.Equal);
    EXPECT_EQ(s.ResourcesEqual, c.Equal);
    EXPECT_NE(FormatSummary(s).find(c.Equal ? "firmware equals" : "firmware differs"), std::string::npos)
        << FormatSummary(s);
}

// Outdated and Newer lie one version either side of Current: 260 and 262 around 261 for the
// firmware, 255 and 257 around 256 for the resources. That tests the comparison right at its
// limit. Erased reads as FFFFFFFF in both version words.
INSTANTIATE_TEST_SUITE_P(States, SimHandheldStates,
                         ::testing::Values(TStateCase{THandheldState::Erased, true, 0xFFFFFFFF, 0xFFFFFFFF,
                                                      false},
                                           TStateCase{THandheldState::Current, false, 261, 256, true},
                                           TStateCase{THandheldState::Outdated, true, 260, 255, false},
                                           TStateCase{THandheldState::Newer, false, 262, 257, false}));

TEST_F(SimProductData, PartsCanBeInDifferentStatesAndASmallFlashCutsTheResources) {
    // Mixed states show that the firmware and resource arguments are not swapped or merged on the
    // way into the flash.
    const TSimHandheld h = Handheld(THandheldState::Current, THandheldState::Outdated);
    EXPECT_FALSE(FirmwareNeedsUpdate(h.FirmwareControlBlock(), kProductFirmwareVersion));
    EXPECT_TRUE(ResourcesNeedUpdate(h.ResourceControlBlock(), kProductResourceVersion));
    const THandheldSummary s = Summarize(h, data);
    EXPECT_TRUE(s.FirmwareEqual);
    EXPECT_FALSE(s.ResourcesEqual);

    // Outdated contents really differ from the product data beyond the control blocks.
    const TSimHandheld old = Handheld(THandheldState::Outdated, THandheldState::Outdated);
    // The address and the span both start at 16, past the control block, so a changed version
    // number alone cannot make this pass.
    EXPECT_FALSE(old.FlashEquals(16, std::span(data.Firmware).subspan(16)));

    // A flash that ends inside the resource area holds what fits.
    const auto small =
        MakeHandheldFlash(THandheldState::Current, THandheldState::Current, data, 0x10000 + 100, 0x10000);
    // 0x10000 + 100 is 65636 bytes: the whole firmware area and the first 100 bytes of the
    // resources.
    ASSERT_EQ(small.size(), 0x10000u + 100);
    EXPECT_TRUE(std::equal(small.begin() + 0x10000, small.end(), data.Resources.begin()));
}

// ---- Command line --------------------------------------------------------------------------------

TParseResult Parse(std::vector<const char*> args, TSimOptions& o, std::string& error) {
    // ParseOptions gets its words as main does, with the program's name first. The vector is a
    // copy, so the caller's list, such as a test parameter, stays as it was.
    args.insert(args.begin(), "tandrel-sim");
    // The list has no closing null pointer as main's argv has, so the count is the parser's only
    // bound.
    return ParseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

// One long line gives many options at once, then each group of checks below looks at the field its
// option ends in.
TEST(SimOptions, HandheldsFaultsAndLatencyAreTaken) {
    TSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--bus",
                     "/tmp/x",
                     "--handheld",
                     "9:erased",
                     "--handheld",
                     "10:outdated/current,cpu=650,flash=0x30000",
                     "--cpu-type",
                     "700",
                     "--erase-time-ms",
                     "20",
                     "--drop-reply",
                     "@3:F4",
                     "--power-loss",
                     "10:50:20",
                     "--corrupt-page",
                     "10:0x3000:2",
                     "--vanish-after",
                     "99",
                     "--seed",
                     "42",
                     "--no-latency",
                     "--mode",
                     "bootloader",
                     "--valid",
                     "0",
                     "--firmware-version",
                     "0x87",
                     "--verbose",
                     "--manufacturer",
                     "Qrn \xc3\x84",
                     "--description",
                     "",
                     "--loss",
                     "0.05",
                     "--restart-delay",
                     "250",
                     "--restart-in-place",
                     "--uhid",
                     "--uhid-device",
                     "/dev/uhid2"},
                    o, error),
              TParseResult::Ok)
        << error;
    EXPECT_EQ(o.BusDirectory, "/tmp/x");
    // Asserted before indexing. Station.Handhelds and HandheldStates run in parallel, so index 0
    // is handheld 9 and index 1 is handheld 10 in both.
    ASSERT_EQ(o.Station.Handhelds.size(), 2u);
    EXPECT_EQ(o.Station.Handhelds[0].NetworkAddress, 9);
    EXPECT_EQ(o.Station.Handhelds[0].CPUType, 700u) << "the common setting applies";
    // Times given in milliseconds are kept in microseconds: 20 becomes 20000.
    EXPECT_EQ(o.Station.Handhelds[0].EraseTimeMicros, 20000u);
    EXPECT_EQ(o.Station.Handhelds[1].CPUType, 650u) << "the handheld's own setting wins";
    EXPECT_EQ(o.Station.Handhelds[1].TotalSize, 0x30000u);
    EXPECT_EQ(o.HandheldStates[0].Firmware, THandheldState::Erased);
    // In 10:outdated/current the state before the slash is the firmware's and the one after it the
    // resources'.
    EXPECT_EQ(o.HandheldStates[1].Firmware, THandheldState::Outdated);
    EXPECT_EQ(o.HandheldStates[1].Resources, THandheldState::Current);
    // @3:F4 names exchange 3 and the header F4, which is read as hexadecimal without a 0x.
    EXPECT_EQ(o.Station.Faults.DropReply.AtExchanges, (std::set<uint64_t>{3}));
    EXPECT_EQ(o.Station.Faults.DropReply.Header, 0xF4);
    ASSERT_EQ(o.Station.Faults.PowerLosses.size(), 1u);
    // 10:50:20 reads as handheld 10, from exchange 50, for 20 exchanges.
    EXPECT_EQ(o.Station.Faults.PowerLosses[0].FromExchange, 50u);
    EXPECT_EQ(o.Station.Faults.PowerLosses[0].ForExchanges, 20u);
    ASSERT_EQ(o.Station.Faults.CorruptPages.size(), 1u);
    EXPECT_EQ(o.Station.Faults.CorruptPages[0].FlashAdress, 0x3000u);
    EXPECT_EQ(o.Station.Faults.VanishAfterExchanges, 99u);
    EXPECT_EQ(o.Station.Faults.Seed, 42u);
    EXPECT_DOUBLE_EQ(o.Station.Faults.PhaseLoss, 0.05);
    EXPECT_EQ(o.Station.Latency.UsbReportMicros, 0u);
    EXPECT_EQ(o.Station.Latency.RadioPhaseMicros, 0u);
    EXPECT_EQ(o.Station.Mode, device::dmBootLoader);
    EXPECT_FALSE(o.Station.FirmwareValid);
    // 0x87 is 8 * 16 + 7, so 135: the number may be given in hexadecimal.
    EXPECT_EQ(o.Station.FirmwareVersion, 135u);
    EXPECT_TRUE(o.Verbose);
    // The argument is UTF-8 and the field UTF-16: the two bytes C3 84 become the single unit 00C4.
    EXPECT_EQ(o.Station.Manufacturer, u"Qrn \u00c4");
    // An empty description is a value in its own right and is taken, whereas an empty number is
    // refused in the list of bad lines.
    EXPECT_EQ(o.Station.Description, u"");
    EXPECT_EQ(o.RestartDelayMs, 250u);
    EXPECT_FALSE(o.Reenumerate);
    EXPECT_TRUE(o.Uhid);
    EXPECT_EQ(o.UhidDevice, "/dev/uhid2");
}

// Pins the defaults. An empty line still yields one handheld, number 10, with outdated firmware.
TEST(SimOptions, WithoutHandheldsOneNeedsAnUpdate) {
    TSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({}, o, error), TParseResult::Ok);
    ASSERT_EQ(o.Station.Handhelds.size(), 1u);
    EXPECT_EQ(o.Station.Handhelds[0].NetworkAddress, 10);
    EXPECT_EQ(o.HandheldStates[0].Firmware, THandheldState::Outdated);
    EXPECT_EQ(o.Station.Latency.UsbReportMicros, 1000u) << "1 ms per report unless switched off";
    EXPECT_TRUE(o.Reenumerate) << "the station leaves the bus on reset and start, as on USB";
    EXPECT_EQ(o.RestartDelayMs, 1000u);
    EXPECT_FALSE(o.Uhid) << "the virtual bus unless asked";
}

// The options act in the order of the command line, whatever the order they are defined in.
TEST(SimOptions, ALaterOptionOverridesAnEarlierOne) {
    TSimOptions o;
    std::string error;
    // --no-latency first zeroes both delays, then --usb-latency-us sets one of them again, so the
    // radio phase stays 0. The second seed also covers the form with an equals sign.
    ASSERT_EQ(Parse({"--no-latency", "--usb-latency-us", "5", "--seed", "3", "--seed=4"}, o, error),
              TParseResult::Ok)
        << error;
    EXPECT_EQ(o.Station.Latency.UsbReportMicros, 5u);
    EXPECT_EQ(o.Station.Latency.RadioPhaseMicros, 0u);
    EXPECT_EQ(o.Station.Faults.Seed, 4u);
    // The same two options in the reverse order now end at 0, although o still held 5 from the
    // parse before.
    ASSERT_EQ(Parse({"--usb-latency-us", "5", "--no-latency"}, o, error), TParseResult::Ok) << error;
    EXPECT_EQ(o.Station.Latency.UsbReportMicros, 0u);
}

// Work times and radio phases per handheld: --work before every --handheld applies to all of them,
// after one to that one; a profile sets both, and what the line names beside it wins.
TEST(SimOptions, WorkTimesProfilesAndRadioPhasePerHandheld) {
    TSimOptions o;
    std::string error;
    // F3:5 stands before the first handheld and so reaches all of them. In the second --work, f2
    // shows that lower case is taken, and F1 given twice ends at its last value, 120 ms.
    ASSERT_EQ(
        Parse({"--work", "F3:5", "--handheld", "9:erased", "--work", "F1:150,f2:60,F1:120", "--handheld",
               "10,profile=verify60,radio-ms=20", "--work", "F2:70", "--handheld", "11,profile=slow400"},
              o, error),
        TParseResult::Ok)
        << error;
    ASSERT_EQ(o.Station.Handhelds.size(), 3u);
    const auto& h9 = o.Station.Handhelds[0];
    EXPECT_EQ(h9.WorkMicros, (std::map<uint8_t, uint64_t>{{0xF1, 120000}, {0xF2, 60000}, {0xF3, 5000}}));
    EXPECT_FALSE(h9.RadioPhaseMicros.has_value()) << "the station's latency model";
    const auto& h10 = o.Station.Handhelds[1];
    // The order decides between --work and the profile: F2:70 follows the handheld on the line, so
    // 70000 microseconds replace the profile's time.
    EXPECT_EQ(h10.WorkFor(0xF2), 70000u) << "--work after the handheld wins over its profile";
    EXPECT_EQ(h10.WorkFor(0xF3), 5000u);
    EXPECT_EQ(h10.RadioPhaseMicros, 20000u) << "radio-ms beside the profile wins";
    const auto& h11 = o.Station.Handhelds[2];
    // The profile's 400 ms hold for F3 too, although F3:5 was given for all handhelds: a
    // handheld's own profile goes before the common setting.
    for (uint8_t header : {0xF0, 0xF1, 0xF2, 0xF3, 0xF5, 0xF6, 0xE1}) {
        EXPECT_EQ(h11.WorkFor(header), 400000u) << std::hex << int(header);
    }
}

// The parameter is a whole command line without the program's name, which Parse adds.
class SimBadOptions : public ::testing::TestWithParam<std::vector<const char*>> {};

// Both halves matter: the result must be Error, and the message must not be empty, since it is
// what the user gets to see.
TEST_P(SimBadOptions, AreRefusedWithAMessage) {
    TSimOptions o;
    std::string error;
    EXPECT_EQ(Parse(GetParam(), o, error), TParseResult::Error);
    EXPECT_FALSE(error.empty());
}

// Each entry breaks one rule. 70000 does not fit 16 bits, header 100 is hexadecimal and exceeds a
// byte, and 60001 is refused as restart delay, work time and radio phase alike. The lone byte C3
// is cut-off UTF-8; F0 9F 98 80 is well-formed but would need two UTF-16 units. --udc and
// --stall-after need --gadget, which in turn excludes --uhid. A new limit in the parser belongs
// here with its nearest bad value.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimBadOptions,
    ::testing::Values(
        std::vector<const char*>{"--bogus"}, std::vector<const char*>{"--bus"},
        std::vector<const char*>{"stray"}, std::vector<const char*>{"--seed", "1", "--bus"},
        std::vector<const char*>{"--handheld", "10:fresh"}, std::vector<const char*>{"--handheld", "70000"},
        std::vector<const char*>{"--handheld", "10", "--handheld", "10"},
        std::vector<const char*>{"--handheld", "10,cpu"},
        std::vector<const char*>{"--handheld", "10,speed=3"},
        std::vector<const char*>{"--handheld", "10:current/erased/newer"},
        std::vector<const char*>{"--seed", "-1"}, std::vector<const char*>{"--seed", "12abc"},
        std::vector<const char*>{"--valid", "2"}, std::vector<const char*>{"--mode", "turbo"},
        std::vector<const char*>{"--drop-ack", "2.0"}, std::vector<const char*>{"--power-loss", "10"},
        std::vector<const char*>{"--power-loss", "10:0"},
        std::vector<const char*>{"--corrupt-page", "10:0:0"}, std::vector<const char*>{"--name", "a#b"},
        std::vector<const char*>{"--flash-size", "0x40000000"},
        std::vector<const char*>{"--usb-latency-us", ""}, std::vector<const char*>{"--manufacturer", "\xc3"},
        std::vector<const char*>{"--description", "\xf0\x9f\x98\x80"},
        std::vector<const char*>{"--restart-delay", "60001"}, std::vector<const char*>{"--loss", "1.5"},
        std::vector<const char*>{"--loss", "-0.1"}, std::vector<const char*>{"--loss", "5%"},
        std::vector<const char*>{"--loss", ""}, std::vector<const char*>{"--uhid-device", ""},
        std::vector<const char*>{"--gadget", "--uhid"}, std::vector<const char*>{"--stall-after", "3"},
        std::vector<const char*>{"--udc", "dummy_udc.0"}, std::vector<const char*>{"--gadget", "--udc", ""},
        std::vector<const char*>{"--gadget", "--udc", "../x"},
        std::vector<const char*>{"--gadget", "--stall-after", "-1"}, std::vector<const char*>{"--work", "F1"},
        std::vector<const char*>{"--work", "F1:"}, std::vector<const char*>{"--work", "G1:5"},
        std::vector<const char*>{"--work", "100:5"}, std::vector<const char*>{"--work", "F1:60001"},
        std::vector<const char*>{"--work", "F1:5,"}, std::vector<const char*>{"--work", "+F:5"},
        std::vector<const char*>{"--work", "F1:-5"}, std::vector<const char*>{"--handheld", "9,profile=fast"},
        std::vector<const char*>{"--handheld", "9,radio-ms=60001"}));

TEST(SimOptions, GadgetWithItsControllerAndStall) {
    TSimOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--gadget", "--udc", "dummy_udc.1", "--stall-after", "0"}, o, error), TParseResult::Ok)
        << error;
    EXPECT_TRUE(o.Gadget);
    EXPECT_FALSE(o.Uhid);
    EXPECT_EQ(o.Udc, "dummy_udc.1");
    // The optional tells "not given" from 0, so its presence is asserted before it is read.
    ASSERT_TRUE(o.StallAfter.has_value());
    EXPECT_EQ(*o.StallAfter, 0u) << "0: no output report is taken at all";
    // Parsing again into the same o must clear what the first line set: both the stall count and
    // the controller's name are gone.
    ASSERT_EQ(Parse({"--gadget"}, o, error), TParseResult::Ok) << error;
    EXPECT_FALSE(o.StallAfter.has_value());
    EXPECT_TRUE(o.Udc.empty()) << "the first free controller";
}

// Every option everywhere, but each platform's help in its own words: the kernel's devices and the
// signals where there is such a kernel, the pipes and the console's keys on Windows.
TEST(SimOptions, HelpListsTheOptions) {
    TSimOptions o;
    std::string error;
    // A valid handheld before --help does not matter: the result is Help and not Ok.
    EXPECT_EQ(Parse({"--handheld", "9", "--help"}, o, error), TParseResult::Help);
    const std::string usage = UsageText();
    // These options must be in the help on both platforms; the lists below hold what differs.
    for (const char* option : {"--bus", "--handheld", "--mode", "--valid", "--cpu-type", "--flash-size",
                               "--drop-ack", "--power-loss", "--vanish-after", "--seed", "--no-latency",
                               "--verbose", "--restart-delay", "--restart-in-place"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
#ifdef _WIN32
    const char* const shown[] = {"--bus PRÄFIX", "Namen der Pipe", "Strg+C"};
    const char* const left[] = {"--uhid",  "--gadget", "--udc",      "--stall-after",
                                "SIGTERM", "Socket",   "VERZEICHNIS"};
#else
    const char* const shown[] = {"--uhid",
                                 "--uhid-device",
                                 "--gadget",
                                 "--udc",
                                 "--stall-after",
                                 "--bus VERZEICHNIS",
                                 "SIGINT oder SIGTERM",
                                 "Dateinamen des Sockets"};
    const char* const left[] = {"Pipe", "Strg+"};
#endif
    // The search is by bytes, so the expected texts must match the help in spelling and encoding,
    // umlauts included.
    for (const char* text : shown)
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    // The reverse check: words that belong to the other platform must not occur anywhere in the
    // text.
    for (const char* text : left)
        EXPECT_EQ(usage.find(text), std::string::npos) << text;
}

} // namespace
} // namespace tandrel::sim
