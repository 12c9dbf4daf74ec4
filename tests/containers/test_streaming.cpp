/*
 * Writes components to memory streams and reads them back, checking both the restored values and
 * the exact bytes. Stream and Read wrap the two directions, and Find locates a property's value so
 * that a test can compare or overwrite it. A stream carries a signature, the class name, then
 * properties by name, closed by one end marker for the properties and one for the child
 * components. Damaged input has to end in EReadError with the loading state cleared.
 */
#include "containers/Containers.h"
#include "containers/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tandrel::containers;

namespace {

std::vector<uint8_t> Stream(TComponent& c) {
    TMemoryStream s;
    c.WriteComponent(s);
    return s.Bytes();
}

// Position of the property name (length byte + name) in a written stream.
size_t Find(const std::vector<uint8_t>& bytes, std::string_view name) {
    // The length byte in front keeps a short name from matching the tail of a longer property
    // name.
    std::string needle(1, static_cast<char>(name.size()));
    needle += name;
    auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    // Returns the index just past the name, where the value starts: "Data" found at position p
    // gives p + 5.
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin()) + needle.size();
}

void Read(TComponent& c, const std::vector<uint8_t>& bytes) {
    TMemoryStream s(bytes);
    c.ReadComponent(s);
}

} // namespace

TEST(Streaming, StringContainerRoundTripsInItsStoredForm) {
    for (bool secure : {true, false}) {
        TStringContainer source;
        source.SetSecure(secure);
        source.SetID(1);
        // 300 needs more than one byte and 65535 is the top of the Word range, so a value cut or
        // sign-extended on the way would show.
        source.SetModuleType(300);
        source.SetHardwareVersion(65535);
        source.SetSoftwareVersion(135);
        source.SetUpdateOnOpen(true);
        // Covers an empty line, characters inside and beyond Latin-1, and one of 300 characters,
        // too long for a one-byte length.
        const std::vector<std::u16string> lines = {u":10000000AB", u"", u"\xE4", u"\x20AC",
                                                   std::u16string(300, u'x')};
        for (const auto& l : lines) {
            source.AddLine(l);
        }
        const auto bytes = Stream(source);

        TStringContainer copy; // Secure on by default: a stream with Secure off must not be converted
        Read(copy, bytes);
        EXPECT_EQ(copy.Secure(), secure);
        // Compares the stored forms, fillers included: a copy that unscrambled and scrambled again
        // would differ here although GetLine agreed.
        EXPECT_EQ(copy.StringList(), source.StringList());
        ASSERT_EQ(copy.LineCount(), 5);
        for (int32_t i = 0; i < copy.LineCount(); ++i) {
            EXPECT_EQ(copy.GetLine(i), lines[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(copy.ID(), 1);
        EXPECT_EQ(copy.ModuleType(), 300);
        EXPECT_EQ(copy.HardwareVersion(), 65535);
        EXPECT_EQ(copy.SoftwareVersion(), 135);
        EXPECT_TRUE(copy.UpdateOnOpen());
        EXPECT_EQ(copy.ComponentState() & csLoading, 0u);
    }
}

TEST(Streaming, StringListIsAListOfStringValues) {
    TStringContainer c;
    // Random fillers would make the bytes below unpredictable, so the lines are stored plain.
    c.SetSecure(false);
    c.AddLine(u"AB");
    c.AddLine(u"\x20AC");
    const auto bytes = Stream(c);
    size_t at = Find(bytes, "StringList");
    ASSERT_NE(at, std::string::npos);
    const std::vector<uint8_t> expected = {
        0x01,                             // vaList
        0x06, 2, 'A', 'B',                // vaString "AB"
        0x12, 1, 0,   0,   0, 0xAC, 0x20, // vaWString, 1 character, U+20AC
        0x00,                             // end of list
        0x00,                             // end of properties
        0x00,                             // no child components
    };
    // The exact size also fixes StringList as the last property written: after its value come only
    // the two end markers.
    ASSERT_EQ(bytes.size(), at + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<long>(at)));
}

TEST(Streaming, BinaryDataIsRawSizeThenBytes) {
    TBinaryContainer source;
    ASSERT_TRUE(source.ReloadRes("RESOURCES", 256));
    const auto bytes = Stream(source);
    size_t at = Find(bytes, "Data");
    // The value is a 4-byte little-endian size followed directly by the data, with no value type
    // byte before it.
    ASSERT_NE(at, std::string::npos);
    // 13,730 = 0x000035A2, then the data itself, then the two end markers.
    ASSERT_EQ(bytes.size(), at + 4 + 13730 + 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                   bytes.begin() + static_cast<long>(at) + 8),
              (std::vector<uint8_t>{0xA2, 0x35, 0x00, 0x00, 'T', 'D', 'L', 'R'}));

    TBinaryContainer copy;
    Read(copy, bytes);
    EXPECT_EQ(copy.DataSize(), 13730u);
    EXPECT_TRUE(std::equal(copy.Data().begin(), copy.Data().end(), source.Data().begin()));
    EXPECT_EQ(copy.SoftwareVersion(), 256);
}

TEST(Streaming, FileNameIsTakenOnlyWhileLoading) {
    TStringContainer source;
    TMemoryStream s;
    {
        // Build a stream by hand that names a file: SetFileName would refuse it at run time.
        TWriter w(s);
        w.WriteSignature();
        w.WriteStr("TStringContainer");
        w.WriteStr("");
        w.WritePropName("FileName");
        w.WriteByteString("/opt/tandrel/firmware.hex");
        w.WritePropName("LineCount");
        // The value still has to be read and skipped, or the reader would take it for the next
        // property name.
        w.WriteInteger(99); // read-only: dropped
        // The first empty string ends the properties, the second the child components.
        w.WriteStr("");
        w.WriteStr("");
    }
    // Writing left the position at the end of the stream, so it must go back before reading.
    s.SetPosition(0);
    source.ReadComponent(s);
    EXPECT_EQ(source.FileName(), "/opt/tandrel/firmware.hex");
    EXPECT_EQ(source.LineCount(), 0);
    source.SetFileName("x");
    EXPECT_EQ(source.FileName(), "/opt/tandrel/firmware.hex");
}

TEST(Streaming, MalformedStreamsRaiseReadErrors) {
    TStringContainer text;
    text.AddLine(u"line one");
    text.AddLine(u"\x20AC");
    TBinaryContainer bin;
    ASSERT_TRUE(bin.ReloadRes("RESOURCES", 1));

    // Every cut-off prefix of a good stream fails cleanly.
    for (TComponent* c : std::initializer_list<TComponent*>{&text, &bin}) {
        const auto good = Stream(*c);
        // Cuts at each of the first 400 lengths, where names and short values lie, then at every
        // 997th, enough for the long block of data without thousands of slow reads.
        for (size_t n = 0; n < good.size(); n += (n < 400 ? 1 : 997)) {
            TStringContainer t;
            TBinaryContainer b;
            // The target must be of the class that was written; another class raises EReadError by
            // itself and would hide whether the cut was noticed.
            TComponent& target = (c == &text) ? static_cast<TComponent&>(t) : static_cast<TComponent&>(b);
            EXPECT_THROW(
                Read(target, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n))),
                EReadError)
                << c->ClassName() << " cut at " << n;
            // A container left in the loading state would go on accepting values, such as
            // FileName, that are refused at run time.
            EXPECT_EQ(target.ComponentState() & csLoading, 0u);
        }
    }

    // Works on a copy and overwrites in place, so the length and all later bytes stay as they
    // were. The patch must fit inside the stream.
    auto patched = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    const auto goodBin = Stream(bin);
    const size_t data = Find(goodBin, "Data");
    const auto goodText = Stream(text);
    const size_t list = Find(goodText, "StringList");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool binary;
    };
    // 0xA3, 0x35 makes the size 13731, one more than the data: the extra byte swallows the first
    // end marker, and the one left cannot serve for both. The huge lengths must be refused
    // although the rest of the stream is short. For the unknown property, list - 4 points at the
    // last four letters of the name, giving "StringLisx" with its length byte still right.
    const std::vector<Case> cases = {
        {"wrong signature", patched(goodText, 0, {'X'}), false},
        {"wrong class", Stream(bin), false},
        {"Data longer than the stream", patched(goodBin, data, {0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"Data one byte too long", patched(goodBin, data, {0xA3, 0x35, 0, 0}), true},
        {"string list without list marker", patched(goodText, list, {0x06}), false},
        {"long string longer than the stream", patched(goodText, list, {0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0x7F}),
         false},
        {"wide string longer than the stream", patched(goodText, list, {0x01, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}),
         false},
        {"unknown value type", patched(goodText, list, {0x01, 0x63}), false},
        {"unknown property", patched(goodText, list - 4, {'L', 'i', 's', 'x'}), false},
    };
    for (const auto& tc : cases) {
        TStringContainer t;
        TBinaryContainer b;
        TComponent& target = tc.binary ? static_cast<TComponent&>(b) : static_cast<TComponent&>(t);
        EXPECT_THROW(Read(target, tc.bytes), EReadError) << tc.name;
    }

    // A Word property out of range.
    TMemoryStream s;
    TWriter w(s);
    w.WriteSignature();
    w.WriteStr("TBinaryContainer");
    w.WriteStr("");
    w.WritePropName("SoftwareVersion");
    // 70000 is above 65535 and would wrap to 4464 if cut to 16 bits. The stream is otherwise
    // complete, so only the range can raise the error.
    w.WriteInteger(70000);
    w.WriteStr("");
    w.WriteStr("");
    s.SetPosition(0);
    TBinaryContainer b;
    EXPECT_THROW(b.ReadComponent(s), EReadError);
}
