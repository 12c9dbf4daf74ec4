/*
 * Checks the text helpers in memory, from bytes to UTF-16, to UTF-8 and back, and into lines, and
 * then the line reader on a real file. The conversions are run over tables of input and expected
 * output, including malformed input, which is replaced, kept or dropped but raises nothing.
 */
#include "containers/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/containers/TempDir.h"

using namespace tandrel::containers;

namespace {
std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
} // namespace

TEST(Text, DecodeTextHonoursByteOrderMarks) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string text;
    };
    // A byte order mark picks the decoding and is not part of the result. In the big-endian case
    // the 5 bytes after the mark make two characters and one byte over, which is dropped. The
    // 4-byte UTF-8 sequence is U+1F600 and becomes the surrogate pair D83D DE00.
    const std::vector<Case> cases = {
        {"no mark: Latin-1", "a\xE4\r\n", u"a\xE4\r\n"},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a\xC3\xA4\xE2\x82\xAC",
         u"a\xE4\x20AC"},
        {"UTF-8 mark, invalid byte kept", "\xEF\xBB\xBF\xFFz", u"\xFFz"},
        {"UTF-8 mark, astral", "\xEF\xBB\xBF\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"UTF-16 LE",
         std::string("\xFF\xFE"
                     "a\0\xAC\x20",
                     6),
         u"a\x20AC"},
        {"UTF-16 BE, odd byte dropped", std::string("\xFE\xFF\0a\x20\xAC\x01", 7), u"a\x20AC"},
        {"only a mark", "\xEF\xBB\xBF", u""},
        {"empty", "", u""},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(DecodeText(Bytes(tc.bytes)), tc.text) << tc.name;
    }
}

TEST(Text, Utf8ConversionRoundTrips) {
    // The literal is split after \xFC because the b and e that follow are hex digits and would be
    // read as part of the escape.
    const std::u16string text = u"Bestehende Version \xFC"
                                u"berschreiben \x20AC \xD83D\xDE00";
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(ToUtf8(u"ung\xFCltig"), "ung\xC3\xBCltig");
    // A lone surrogate has no UTF-8 form and turns into U+FFFD, so such text does not survive the
    // round trip.
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD"); // unpaired surrogate
}

TEST(Text, SplitLinesEndsAtCrLfOrBoth) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    };
    // In "a\r\r\nb" the first CR is an end of its own and the second pairs with the LF, which
    // leaves one empty line.
    const std::vector<Case> cases = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\n", {u"a"}},
        {u"a\r\nb", {u"a", u"b"}},
        {u"a\rb\nc\r\nd\n", {u"a", u"b", u"c", u"d"}},
        {u"\r\n\r\n", {u"", u""}},
        {u"\n\r", {u"", u""}},
        {u"a\r\r\nb", {u"a", u"", u"b"}},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(SplitLines(tc.text), tc.lines) << ToUtf8(tc.text);
    }
}

// A line longer than the bound ends the reading as a failure instead of growing without limit; the
// lines before it and a line at the bound itself are read.
TEST(Text, FileReaderRefusesAnEndlessLine) {
    tandrel::testing::TTempDir dir;
    const std::string atBound(TTextFileReader::kMaxLineLength, 'a');
    // The third line is just one character over the bound, so together with the second it pins the
    // limit exactly.
    const std::string file = dir.Write("long.txt", "first\n" + atBound + "\n" + atBound + "b\nlast\n");
    TTextFileReader reader;
    ASSERT_TRUE(reader.Open(file));
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line.size(), TTextFileReader::kMaxLineLength);
    EXPECT_FALSE(reader.ReadLine(line));
    EXPECT_TRUE(reader.Failed());
}
