// Files by UTF-8 name on every platform: names outside ASCII are the names on disk (on Windows the
// narrow C functions would take them in the ANSI code page), and what a name is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/File.h"
#include "tests/containers/TempDir.h"

namespace tandrel::containers {
namespace {

// u8string gives UTF-8 on every platform, but in char8_t, which does not convert to std::string;
// the bytes are copied over unchanged.
std::string Utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

TEST(Files, NamesOutsideAsciiAreTheNamesOnDisk) {
    testing::TTempDir temp;
    // TTempDir leaves its path empty when it cannot make a folder. Going on would turn the names
    // below into relative ones in the working directory.
    ASSERT_FALSE(temp.Path().empty());
    const std::filesystem::path folder = temp.Path() / std::filesystem::path(u8"Jürgen");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // The native separator: "...\Jürgen\Prüfung.bin" on Windows.
    const std::string name = Utf8(folder / std::filesystem::path(u8"Prüfung.bin"));

    // Holds both LF and CR, which a text mode stream on Windows could change, along with a zero
    // and bytes above 0x7F.
    const std::vector<unsigned char> bytes = {0x00, 0xC3, 0xBC, 0xFF, 0x0A, 0x0D};
    std::FILE* out = OpenFile(name, "wb");
    ASSERT_NE(out, nullptr) << name << ": " << errno;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    ASSERT_EQ(std::fclose(out), 0);

    // Seen by the system under exactly that name, and nothing else beside it.
    std::vector<std::string> names;
    // Listing the folder does not go through OpenFile, so a name converted wrongly in the same way
    // for writing and reading still shows up.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(Utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"Prüfung.bin"});

    std::FILE* in = OpenFile(name, "rb");
    ASSERT_NE(in, nullptr);
    // Larger than the six bytes written, so that bytes added on the way would be read and noticed.
    std::vector<unsigned char> back(16);
    back.resize(std::fread(back.data(), 1, back.size(), in));
    std::fclose(in);
    EXPECT_EQ(back, bytes) << "binary mode: no line ends changed";

    TReadOnlyFile file;
    ASSERT_TRUE(file.Open(name));
    EXPECT_EQ(file.Size(), bytes.size());
    EXPECT_TRUE(IsRegularFile(name));
    EXPECT_EQ(KindOfFile(name), TFileKind::Regular);
    EXPECT_EQ(KindOfFile(Utf8(folder)), TFileKind::Directory);
}

TEST(Files, WhatANameIsAndWhatCannotBeOpened) {
    testing::TTempDir temp;
    ASSERT_FALSE(temp.Path().empty());
    const std::string missing = Utf8(temp.Path() / std::filesystem::path(u8"fehlt-ö.bin"));
    const std::string inMissingFolder =
        Utf8(temp.Path() / std::filesystem::path(u8"kein-Ordner-ä") / std::filesystem::path(u8"x.bin"));
#ifdef _WIN32
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    // A name with a NUL inside counts as missing; handed on as a C string it would be cut to "a"
    // and could hit another file.
    struct Case {
        const char* what;
        std::string name;
        TFileKind kind;
    } cases[] = {
        {"missing", missing, TFileKind::Missing},
        {"in a missing folder", inMissingFolder, TFileKind::Missing},
        {"empty", "", TFileKind::Missing},
        {"with a NUL inside", std::string("a\0b", 3), TFileKind::Missing},
        {"the temporary folder", Utf8(temp.Path()), TFileKind::Directory},
        {"the null device", device, TFileKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KindOfFile(c.name), c.kind) << c.what;
        EXPECT_FALSE(IsRegularFile(c.name)) << c.what;
    }
    for (const std::string& name : {missing, inMissingFolder, std::string(), std::string("a\0b", 3)}) {
        // Cleared first so that the ENOENT below must come from this call, also for names that are
        // refused for their form.
        errno = 0;
        EXPECT_EQ(OpenFile(name, "rb"), nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
    }
    errno = 0;
    EXPECT_EQ(OpenFile(inMissingFolder, "wb"), nullptr) << "no folder is made";
    EXPECT_EQ(errno, ENOENT);
    // A failed open for writing must leave nothing behind, not even the parent folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp.Path()) / u8"kein-Ordner-ä"));
    // The null device takes what is written.
    std::FILE* sink = OpenFile(device, "wb");
    // A device is not a regular file, yet OpenFile accepts it; the two questions have separate
    // answers.
    ASSERT_NE(sink, nullptr);
    EXPECT_GE(std::fputs("x", sink), 0);
    EXPECT_EQ(std::fclose(sink), 0);
}

} // namespace
} // namespace tandrel::containers
