// The resume journal and what it rests on: the image digest, the per-user state folder and the durable
// replacement of a file. A journal is trusted only when it is complete and names this station, this
// handheld, this region and this image; anything else is ignored with a note and starts afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/containers/TempDir.h"
#include "update/ResumeJournal.h"
#include "update/Sha256.h"
#include "update/UserState.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tandrel::update {
namespace {

using tandrel::testing::TTempDir;

// The inputs are picked by how they fill 64-byte blocks. 56 bytes plus the marker byte and the
// 8-byte length make 65, one too many for a single block. A million bytes are exactly 15625
// blocks, so the padding takes a block of its own.
TEST(Sha256, KnownDigests) {
    auto hex = [](const std::string& s) {
        return DigestHex(
            Sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size())));
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padding block.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million times 'a': many whole blocks.
    EXPECT_EQ(hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The two bytes really differ: 300 * 7 is 52 modulo 256 and 301 * 7 is 59. A plain sum over the
// image would not notice the swap.
TEST(Sha256, TwoSwappedBytesGiveAnotherDigest) {
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = uint8_t(i * 7);
    }
    std::vector<uint8_t> swapped = image;
    std::swap(swapped[300], swapped[301]);
    EXPECT_NE(Sha256(image), Sha256(swapped));
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened yields an empty
// string, not an error.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UserState, ReplacedAtomicallyInFoldersItCreates) {
    TTempDir dir;
    // Neither "a" nor "b" exists yet, so the first write has to create both folders; the second
    // has to replace a file that is already there.
    const auto file = dir.Path() / "a" / "b" / "state.txt";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(file, "first\n", error)) << error;
    ASSERT_TRUE(WriteFileAtomically(file, "second\n", error)) << error;
    EXPECT_EQ(ReadAll(file), "second\n");
    // Nothing but the file is left beside it (no temporary file).
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(ReadSmallFile(file, 100), "second\n");
    // The file holds 7 bytes. Over the limit the result is empty rather than the first 3 bytes, so
    // a caller never takes a part for the whole.
    EXPECT_EQ(ReadSmallFile(file, 3), std::nullopt) << "larger than allowed";
    EXPECT_TRUE(RemoveFileAt(file));
    EXPECT_EQ(ReadSmallFile(file, 100), std::nullopt);
    EXPECT_TRUE(RemoveFileAt(file)) << "already gone is gone";
}

TEST(UserState, AFolderThatIsAFileGivesAReason) {
    TTempDir dir;
    const std::string blocker = dir.Write("blocker", "x");
    std::string error;
    // Directly under the file, and further down: the file is named as what is in the way.
    for (const char* below : {"state.txt", "tandrel/state.txt"}) {
        // In the first round the blocker is the direct parent of the file, in the second it stands
        // one level higher. The message has to name the blocker in both, not the "tandrel" folder
        // that could not be created.
        EXPECT_FALSE(WriteFileAtomically(std::filesystem::path(blocker) / below, "x", error));
        EXPECT_NE(error.find("blocker: eine Datei steht, wo ein Ordner sein muss"), std::string::npos)
            << error;
    }
}

#ifndef _WIN32
// Sets an environment variable for one test and puts the old value back.
class TEnvironment {
public:
    TEnvironment(const char* name, const char* value) : fName(name) {
        // The old value is copied into a string before the variable changes, because setenv and
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            fOld = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Nested objects for the same variable restore correctly because they are destroyed in reverse
    // order. The environment belongs to the whole process, so no other thread should use it
    // meanwhile.
    ~TEnvironment() {
        if (fOld) {
            ::setenv(fName, fOld->c_str(), 1);
        } else {
            ::unsetenv(fName);
        }
    }

private:
    // The pointer is kept, not a copy, so the name must outlive the object; the string literals
    // used here do.
    const char* fName;
    // Empty means the variable did not exist, which is different from existing with an empty
    // value: the destructor then unsets it.
    std::optional<std::string> fOld;
};

TEST(UserState, FolderFromXdgStateHomeElseHome) {
    // HOME stays set throughout, so the first check also shows that an absolute XDG_STATE_HOME
    // takes precedence over it.
    TEnvironment home("HOME", "/home/someone");
    {
        TEnvironment xdg("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(UserStateDirectory(), std::filesystem::path("/var/state/tandrel"));
    }
    {
        // A relative XDG_STATE_HOME is to be ignored.
        TEnvironment xdg("XDG_STATE_HOME", "relative/state");
        EXPECT_EQ(UserStateDirectory(), std::filesystem::path("/home/someone/.local/state/tandrel"));
    }
    TEnvironment xdg("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(UserStateDirectory(), std::filesystem::path("/home/someone/.local/state/tandrel"));
}
#endif

// ---- the journal ---------------------------------------------------------------------------------

constexpr uint32_t kSerial = 100123;
constexpr uint16_t kAddress = 9;
constexpr uint16_t kMac = 0x4D10;
constexpr uint32_t kStart = 0x10000;
// Four sectors, starting at 0x10000, 0x11000, 0x12000 and 0x13000.
constexpr uint32_t kLength = 4 * 4096;

// The same seed gives the same digest, another seed stands for another image. The hashed length is
// always kLength, whatever region length a test passes to BeginRegion.
TSha256Digest Digest(uint8_t seed) {
    std::vector<uint8_t> image(kLength, seed);
    return Sha256(image);
}

// Journals from one fixture share the folder and the note list, so making several in turn plays
// successive runs on one computer.
struct TJournalFixture {
    TTempDir Dir;
    std::vector<std::string> Notes;
    TResumeJournal Make(uint32_t serial = kSerial, uint16_t address = kAddress,
                        std::optional<uint16_t> mac = kMac) {
        // The callback holds a pointer to this fixture, so a journal must not outlive it.
        TResumeJournal journal(Dir.Path(), serial, address,
                               [this](const std::string& t) { Notes.push_back(t); });
        // The address is set before the caller reaches BeginRegion, which compares it with the one
        // in the file. Passing nullopt plays a run in which the handheld's address is not known.
        journal.SetMacAddress(mac);
        return journal;
    }
};

TEST(ResumeJournal, SectorsVerifiedInOneRunAreKnownToTheNext) {
    TJournalFixture f;
    {
        TResumeJournal first = f.Make();
        first.BeginRegion(kStart, kLength, Digest(1), false);
        first.SectorVerified(kStart);
        // The sector in between is left out on purpose: the journal records single sectors, not a
        // point up to which all is done.
        first.SectorVerified(kStart + 2 * 4096);
        EXPECT_TRUE(first.Verified(kStart));
        EXPECT_FALSE(first.Verified(kStart + 4096));
    }
    TResumeJournal second = f.Make();
    second.BeginRegion(kStart, kLength, Digest(1), true);
    EXPECT_EQ(second.SectorsTakenOver(), 2u);
    EXPECT_TRUE(second.Verified(kStart));
    EXPECT_FALSE(second.Verified(kStart + 4096));
    EXPECT_TRUE(second.Verified(kStart + 2 * 4096));
    EXPECT_TRUE(f.Notes.empty());

    // Not trusted (no resume): the same file starts afresh.
    TResumeJournal third = f.Make();
    // Without resume the file is reset by BeginRegion itself. This run verifies nothing, yet the
    // next one, which does resume, finds no sectors to take over.
    third.BeginRegion(kStart, kLength, Digest(1), false);
    EXPECT_FALSE(third.Verified(kStart));
    TResumeJournal fourth = f.Make();
    fourth.BeginRegion(kStart, kLength, Digest(1), true);
    EXPECT_EQ(fourth.SectorsTakenOver(), 0u);

    // The control block is written: the file is gone.
    fourth.SectorVerified(kStart);
    EXPECT_TRUE(std::filesystem::exists(fourth.FileFor(kStart)));
    // Completion clears both the file and the sectors held in memory, so Verified answers false
    // afterwards.
    fourth.RegionComplete(kStart);
    EXPECT_FALSE(std::filesystem::exists(fourth.FileFor(kStart)));
    EXPECT_FALSE(fourth.Verified(kStart));
}

// A journal left by one run and spoilt in some way before the next (resuming) run reads it.
struct IgnoredCase {
    const char* Name;
    // Gets the fixture to write a competing journal into the same folder, and the path to alter
    // the file directly; most cases need one of the two.
    std::function<void(TJournalFixture& f, const std::filesystem::path& file)> Spoil;
    const char* NoteHolds;
};

// GoogleTest finds this by its name and argument types. Without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.Name;
}

class IgnoredJournal : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredJournal, IsNotTrustedAndSaysSo) {
    const IgnoredCase& c = GetParam();
    TJournalFixture f;
    std::filesystem::path file;
    {
        // The first run leaves a good journal with two sectors, so whatever makes the second run
        // refuse it comes from Spoil.
        TResumeJournal first = f.Make();
        first.BeginRegion(kStart, kLength, Digest(1), false);
        first.SectorVerified(kStart);
        first.SectorVerified(kStart + 4096);
        file = first.FileFor(kStart);
    }
    c.Spoil(f, file);
    TResumeJournal second = f.Make();
    second.BeginRegion(kStart, kLength, Digest(1), true);
    EXPECT_EQ(second.SectorsTakenOver(), 0u);
    EXPECT_FALSE(second.Verified(kStart));
    EXPECT_FALSE(second.Verified(kStart + 4096));
    // This has to stop the test on failure, since the next lines index the first note. One refusal
    // gives exactly one note, holding both the reason and the consequence.
    ASSERT_EQ(f.Notes.size(), 1u);
    EXPECT_NE(f.Notes[0].find(c.NoteHolds), std::string::npos) << f.Notes[0];
    EXPECT_NE(f.Notes[0].find("nicht verwendet"), std::string::npos) << f.Notes[0];
    // The spoilt file is replaced by this run's empty journal at once.
    TResumeJournal third = f.Make();
    // Resuming again without a further note shows that the file on disk is valid once more, merely
    // without sectors.
    third.BeginRegion(kStart, kLength, Digest(1), true);
    EXPECT_EQ(third.SectorsTakenOver(), 0u);
    EXPECT_EQ(f.Notes.size(), 1u) << "the replaced journal reads well";
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before a journal reads the file.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each case name becomes part of a test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, IgnoredJournal,
    ::testing::Values(
        IgnoredCase{"AnotherImage",
                    [](TJournalFixture& f, const std::filesystem::path&) {
                        // Station, address and MAC address are unchanged, so this journal lands in
                        // the same file and differs from the expected one in its digest alone.
                        TResumeJournal other = f.Make();
                        other.BeginRegion(kStart, kLength, Digest(2), false);
                        other.SectorVerified(kStart);
                        other.SectorVerified(kStart + 4096);
                    },
                    "anderen Abbild"},
        IgnoredCase{"Truncated",
                    [](TJournalFixture&, const std::filesystem::path& file) {
                        const std::string text = ReadAll(file);
                        // Every remaining line is still well formed, so the reason is an
                        // incomplete journal and not an unreadable one.
                        WriteText(file, text.substr(0, text.size() - 4)); // "end\n" cut off
                    },
                    "unvollständig"},
        IgnoredCase{"CutInTheMiddleOfALine",
                    [](TJournalFixture&, const std::filesystem::path& file) {
                        const std::string text = ReadAll(file);
                        // Ten characters are "sector " and three of the eight digits. The end line
                        // is gone too, but the malformed line decides the reason.
                        WriteText(file, text.substr(0, text.find("sector") + 10));
                    },
                    "unlesbar"},
        IgnoredCase{"AnotherHandheldsJournalUnderThisName",
                    [](TJournalFixture& f, const std::filesystem::path& file) {
                        // This journal belongs to address 10 and is copied over the file of
                        // address 9: what the file says about its owner counts, not its name.
                        TResumeJournal other = f.Make(kSerial, 10);
                        other.BeginRegion(kStart, kLength, Digest(1), false);
                        other.SectorVerified(kStart);
                        WriteText(file, ReadAll(other.FileFor(kStart)));
                    },
                    "anderen Tandrel"},
        IgnoredCase{"AnotherHandheldAtThisAddress",
                    [](TJournalFixture& f, const std::filesystem::path&) {
                        // The MAC address is not part of the file name, so a different handheld
                        // given the same network address reaches this very file. The stored
                        // address is what tells the two apart.
                        TResumeJournal other = f.Make(kSerial, kAddress, 0x1234);
                        other.BeginRegion(kStart, kLength, Digest(1), false);
                        other.SectorVerified(kStart);
                    },
                    "MAC-Adresse 1234"},
        IgnoredCase{"WrittenWithoutAMacAddress",
                    [](TJournalFixture& f, const std::filesystem::path&) {
                        // A journal without a MAC address cannot show which handheld it was
                        // written for, so it is refused although everything else agrees.
                        TResumeJournal other = f.Make(kSerial, kAddress, std::nullopt);
                        other.BeginRegion(kStart, kLength, Digest(1), false);
                        other.SectorVerified(kStart);
                    },
                    "ohne bekannte MAC-Adresse"},
        IgnoredCase{"AnEarlierVersionsJournal",
                    [](TJournalFixture&, const std::filesystem::path& file) {
                        std::string text = ReadAll(file);
                        text.replace(0, text.find('\n'), "tandrel resume journal 1");
                        // Removes the whole line including its line end: with the line starting at
                        // m and its newline at n, that is n + 1 - m characters.
                        text.erase(text.find("mac "),
                                   text.find('\n', text.find("mac ")) + 1 - text.find("mac "));
                        WriteText(file, text);
                    },
                    "unlesbar"},
        IgnoredCase{"AnotherStationsJournalUnderThisName",
                    [](TJournalFixture& f, const std::filesystem::path& file) {
                        TResumeJournal other = f.Make(4711, kAddress);
                        other.BeginRegion(kStart, kLength, Digest(1), false);
                        other.SectorVerified(kStart);
                        WriteText(file, ReadAll(other.FileFor(kStart)));
                    },
                    "Zentrale 4711"},
        IgnoredCase{"AnotherRegionLength",
                    [](TJournalFixture& f, const std::filesystem::path&) {
                        TResumeJournal other = f.Make();
                        // Three sectors instead of four, with the same digest as before, so the
                        // region's length is the one difference.
                        other.BeginRegion(kStart, kLength - 4096, Digest(1), false);
                        other.SectorVerified(kStart);
                    },
                    "anderen Bereich"},
        IgnoredCase{"SectorOutsideTheRegion",
                    [](TJournalFixture&, const std::filesystem::path& file) {
                        std::string text = ReadAll(file);
                        // The line is well formed and stands before the end line, but address 0
                        // lies below kStart. One such sector discards the whole journal, including
                        // the two good ones.
                        text.insert(text.find("end\n"), "sector 00000000\n");
                        WriteText(file, text);
                    },
                    "unlesbar"},
        IgnoredCase{
            "Garbage",
            [](TJournalFixture&,
               const std::filesystem::path& file) { WriteText(file, std::string("\x00\xff garbage\n", 11)); },
            "unlesbar"},
        IgnoredCase{"Huge",
                    [](TJournalFixture&,
                       const std::filesystem::path& file) { WriteText(file, std::string(1 << 20, 'x')); },
                    "nicht gelesen werden"}),
    [](const auto& info) { return std::string(info.param.Name); });

#ifndef _WIN32
// A FIFO where the journal belongs is not opened at all: reading it would wait for a writer that never
// comes, after the handheld was locked, and Ctrl-C would not end the wait.
TEST(ResumeJournal, AFifoInItsPlaceIsRefusedWithoutOpeningIt) {
    TJournalFixture f;
    std::filesystem::path file;
    {
        TResumeJournal first = f.Make();
        first.BeginRegion(kStart, kLength, Digest(1), false);
        first.SectorVerified(kStart);
        file = first.FileFor(kStart);
    }
    // mkfifo fails if the path already exists, so the regular journal has to go first.
    std::filesystem::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    TResumeJournal second = f.Make();
    // BeginRegion runs on its own thread so that a blocking open cannot hang the whole test. The
    // async policy is needed because a deferred call would not start until someone waits for it
    // without a time limit.
    auto begun =
        std::async(std::launch::async, [&] { second.BeginRegion(kStart, kLength, Digest(1), true); });
    if (begun.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the reader so that the test ends, and fail.
        const int writer = open(file.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening the write end lets the blocked reader continue, and closing it gives that reader
        // an end of file. With O_NONBLOCK the open fails instead of waiting when nobody is
        // reading.
        if (writer >= 0) {
            close(writer);
        }
        // The thread works on local objects by reference, so it has to finish before FAIL leaves
        // the test.
        begun.wait();
        FAIL() << "the journal's FIFO was opened for reading";
    }
    // The future is ready, so the thread's changes to the journal and the notes can be read here
    // without a lock.
    EXPECT_EQ(second.SectorsTakenOver(), 0u);
    ASSERT_EQ(f.Notes.size(), 1u);
    EXPECT_NE(f.Notes[0].find("keine gewöhnliche Datei"), std::string::npos) << f.Notes[0];
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "replaced by this run's journal";
}
#endif

TEST(ResumeJournal, AJournalThatCannotBeWrittenIsNotedOnceAndTheRunGoesOn) {
    TTempDir dir;
    const std::string blocker = dir.Write("blocker", "x");
    std::vector<std::string> notes;
    // The folder would have to lie beneath a regular file, so it cannot be created and no write
    // can succeed.
    TResumeJournal journal(std::filesystem::path(blocker) / "tandrel", kSerial, kAddress,
                           [&](const std::string& t) { notes.push_back(t); });
    journal.BeginRegion(kStart, kLength, Digest(1), true);
    journal.SectorVerified(kStart);
    journal.SectorVerified(kStart + 4096);
    // BeginRegion and two verified sectors give one note between them, not one for each failed
    // write.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("kann nicht geschrieben werden"), std::string::npos) << notes[0];
    EXPECT_TRUE(journal.Verified(kStart)) << "what this run verified it still knows";
    // Must also get through when there is no journal file to remove.
    journal.RegionComplete(kStart);
}

} // namespace
} // namespace tandrel::update
