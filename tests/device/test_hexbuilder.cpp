#include "containers/Containers.h"
#include "containers/Resources.h"
#include "containers/Text.h"
#include "device/BuildFirmware.h"
#include "tests/containers/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tandrel::containers;
using tandrel::device::BuildFirmwareEx;
using tandrel::device::TBuildFailure;
using tandrel::device::TBuildStatistics;
using tandrel::device::TFlashImage;
using tandrel::testing::TTempDir;

namespace {

// The update procedure's window onto the handheld flash.
constexpr uint32_t kBase = 0;
// Address 0 lands at image position 1024, and the positions below it stay erased.
constexpr uint32_t kOffset = 1024;
// With the offset of 1024 the highest address that still fits is 65536 - 1024 - 1 = 0xFBFF.
constexpr uint32_t kSize = 65536;

// The one text the builder gives for malformed records of every kind in these tests. Records
// outside the window get a different message, which names the address.
const char* const kGeneralFault = "Allgemeine Zugriffsverletzung";

// Gives an empty string when the resource is absent; the firmware test then stops at its record
// count.
std::string EmbeddedFirmware() {
    const TEmbeddedResource* r = FindEmbeddedResource("FIRMWARE");
    return r ? std::string(reinterpret_cast<const char*>(r->Data), r->Size) : std::string();
}

// An independent reading of well-formed HEX text (type 00 and 01 only, 16-bit addresses): address ->
// byte, the later record winning.
std::map<uint32_t, uint8_t> ParseDataRecords(const std::string& text, size_t& records) {
    std::map<uint32_t, uint8_t> bytes;
    records = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        std::string line = text.substr(start, end - start);
        start = end + 2;
        EXPECT_EQ(line[0], ':');
        unsigned count = std::stoul(line.substr(1, 2), nullptr, 16);
        unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
        unsigned type = std::stoul(line.substr(7, 2), nullptr, 16);
        // Start code, count, address, type and checksum take 1 + 2 + 4 + 2 + 2 = 11 characters,
        // and each data byte adds two. A record of 16 bytes is 43 characters long.
        EXPECT_EQ(line.size(), 11 + 2 * count);
        if (type == 1) {
            continue;
        }
        EXPECT_EQ(type, 0u);
        // Only data records are counted; the end record has already been passed over above.
        ++records;
        for (unsigned i = 0; i < count; ++i) {
            bytes[address + i] = static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
        }
    }
    return bytes;
}

enum class TInput { Container, File };

struct TResult {
    TFlashImage Image;
    std::string Error;
    TBuildStatistics Stats;
};

// Builds from lines given either as the lines of a (scrambling) container or as a CR LF text file.
TResult Build(const std::vector<std::string>& lines, TInput input, uint32_t base = kBase,
              uint32_t offset = kOffset, uint32_t size = kSize) {
    TResult r;
    r.Error = "left over from before";
    if (input == TInput::Container) {
        TStringContainer c;
        for (const auto& l : lines) {
            c.AddLine(Latin1ToString(l));
        }
        r.Image = BuildFirmwareEx(base, offset, size, "", &c, r.Error, &r.Stats);
    } else {
        TTempDir dir;
        std::string text;
        for (const auto& l : lines) {
            text += l + "\r\n";
        }
        r.Image = BuildFirmwareEx(base, offset, size, dir.Write("in.hex", text), nullptr, r.Error, &r.Stats);
    }
    // None exactly when the error text is set (an image of size 0 is the one exception), and the
    // failure's kind agrees with the text: callers decide by the kind and show the text.
    if (size != 0) {
        EXPECT_EQ(!r.Image, !r.Error.empty()) << r.Error;
    }
    EXPECT_EQ(r.Stats.Failure == TBuildFailure::None, r.Error.empty()) << r.Error;
    EXPECT_EQ(r.Stats.Failure == TBuildFailure::Malformed, r.Error == kGeneralFault) << r.Error;
    if (r.Image) {
        EXPECT_EQ(r.Image.Size, size);
    }
    return r;
}

// The parameter chooses the input, so each test on this fixture runs once with a container and
// once with a file.
class HexBuilder : public ::testing::TestWithParam<TInput> {};

} // namespace

TEST(HexBuilderFirmware, UpdateWindowPlacesEveryAddressAt1024Further) {
    size_t records = 0;
    const auto expected = ParseDataRecords(EmbeddedFirmware(), records);
    // Fixed figures of the embedded firmware. They have to be updated, here and in the statistics
    // below, whenever that resource changes.
    ASSERT_EQ(records, 1778u);
    ASSERT_EQ(expected.size(), 28438u);

    TStringContainer firmware;
    ASSERT_TRUE(firmware.ReloadRes("Firmware", 1));
    ASSERT_TRUE(firmware.Secure());

    TTempDir dir;
    const std::string file = dir.Write("firmware.hex", EmbeddedFirmware());
    for (TInput input : {TInput::Container, TInput::File}) {
        std::string error = "stale";
        TBuildStatistics stats;
        TFlashImage image = input == TInput::Container
                                ? BuildFirmwareEx(kBase, kOffset, kSize, "", &firmware, error, &stats)
                                : BuildFirmwareEx(kBase, kOffset, kSize, file, nullptr, error, &stats);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(error, "");
        ASSERT_EQ(image.Size, 65536u);
        EXPECT_EQ(stats.DataRecords, 1778u);
        EXPECT_EQ(stats.BytesPlaced, 28438u);
        // One line more than there are data records, because the end record counts as a line.
        EXPECT_EQ(stats.Lines, 1779u);
        size_t placed = 0;
        for (uint32_t pos = 0; pos < image.Size; ++pos) {
            // The comparison with kOffset comes first because the subtraction is unsigned:
            // position 0 would otherwise turn into a huge address.
            auto it = pos >= kOffset ? expected.find(pos - kOffset) : expected.end();
            uint8_t want = it == expected.end() ? 0xFF : it->second;
            ASSERT_EQ(image.Data[pos], want) << "position " << pos;
            placed += it != expected.end();
        }
        // The loop only sees positions inside the image. If a firmware byte belonged outside it,
        // no position would show that, but this count would come out too small.
        EXPECT_EQ(placed, expected.size());
    }
}

struct TCase {
    const char* name;
    std::vector<std::string> lines;
    // Position = address - base + offset, and it must lie below size. With base 0x10000 and offset
    // 0, address 0x10005 goes to position 5.
    uint32_t base, offset, size;
    std::string error;                           // empty: success
    std::map<uint32_t, std::vector<uint8_t>> at; // image position -> bytes; all else 0xFF
};

// Lines that do not begin with a colon are skipped, even if only a blank stands before it; the one
// exception is a byte-order mark at the very start of the input. Checksums are not compared and
// may be wrong, missing or unreadable. Missing data bytes are an error, but a last byte cut after
// one digit counts with that digit, so "A" gives 0x0A. An end record does not stop the reading,
// and the first failing line decides the error.
const std::vector<TCase>& Cases() {
    // The window message shows address - base in 32 bits: 0x10 with base 0x400 gives 0xFFFFFC10.
    // The offset is not part of it. Adding the offset must not wrap: 0xFFFFFFF0 + 0x20 would
    // become 0x10 and seem to fit the 64-byte image, yet the case expects a refusal. Extended
    // linear data is shifted by 16 bits, so 0x0001 gives 0x10000; extended segment data is
    // multiplied by 16, so 0x1000 gives 0x10000 as well.
    static const std::vector<TCase> cases = {
        {"last record of the window",
         {":10FBF000000102030405060708090A0B0C0D0E0F00", ":00000001FF"},
         kBase,
         kOffset,
         kSize,
         "",
         {{65520, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
        {"record just past the window",
         {":01FC000011F2"},
         kBase,
         kOffset,
         kSize,
         "Die Adresse 0x0000FC00 liegt ausserhalb des Flashbereichs",
         {}},
        {"record reaching past the window",
         {":10FBF800000102030405060708090A0B0C0D0E0F00"},
         kBase,
         kOffset,
         kSize,
         "Die Adresse 0x0000FBF8 liegt ausserhalb des Flashbereichs",
         {}},
        {"record below the base",
         {":01001000AA45"},
         0x400,
         0,
         0x10000,
         "Die Adresse 0xFFFFFC10 liegt ausserhalb des Flashbereichs",
         {}},
        {"first failure decides",
         {":01FC000011F2", ":0100000G"},
         kBase,
         kOffset,
         kSize,
         "Die Adresse 0x0000FC00 liegt ausserhalb des Flashbereichs",
         {}},
        {"malformed before out of window",
         {":0100000G", ":01FC000011F2"},
         kBase,
         kOffset,
         kSize,
         kGeneralFault,
         {}},
        {"offset plus address wraps in 32 bits",
         {":10002000000102030405060708090A0B0C0D0E0F00"},
         0,
         0xFFFFFFF0u,
         64,
         "Die Adresse 0x00000020 liegt ausserhalb des Flashbereichs",
         {}},
        {"offset beyond the image",
         {":0100000011EE"},
         0,
         100,
         50,
         "Die Adresse 0x00000000 liegt ausserhalb des Flashbereichs",
         {}},
        {"byte count 0 changes nothing", {":00100000F0"}, kBase, kOffset, kSize, "", {}},
        {"skipped lines",
         {"", "; comment", " :0100000011EE", "\t:01", ":0100010022DC"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1025, {0x22}}}},
        {"records after the end record",
         {":00000001FF", ":0100000033CC"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x33}}}},
        {"wrong checksum and no checksum",
         {":0100000044FF", ":01000100AB"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x44, 0xAB}}}},
        {"later record wins",
         {":020000001122CB", ":0100010099??"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x11, 0x99}}}},
        {"lower-case digits",
         {":02abcd00beef00"},
         kBase,
         kOffset,
         kSize,
         "",
         {{0xABCD + 1024, {0xBE, 0xEF}}}},
        {"extended linear address",
         {":020000040001F9", ":0100050055A5"},
         0x10000,
         0,
         0x100,
         "",
         {{5, {0x55}}}},
        {"extended linear address moves out of the update window",
         {":020000040001F9", ":0100000011EE"},
         kBase,
         kOffset,
         kSize,
         "Die Adresse 0x00010000 liegt ausserhalb des Flashbereichs",
         {}},
        {"extended segment address", {":020000021000EC", ":0100010066"}, 0x10000, 0, 0x10, "", {{1, {0x66}}}},
        {"extended address back to 0",
         {":020000040001F9", ":020000040000FA", ":0100000077"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x77}}}},
        {"other record types are ignored",
         {":0400000300001234B3", ":0400000500001234B1", ":0100000688", ":0100000011EE"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x11}}}},
        {"record of 32 data bytes",
         {":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F00"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}}}},
        {"last data byte cut after one digit",
         {":0200000012A"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x12, 0x0A}}}},
        {"byte-order mark before the first record",
         {"\xEF\xBB\xBF:0100000011EE", ":0100010022DC"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x11, 0x22}}}},
        {"byte-order mark only counts at the start of the input",
         {":0100000011EE", "\xEF\xBB\xBF:0100010022DC"},
         kBase,
         kOffset,
         kSize,
         "",
         {{1024, {0x11}}}},
        {"last data byte missing", {":0200000012"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"fields cut short", {":1"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"only the start code", {":"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"type cut after one digit acts as that type", {":0000000"}, kBase, kOffset, kSize, "", {}},
        {"not a digit in the address", {":0100X00011"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"not a digit in the data", {":01000000G1"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"blank inside a field", {":01 0000011"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"sign inside a field", {":01-0000011"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"extended linear address of one byte", {":0100000401FA"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"extended segment address without data", {":00000002FE"}, kBase, kOffset, kSize, kGeneralFault, {}},
        {"non-ASCII digit",
         {":01000000\xB9"
          "1"},
         kBase,
         kOffset,
         kSize,
         kGeneralFault,
         {}},
    };
    return cases;
}

TEST_P(HexBuilder, RecordsAndWindows) {
    for (const TCase& tc : Cases()) {
        SCOPED_TRACE(tc.name);
        TResult r = Build(tc.lines, GetParam(), tc.base, tc.offset, tc.size);
        EXPECT_EQ(r.Error, tc.error);
        if (r.Stats.Failure == TBuildFailure::OutsideWindow) {
            // The offset as a value is the one the message names.
            char text[80];
            std::snprintf(text, sizeof text, "Die Adresse 0x%08X liegt ausserhalb des Flashbereichs",
                          unsigned{r.Stats.FailureOffset});
            EXPECT_EQ(text, tc.error);
        }
        if (!tc.error.empty() || !r.Image) {
            EXPECT_FALSE(r.Image);
            continue;
        }
        std::vector<uint8_t> expected(tc.size, 0xFF);
        for (const auto& [pos, bytes] : tc.at) {
            std::copy(bytes.begin(), bytes.end(), expected.begin() + pos);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.Image.Data.get()));
    }
}

TEST_P(HexBuilder, RecordOf255DataBytesIsTakenWhole) {
    // Count 0xFF, the largest a record can state, at address 0x0100 with type 00.
    std::string line = ":FF010000";
    std::vector<uint8_t> data;
    for (int i = 0; i < 255; ++i) {
        // The XOR gives 255 different values that do not simply count up, so a shifted or repeated
        // byte would be noticed.
        data.push_back(static_cast<uint8_t>(i ^ 0x5A));
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", data.back());
        line += hex;
    }
    TResult r = Build({line + "00"}, GetParam());
    ASSERT_TRUE(r.Image) << r.Error;
    // Address 0x0100 plus the offset of 1024 is position 1280.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r.Image.Data.get() + 1024 + 0x100));
    // The position right behind the data must still be erased. A checksum taken for data would
    // leave 0x00 here.
    EXPECT_EQ(r.Image.Data[1024 + 0x100 + 255], 0xFF);
    EXPECT_EQ(r.Image.Data[1024 + 0xFF], 0xFF);
}

// The record would lie outside an image of size 0, yet no window error comes. A caller cannot tell
// this result from the error text and has to test the image itself.
TEST_P(HexBuilder, ImageSizeZeroGivesNoImageAndNoError) {
    TResult r = Build({":0100000011EE"}, GetParam(), 0, 0, 0);
    EXPECT_FALSE(r.Image);
    EXPECT_EQ(r.Error, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, HexBuilder, ::testing::Values(TInput::Container, TInput::File),
                         [](const auto& info) {
                             return info.param == TInput::Container ? "Container" : "File";
                         });

TEST(HexBuilderInput, FileAndParameterErrors) {
    TTempDir dir;
    std::string error = "stale";
    const std::string missing = (dir.Path() / "kein.hex").string();
    TBuildStatistics stats;
    EXPECT_FALSE(BuildFirmwareEx(kBase, kOffset, kSize, missing, nullptr, error, &stats));
    EXPECT_EQ(error, "Die Datei " + missing + " wurde nicht gefunden!");
    EXPECT_EQ(stats.Failure, TBuildFailure::MissingFile);

    const std::string folder = dir.Path().string();
    EXPECT_FALSE(BuildFirmwareEx(kBase, kOffset, kSize, folder, nullptr, error));
    EXPECT_EQ(error, "Die Datei " + folder + " wurde nicht gefunden!");

    EXPECT_FALSE(BuildFirmwareEx(kBase, kOffset, kSize, "", nullptr, error, &stats));
    EXPECT_EQ(error, "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=, SC=0x00000000)!");
    EXPECT_EQ(stats.Failure, TBuildFailure::NoInput);

    // A missing file is reported even with a container at hand.
    TStringContainer c;
    c.AddLine(u":0100000011EE");
    EXPECT_FALSE(BuildFirmwareEx(kBase, kOffset, kSize, missing, &c, error));
    EXPECT_EQ(error, "Die Datei " + missing + " wurde nicht gefunden!");
}

TEST(HexBuilderInput, FileWinsOverContainerAndEmptyInputsGiveAnErasedImage) {
    TTempDir dir;
    TStringContainer c;
    c.AddLine(u":0100000011EE");
    std::string error;
    TFlashImage image =
        BuildFirmwareEx(kBase, kOffset, kSize, dir.Write("f.hex", ":0100000022DD\r\n"), &c, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image.Data[1024], 0x22);

    // Input without any records is no error: the result is a complete image in which every byte is
    // 0xFF.
    TStringContainer empty;
    std::vector<TFlashImage> images;
    images.push_back(BuildFirmwareEx(kBase, kOffset, kSize, "", &empty, error));
    images.push_back(BuildFirmwareEx(kBase, kOffset, kSize, dir.Write("e.hex", ""), nullptr, error));
    for (const TFlashImage& img : images) {
        ASSERT_TRUE(img) << error;
        EXPECT_TRUE(
            std::all_of(img.Data.get(), img.Data.get() + img.Size, [](uint8_t b) { return b == 0xFF; }));
    }
}

// The byte-order mark as each way of reading HEX text delivers it: a file read by the builder, a file
// read into a container byte for byte, and decoded text (U+FEFF) in a container.
TEST(HexBuilderInput, ByteOrderMarkBeforeTheFirstRecordIsSkippedForEveryInput) {
    TTempDir dir;
    const std::string file = dir.Write("bom.hex", "\xEF\xBB\xBF:0100000011EE\r\n:00000001FF\r\n");
    TStringContainer loaded;
    ASSERT_TRUE(loaded.Reload(file, 0));
    TStringContainer decoded;
    // Here the mark is a single character, whereas the container loaded from the file holds it as
    // it was read byte by byte.
    decoded.AddLine(u"\xFEFF:0100000011EE");
    struct Input {
        const char* Name;
        std::string File;
        const TStringContainer* Container;
    };
    for (const Input& in : {Input{"file", file, nullptr}, Input{"container from the file", "", &loaded},
                            Input{"container of decoded text", "", &decoded}}) {
        SCOPED_TRACE(in.Name);
        std::string error;
        TBuildStatistics stats;
        const TFlashImage image =
            BuildFirmwareEx(kBase, kOffset, kSize, in.File, in.Container, error, &stats);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(stats.DataRecords, 1u);
        EXPECT_EQ(image.Data[1024], 0x11);
    }
}

// The scan reads like the builder but knows no window: a record at any address counts, and the
// builder's own messages come for a missing file or a malformed record.
TEST(HexBuilderInput, ScanCountsEveryRecordWithoutAWindowAndFailsLikeTheBuilder) {
    TTempDir dir;
    TBuildStatistics stats;
    std::string error = "stale";
    const std::string far = dir.Write("far.hex", ":02000004FFF00B\r\n:0400100001020304E2\r\n:00000001FF\r\n");
    ASSERT_TRUE(ScanFirmware(far, nullptr, stats, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(stats.DataRecords, 1u);
    EXPECT_EQ(stats.LowestAddress, 0xFFF00010u);
    EXPECT_EQ(stats.HighestAddress, 0xFFF00013u);

    EXPECT_FALSE(ScanFirmware(dir.Write("bad.hex", ":0400100001020X04E2\r\n"), nullptr, stats, error));
    EXPECT_EQ(error, kGeneralFault);
    EXPECT_EQ(stats.Failure, TBuildFailure::Malformed);
    const std::string missing = (dir.Path() / "none.hex").string();
    EXPECT_FALSE(ScanFirmware(missing, nullptr, stats, error));
    EXPECT_EQ(error, "Die Datei " + missing + " wurde nicht gefunden!");
    ASSERT_TRUE(ScanFirmware(dir.Write("text.txt", "keine HEX-Datei\r\n"), nullptr, stats, error));
    EXPECT_EQ(stats.DataRecords, 0u);
}

TEST(HexBuilderInput, FileLinesEndAtCrLfOrBothLikeTheContainer) {
    TTempDir dir;
    std::string error;
    // The first line ends in CR alone, the second in LF alone and the third in nothing. All three
    // records must be placed, so the last line counts even without a line end.
    TFlashImage image =
        BuildFirmwareEx(kBase, kOffset, kSize,
                        dir.Write("m.hex", ":0100000011EE\r:0100010022DC\n:0100020033CA"), nullptr, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image.Data[1024], 0x11);
    EXPECT_EQ(image.Data[1025], 0x22);
    EXPECT_EQ(image.Data[1026], 0x33);
}
