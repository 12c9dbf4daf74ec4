/*
 * Checks the string and binary containers, the embedded resources that fill them and the ownership
 * between components, each test on fresh objects. Content comes in through ReloadRes, Reload or
 * AddLine and is read back by two routes: GetLine gives plain text, while StringList shows the
 * form held in memory, so a test can tell the two apart. A failed load has to leave content,
 * version and file name as they were. Files are written to a TTempDir that lives as long as the
 * test, and a path reused there overwrites the earlier file.
 */
#include "containers/Containers.h"
#include "containers/Resources.h"
#include "containers/Text.h"
#include "tests/containers/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tandrel::containers;
using tandrel::testing::TTempDir;

namespace {

// The string is built from pointer and size, so zero bytes in the resource survive. An unknown
// name gives an empty string, which then fails the comparison with loaded content.
std::string ResourceText(const char* name) {
    const TEmbeddedResource* r = FindEmbeddedResource(name);
    return r ? std::string(reinterpret_cast<const char*>(r->Data), r->Size) : std::string();
}

// Goes through GetLine and so yields the plain text whether Secure is on or off; compare
// StringList directly to see the stored form.
std::vector<std::u16string> PlainLines(const TStringContainer& c) {
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < c.LineCount(); ++i) {
        lines.push_back(c.GetLine(i));
    }
    return lines;
}

} // namespace

TEST(EmbeddedResources, LookupIgnoresCaseAndMissingNamesRaise) {
    for (const char* name : {"FIRMWARE", "Firmware", "firmware", "RESOURCES", "Resources"}) {
        EXPECT_NE(FindEmbeddedResource(name), nullptr) << name;
    }
    // Near misses: one letter short, one too many, a trailing blank. Only case may differ; a
    // prefix or a padded name must not match.
    for (const char* name : {"", "FIRMWAR", "FIRMWARES", "Firmware ", "LOGO"}) {
        EXPECT_EQ(FindEmbeddedResource(name), nullptr) << name;
    }
    try {
        TResourceStream stream("Missing");
        FAIL() << "no error raised";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.ResName(), "Missing");
        EXPECT_NE(std::string(e.what()).find("Missing"), std::string::npos);
    }
}

TEST(EmbeddedResources, FirmwareLoadsScrambledIntoANewStringContainer) {
    TStringContainer firmware;
    // Secure is on in a new container, so the load below has to scramble without being told to.
    ASSERT_TRUE(firmware.Secure());
    ASSERT_TRUE(firmware.ReloadRes("Firmware", 7));
    EXPECT_EQ(firmware.SoftwareVersion(), 7);
    EXPECT_EQ(firmware.FileName(), "");
    ASSERT_EQ(firmware.LineCount(), 1779);
    EXPECT_EQ(firmware.GetLine(1778), u":00000001FF");

    // Joined with CR LF, the plain lines are the embedded text byte for byte.
    std::u16string joined;
    for (int32_t i = 0; i < firmware.LineCount(); ++i) {
        std::u16string plain = firmware.GetLine(i);
        const std::u16string& stored = firmware.StringList()[static_cast<size_t>(i)];
        ASSERT_EQ(stored.size(), 2 * plain.size()) << "line " << i;
        // An empty line would fail here too, since its stored and plain forms are both empty; the
        // resource must therefore hold no blank lines.
        ASSERT_NE(UnscrambleLine(stored), stored) << "line " << i << " is held in the clear";
        joined += plain + u"\r\n";
    }
    // Latin-1 gives one character per byte, so 80003 is also the byte count: 1779 lines with 2
    // characters of line end each make 3558, leaving 76445 characters of text. The match needs CR
    // LF after every line, the last included.
    EXPECT_EQ(joined, Latin1ToString(ResourceText("FIRMWARE")));
    EXPECT_EQ(joined.size(), 80003u);
}

TEST(EmbeddedResources, ResourcesLoadIntoABinaryContainer) {
    TBinaryContainer resources;
    EXPECT_EQ(resources.DataSize(), 0u);
    ASSERT_TRUE(resources.ReloadRes("Resources", 256));
    EXPECT_EQ(resources.DataSize(), 13730u);
    EXPECT_EQ(resources.SoftwareVersion(), 256);
    uint8_t head[8] = {};
    resources.GetData(head, sizeof head);
    const uint8_t expected[8] = {'T', 'D', 'L', 'R', 0x00, 0x01, 0x00, 0x00};
    // Compared with memcmp because the expected bytes contain zeros, at which a C string
    // comparison would stop.
    EXPECT_EQ(std::memcmp(head, expected, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resources.Data().data()), resources.DataSize()),
              ResourceText("RESOURCES"));
}

TEST(EmbeddedResources, MissingResourceRaisesAndLeavesContainersUnchanged) {
    TStringContainer text;
    text.AddLine(u"keep");
    text.SetSoftwareVersion(3);
    // Version 9 must not stick either: the exception has to leave both the old line and the old
    // version in place.
    EXPECT_THROW(text.ReloadRes("NoSuchResource", 9), EResNotFound);
    EXPECT_EQ(PlainLines(text), std::vector<std::u16string>{u"keep"});
    EXPECT_EQ(text.SoftwareVersion(), 3);

    TBinaryContainer bin;
    ASSERT_TRUE(bin.ReloadRes("RESOURCES", 1));
    EXPECT_THROW(bin.ReloadRes("NoSuchResource", 9), EResNotFound);
    EXPECT_EQ(bin.DataSize(), 13730u);
    EXPECT_EQ(bin.SoftwareVersion(), 1);
}

// A scrambled line holds two characters for each plain one: a filler at the even index, then the
// character XORed with kScrambleMask at the odd index. Unscrambling reads the odd positions only,
// so a last character without a partner is dropped.
TEST(Scrambling, FormOfScrambledLines) {
    EXPECT_EQ(ScrambleLine(u""), u"");
    EXPECT_EQ(UnscrambleLine(u""), u"");
    // Three characters: the 2nd is the only paired one.
    EXPECT_EQ(UnscrambleLine(std::u16string{u'x', static_cast<char16_t>(u'A' ^ kScrambleMask), u'y'}), u"A");

    // The length 11 is given because the literal starts with a NUL, where the constructor would
    // otherwise stop. With CR LF added the line has 13 characters and its scrambled form 26.
    const std::u16string line = std::u16string(u"\0:10AbC\xE4\xFF\x1234\xFFFF", 11) + u"\r\n";
    // Fillers change from call to call, so one pass could miss a value outside 32 to 254; 50
    // rounds look at 650 of them.
    for (int round = 0; round < 50; ++round) {
        std::u16string s = ScrambleLine(line);
        ASSERT_EQ(s.size(), 2 * line.size());
        for (size_t i = 0; i < line.size(); ++i) {
            EXPECT_GE(s[2 * i], 32) << i;
            EXPECT_LE(s[2 * i], 254) << i;
            // Low 8 bits masked, upper 8 bits unchanged.
            EXPECT_EQ(s[2 * i + 1], static_cast<char16_t>(line[i] ^ kScrambleMask)) << i;
        }
        EXPECT_EQ(UnscrambleLine(s), line);
    }
}

TEST(Scrambling, FillersAreNotConstant) {
    std::u16string a = ScrambleLine(std::u16string(64, u'A'));
    std::u16string b = ScrambleLine(std::u16string(64, u'A'));
    // Both inputs are the same, so the masked halves agree and only the 64 fillers can make the
    // results differ.
    EXPECT_NE(a, b);
}

TEST(StringContainer, AddLineAndGetLineGiveTheLineBackWhateverSecureIs) {
    const std::vector<std::u16string> lines = {u":10000000", u"", u"\xE4\xF6\xFC", u"\x20AC wide"};
    for (bool secure : {true, false}) {
        TStringContainer c;
        c.SetSecure(secure);
        for (const auto& l : lines) {
            c.AddLine(l);
        }
        EXPECT_EQ(PlainLines(c), lines) << "Secure " << secure;
        for (size_t i = 0; i < lines.size(); ++i) {
            // The stored length shows which form is held: the 9 characters of the first line take
            // 18 with Secure on and 9 with it off.
            EXPECT_EQ(c.StringList()[i].size(), secure ? 2 * lines[i].size() : lines[i].size());
        }
        c.ClearLines();
        EXPECT_EQ(c.LineCount(), 0);
    }
}

TEST(StringContainer, SwitchingSecureConvertsEveryStoredLine) {
    TStringContainer c;
    ASSERT_TRUE(c.ReloadRes("FIRMWARE", 1));
    const auto plain = PlainLines(c);
    c.SetSecure(false);
    // With Secure off the stored list is the plain text itself, so the list can be compared as a
    // whole.
    EXPECT_EQ(c.StringList(), plain);
    EXPECT_EQ(PlainLines(c), plain);
    // Converting a second time would treat plain text as scrambled and keep only every second
    // character.
    c.SetSecure(false); // unchanged value: nothing happens
    EXPECT_EQ(c.StringList(), plain);
    c.SetSecure(true);
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(c.StringList()[i].size(), 2 * plain[i].size());
    }
    EXPECT_EQ(PlainLines(c), plain);
}

TEST(StringContainer, GetLineOutsideTheListRaises) {
    TStringContainer c;
    EXPECT_THROW(c.GetLine(0), EStringListError);
    c.AddLine(u"a");
    EXPECT_EQ(c.GetLine(0), u"a");
    // Index 1 equals LineCount and is the first one past the end; the two extremes catch index
    // arithmetic that overflows or a sign lost in a cast.
    for (int32_t bad : {-1, 1, INT32_MIN, INT32_MAX}) {
        EXPECT_THROW(c.GetLine(bad), EStringListError) << bad;
    }
}

TEST(StringContainer, ReloadReadsLatin1LinesAndNamesTheFile) {
    TTempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> lines;
    };
    // CR LF counts as one end, but LF CR as two. In "a\r\n\r\n\n\rb" the ends are CR LF, CR LF, LF
    // and CR, which gives three empty lines between a and b. A final line end adds no empty line,
    // and an empty file has no lines at all.
    const std::vector<Case> cases = {
        {"crlf", "a\r\nb\r\n", {u"a", u"b"}},
        {"mixed ends", "a\r\nb\nc\rd", {u"a", u"b", u"c", u"d"}},
        {"empty lines", "a\r\n\r\n\n\rb", {u"a", u"", u"", u"", u"b"}},
        {"lf then cr", "a\n\r", {u"a", u""}},
        {"no end", "x", {u"x"}},
        {"empty file", "", {}},
        {"latin-1", "\xE4\xF6\xFC\xDF\r\n", {u"\xE4\xF6\xFC\xDF"}},
        {"bom stays bytes", "\xEF\xBB\xBFz", {u"\xEF\xBB\xBFz"}},
        {"nul byte", std::string("a\0b", 3), {std::u16string(u"a\0b", 3)}},
    };
    for (const auto& tc : cases) {
        std::string path = dir.Write("text.txt", tc.bytes);
        TStringContainer c;
        // A line left over from before would show up in the comparison, so this proves that Reload
        // replaces the list instead of appending to it.
        c.AddLine(u"old");
        ASSERT_TRUE(c.Reload(path, 12)) << tc.name;
        EXPECT_EQ(PlainLines(c), tc.lines) << tc.name;
        EXPECT_EQ(c.FileName(), path) << tc.name;
        EXPECT_EQ(c.SoftwareVersion(), 12) << tc.name;
    }
}

TEST(StringContainer, ReloadSplitsLinesAcrossReadBlocks) {
    // A CR LF split between two 64 KiB reads, and a line longer than a read block.
    TTempDir dir;
    // 65535 letters put the CR at the last byte of the first 65536-byte block and the LF at the
    // first byte of the next. The 200000 letters that follow are longer than three whole blocks.
    std::string first(65535, 'a');
    std::string longLine(200000, 'b');
    std::string path = dir.Write("long.txt", first + "\r\n" + longLine + "\r\nend");
    TStringContainer c;
    c.SetSecure(false);
    ASSERT_TRUE(c.Reload(path, 0));
    // Taking the separated LF for an end of its own would add an empty line and make this 4.
    ASSERT_EQ(c.LineCount(), 3);
    EXPECT_EQ(c.GetLine(0), Latin1ToString(first));
    EXPECT_EQ(c.GetLine(1), Latin1ToString(longLine));
    EXPECT_EQ(c.GetLine(2), u"end");
}

TEST(StringContainer, MissingFileChangesNothingAndReloadFromFileKeepsTheVersion) {
    TTempDir dir;
    TStringContainer c;
    std::string path = dir.Write("a.hex", "one\r\n");
    ASSERT_TRUE(c.Reload(path, 5));
    // Three ways to have no file: a name that does not exist, a folder, and an empty name. Each
    // reports false instead of raising, unlike a missing resource.
    for (const std::string& missing :
         {(dir.Path() / "none.hex").string(), dir.Path().string(), std::string()}) {
        EXPECT_FALSE(c.Reload(missing, 9)) << missing;
        EXPECT_EQ(c.FileName(), path);
        EXPECT_EQ(c.SoftwareVersion(), 5);
        EXPECT_EQ(PlainLines(c), std::vector<std::u16string>{u"one"});
    }
    dir.Write("a.hex", "two\nthree");
    // Reads again from the path kept by the last successful Reload; the failed calls above must
    // not have replaced it.
    ASSERT_TRUE(c.ReloadFromFile());
    EXPECT_EQ(PlainLines(c), (std::vector<std::u16string>{u"two", u"three"}));
    EXPECT_EQ(c.SoftwareVersion(), 5);
    EXPECT_EQ(c.FileName(), path);

    TStringContainer unnamed;
    EXPECT_FALSE(unnamed.ReloadFromFile());
}

TEST(Container, FileNameWrittenAtRunTimeIsIgnored) {
    TTempDir dir;
    TBinaryContainer c;
    // Outside loading the setter has no effect. The name changes through a successful Reload or
    // while a component is read from a stream.
    c.SetFileName("/somewhere/else.bin");
    EXPECT_EQ(c.FileName(), "");
    std::string path = dir.Write("r.bin", "12345678");
    ASSERT_TRUE(c.Reload(path, 2));
    EXPECT_EQ(c.FileName(), path);
    c.SetFileName("other.bin");
    EXPECT_EQ(c.FileName(), path);
    EXPECT_EQ(c.DoOpenFile(), OpenFileNow);
    EXPECT_EQ(c.DoUpdateFile(), UpdateFileNow);
}

TEST(BinaryContainer, GetDataCopiesAtMostDataSize) {
    TTempDir dir;
    TBinaryContainer c;
    ASSERT_TRUE(c.Reload(dir.Write("eight.bin", "ABCDEFGH"), 1));
    ASSERT_EQ(c.DataSize(), 8u);
    struct Case {
        uint32_t asked;
        std::string expected; // buffer afterwards, pre-set to '.'
    };
    // Asking for 20 of 8 bytes copies 8 and leaves the other 12 dots alone; the rest of the buffer
    // is not cleared.
    for (const Case& tc : {Case{20, "ABCDEFGH............"}, Case{4, "ABCD................"},
                           Case{0, "...................."}}) {
        std::string buffer(20, '.');
        c.GetData(reinterpret_cast<uint8_t*>(buffer.data()), tc.asked);
        EXPECT_EQ(buffer, tc.expected) << tc.asked;
    }
    TBinaryContainer empty;
    std::string buffer(4, '.');
    empty.GetData(reinterpret_cast<uint8_t*>(buffer.data()), 4);
    EXPECT_EQ(buffer, "....");
}

TEST(BinaryContainer, ReloadReadsWholeFilesAndMissingFilesChangeNothing) {
    TTempDir dir;
    std::string bytes;
    for (int i = 0; i < 100000; ++i) {
        // Since 7 is odd, the low byte runs through all 256 values every 256 steps, so zeros, line
        // ends and 0xFF all occur.
        bytes.push_back(static_cast<char>(i * 7));
    }
    TBinaryContainer c;
    std::string path = dir.Write("big.bin", bytes);
    ASSERT_TRUE(c.Reload(path, 4));
    EXPECT_EQ(c.DataSize(), bytes.size());
    TMemoryStream out;
    c.DataToStream(out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), bytes);

    EXPECT_FALSE(c.Reload((dir.Path() / "none.bin").string(), 9));
    EXPECT_FALSE(c.Reload(dir.Path().string(), 9));
    EXPECT_EQ(c.DataSize(), bytes.size());
    EXPECT_EQ(c.SoftwareVersion(), 4);

    dir.Write("big.bin", "");
    // An empty file is a successful load of no data, whereas a missing one keeps the old data.
    ASSERT_TRUE(c.ReloadFromFile());
    EXPECT_EQ(c.DataSize(), 0u);
    EXPECT_EQ(c.SoftwareVersion(), 4);
}

namespace {
// Records its own destruction.
class TProbe : public TStringContainer {
public:
    TProbe(TComponent* owner, std::vector<int>& log, int id) : TStringContainer(owner), fLog(log), fId(id) {}
    // Runs before the base class destructor, which releases the owned components, so an owner logs
    // its id ahead of its children.
    ~TProbe() override { fLog.push_back(fId); }

private:
    // Held by reference, so the vector must outlive the probes; the test declares it outside the
    // owner's block.
    std::vector<int>& fLog;
    int fId;
};
} // namespace

TEST(Component, OwnerReleasesWhatItOwns) {
    std::vector<int> log;
    {
        TBinaryContainer owner;
        // The pointer is dropped on purpose: the constructor registers the probe with its owner,
        // which deletes it.
        new TProbe(&owner, log, 1);
        auto* second = new TProbe(&owner, log, 2);
        new TProbe(second, log, 21); // owned by an owned one
        auto* third = new TProbe(&owner, log, 3);
        EXPECT_EQ(owner.ComponentCount(), 3);
        EXPECT_EQ(owner.Components(2), third);
        EXPECT_EQ(owner.Components(3), nullptr);
        EXPECT_EQ(third->Owner(), &owner);
        // Unless the probe left the list here, the owner would delete it a second time at the end
        // of the block.
        delete third; // leaves the owner's list
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(log, std::vector<int>{3});
    }
    // After 3, deleted by hand, the owner works from the last component to the first: 2, then 21
    // as part of destroying 2, then 1.
    EXPECT_EQ(log, (std::vector<int>{3, 2, 21, 1}));
}
