// tandrel-tool legacy ... as processes against a simulated station with a handheld behind its X-Bus:
// version, test mode and reset, and flash with its image window, the blocks it skips and boot mode
// left on every path once it was asked for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "device/VSM_Wire.h"
#include "tests/tools/HandheldCases.h"

namespace tandrel::tool::testing {
namespace {

using sim::TSimStation;
namespace fs = std::filesystem;
namespace w = device::wire;

// One Intel HEX record with its checksum.
std::string Record(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0) {
    // The count is a single byte, so one record carries at most 255 data bytes. The address goes
    // in high byte first, whatever the byte order of the host.
    std::vector<uint8_t> bytes = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum = uint8_t(sum + b);
    }
    // The checksum is the two's complement of the sum, so that all the bytes of a record, checksum
    // included, add up to 0 modulo 256. An end record has the bytes 00 00 00 01, whose sum 0x01
    // gives 0xFF.
    bytes.push_back(uint8_t(-sum));
    std::string line = ":";
    // Two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // The line end belongs to the record, so callers build a file by plain concatenation, with
    // kEnd last.
    return line + "\n";
}

// Gives n consecutive byte values from start on, so that a byte that lands in the wrong place
// shows up in a comparison. Counting(16, 0x40) is 0x40 to 0x4F; past 0xFF the values go on at
// 0x00.
std::vector<uint8_t> Counting(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = uint8_t(start + i);
    }
    return bytes;
}

// The end-of-file record, the same text that Record(0, {}, 1) would give.
const std::string kEnd = ":00000001FF\n";

// From base 0x1000: block 0 with data, block 1 all 0xFF, block 2 with two bytes at 0x1105.
std::string ThreeBlocks() {
    // Offsets count from the base and blocks are 128 bytes: 0x1080 is offset 128, the start of
    // block 1, and 0x1105 is offset 261, the sixth byte of block 2. Bytes that no record names
    // count as erased, which is why block 1 is blank although its record covers just 16 of its 128
    // bytes.
    return Record(0x1000, Counting(16)) + Record(0x1080, std::vector<uint8_t>(16, 0xFF)) +
           Record(0x1105, {0xAA, 0xBB}) + kEnd;
}

// Puts the input files of the tests into the directory. The name none.hex must stay unused here,
// since FlashMissingFile depends on its absence.
void WriteFiles(const tandrel::testing::TTempDir& files) {
    files.Write("three.hex", ThreeBlocks());
    // 16 bytes ending exactly with segment 255 from base 0, and one byte just beyond it.
    files.Write("last.hex", Record(0x7FF0, Counting(16, 0x40)) + kEnd);
    // 256 segments of 128 bytes end at 0x8000, so this is the first address outside them.
    files.Write("beyond.hex", Record(0x8000, {0x01}) + kEnd);
    // The file is well-formed and does hold a data record, so it is turned down for its content
    // and not as an empty or foreign file.
    files.Write("blank.hex", Record(0x0000, std::vector<uint8_t>(16, 0xFF)) + kEnd);
    files.Write("plain.txt", "Dies ist keine HEX-Datei.\n");
    // The colon and the eight digits of count, address and type are good, so the first Z stands at
    // position 10, counted from 1. The expected message names that position.
    files.Write("bad.hex", ":10000000ZZ\n");
}

// Copies n bytes of the handheld's memory from offset from on. Offsets are relative to the flash
// base given to the tool, not addresses of the HEX file. Nothing is clamped: from + n must stay
// within the memory size.
std::vector<uint8_t> Memory(TSimStation& s, size_t from, size_t n) {
    const auto m = s.Legacy()->Memory();
    return {m.begin() + ptrdiff_t(from), m.begin() + ptrdiff_t(from + n)};
}

// The check for runs that must be refused early: the station has taken no X-Bus exchange at all,
// so not even boot mode was asked for.
void NoFrames(TSimStation& s, const fs::path&) {
    EXPECT_EQ(s.ExchangeCount(w::kHdrXBus), 0u);
}

// Holds no state; it exists so that MainPaths and BadInput can share one test body.
class LegacyCommand : public ::testing::TestWithParam<TToolCase> {};

TEST_P(LegacyCommand, ExitStatusOutputAndHandheldState) {
    // Bus, station and directory are new for every case, so no handheld state or frame count
    // carries over to the next. The files have to be there before RunCase starts the tool.
    TToolBus bus;
    TToolStation& st = bus.Add(QuickStation());
    tandrel::testing::TTempDir files;
    WriteFiles(files);
    RunCase(GetParam(), bus, st, files.Path());
}

// The runs that succeed. Besides the output, the Check functions look at the simulated handheld
// itself, so a tool that merely prints the right text does not pass. The initializers are
// designated ones, so their order has to follow the order of the members in TToolCase.
INSTANTIATE_TEST_SUITE_P(
    MainPaths, LegacyCommand,
    ::testing::Values(
        TToolCase{.Name = "Version",
                  .Args = {"legacy", "version"},
                  .Exit = 0,
                  .OutContains = {"X-Bus-Version:   3.6", "Softwareversion: 500"}},
        TToolCase{
            .Name = "VersionJson",
            .Args = {"legacy", "version", "--json"},
            .Exit = 0,
            .OutContains = {"\"xbus_version\": 3", "\"xbus_sub_version\": 6", "\"software_version\": 500"}},
        TToolCase{.Name = "TestModeOn",
                  .Args = {"legacy", "test-mode", "on"},
                  .Exit = 0,
                  .OutContains = {"Testmodus: ein"},
                  .Check = [](TSimStation& s, const fs::path&) { EXPECT_TRUE(s.Legacy()->TestMode()); }},
        TToolCase{.Name = "TestModeOff",
                  .Args = {"legacy", "test-mode", "off"},
                  .Exit = 0,
                  .OutContains = {"Testmodus: aus"},
                  .Setup =
                      [](TSimStation& s) {
                          // The handheld is put into test mode by a frame handed to it directly,
                          // without the tool. Otherwise the check after the run could pass on a
                          // handheld that had never been in test mode.
                          const std::vector<uint8_t> enter = {0xD2, 0x01, 0x00, 0xD3};
                          ASSERT_TRUE(s.Legacy()->Frame(enter).has_value());
                          ASSERT_TRUE(s.Legacy()->TestMode());
                      },
                  .Check = [](TSimStation& s, const fs::path&) { EXPECT_FALSE(s.Legacy()->TestMode()); }},
        TToolCase{.Name = "ResetWaitsForTheHandheld",
                  .Args = {"legacy", "reset"},
                  .Exit = 0,
                  .OutContains = {"ausgeführt, die Tandrel meldet sich wieder"},
                  .Check = [](TSimStation& s, const fs::path&) { EXPECT_EQ(s.Legacy()->ResetCount(), 1u); }},
        TToolCase{.Name = "ResetWithoutWaiting",
                  .Args = {"legacy", "reset", "--no-wait"},
                  .Exit = 0,
                  .OutContains = {"Neustart: gesendet"},
                  .Check = [](TSimStation& s, const fs::path&) { EXPECT_EQ(s.Legacy()->ResetCount(), 1u); }},
        TToolCase{.Name = "FlashSkipsBlankBlocks",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "0x1000", "--yes"},
                  .Exit = 0,
                  .OutContains = {"Abbild:              3 Blöcke zu 128 Bytes ab 0x00001000",
                                  "Geschrieben:         2 Blöcke", "Übersprungen (leer): 1 Blöcke",
                                  "Bootmodus verlassen: ja"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_EQ(s.Legacy()->BlocksWritten(), 2u);
                          EXPECT_FALSE(s.Legacy()->BootMode());
                          // Boot mode in and out, and per block written: init, ten data frames, write.
                          EXPECT_EQ(s.Legacy()->FrameCount(), 2u + 2u * 12u);
                          // Base 0x1000 maps to offset 0 of the memory, so the record at 0x1000 is
                          // found at its very start.
                          EXPECT_EQ(Memory(s, 0, 16), Counting(16));
                          // The 112 bytes left of block 0 and the 128 of the skipped block 1 make
                          // 240 bytes that must still read as erased.
                          EXPECT_EQ(Memory(s, 16, 240), std::vector<uint8_t>(240, 0xFF));
                          // Block 2 starts at offset 256. The two bytes from 0x1105 lie at 261 and
                          // 262, after five erased ones.
                          EXPECT_EQ(Memory(s, 256, 8),
                                    (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB, 0xFF}));
                      }},
        TToolCase{.Name = "FlashJson",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "4096", "--json", "--yes"},
                  .Exit = 0,
                  .OutContains = {"\"blocks\": 3", "\"written\": 2", "\"skipped\": 1",
                                  "\"failed_segment\": null", "\"boot_mode_left\": true",
                                  "\"completed\": true"}},
        // The highest segment (255) is still reached.
        TToolCase{.Name = "FlashLastSegment",
                  .Args = {"legacy", "flash", "{dir}/last.hex", "--base", "0", "--yes"},
                  .Exit = 0,
                  .OutContains = {"256 Blöcke zu 128 Bytes", "Übersprungen (leer): 255 Blöcke"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          // 0x7FF0 is 255 * 128 + 112, the last 16 bytes of block 255. The 255
                          // blocks before it are part of the image, as it starts at base 0, but
                          // they are blank and not sent.
                          EXPECT_EQ(s.Legacy()->BlocksWritten(), 1u);
                          EXPECT_EQ(Memory(s, 0x7FF0, 16), Counting(16, 0x40));
                      }},
        TToolCase{.Name = "FlashHelp",
                  .Args = {"legacy", "flash", "--help"},
                  .Exit = 0,
                  .OutContains = {"--base", "DATEI"}}),
    CaseName);

// Runs that end before any frame is sent. Exit status 2 stands for a faulty or unconfirmed command
// line, 1 for a file or an address that cannot be used, 3 for an image with nothing to write.
// Several flash cases leave out --yes and still expect the complaint about their file, so the file
// and its window must be examined before the confirmation is asked for. In FlashBelowTheBase the
// data at 0x1000 lies one below the base 0x1001, and the difference of -1 wraps in 32 bits to the
// 0xFFFFFFFF of the message.
INSTANTIATE_TEST_SUITE_P(
    BadInput, LegacyCommand,
    ::testing::Values(
        TToolCase{.Name = "TestModeNeitherOnNorOff",
                  .Args = {"legacy", "test-mode", "an"},
                  .Exit = 2,
                  .ErrContains = {"Testmodus: 'an' ist weder on noch off."},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashBeyondTheSegments",
                  .Args = {"legacy", "flash", "{dir}/beyond.hex", "--base", "0"},
                  .Exit = 1,
                  .ErrContains = {"Die Adresse 0x00008000 liegt ausserhalb des Flashbereichs"},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashBelowTheBase",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "0x1001"},
                  .Exit = 1,
                  .ErrContains = {"Die Adresse 0xFFFFFFFF liegt ausserhalb des Flashbereichs"},
                  .Check = NoFrames},
        // Written only when asked for: without a terminal --yes is needed.
        TToolCase{.Name = "FlashAsksFirst",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "0x1000"},
                  .Exit = 2,
                  .ErrContains = {"Der Flash der Tandrel wird über X-Bus ab 0x00001000 mit 2 Blöcken aus",
                                  "Ohne Terminal ist dafür --yes nötig."},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashBlankImage",
                  .Args = {"legacy", "flash", "{dir}/blank.hex", "--base", "0"},
                  .Exit = 3,
                  .ErrContains = {"enthält nur gelöschte Bytes (0xFF); es gibt nichts zu schreiben."},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashMissingFile",
                  .Args = {"legacy", "flash", "{dir}/none.hex", "--base", "0"},
                  .Exit = 1,
                  .ErrContains = {"/none.hex wurde nicht gefunden!"},
                  .Check = NoFrames},
        TToolCase{
            .Name = "FlashNotHex",
            .Args = {"legacy", "flash", "{dir}/plain.txt", "--base", "0"},
            .Exit = 1,
            .ErrContains = {"/plain.txt ist keine Intel-HEX-Datei: sie enthält keinen Intel-HEX-Datensatz."},
            .Check = NoFrames},
        TToolCase{.Name = "FlashMalformedHex",
                  .Args = {"legacy", "flash", "{dir}/bad.hex", "--base", "0"},
                  .Exit = 1,
                  .ErrContains = {"bad.hex, Zeile 1: 'Z' an Stelle 10 ist keine Hexadezimalziffer."},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashWithoutBase",
                  .Args = {"legacy", "flash", "{dir}/three.hex"},
                  .Exit = 2,
                  .ErrContains = {"Für 'tandrel-tool legacy flash' fehlt --base."},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashBaseNotANumber",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "0x10zz"},
                  .Exit = 2,
                  .ErrContains = {"--base: '0x10zz' ist keine gültige Zahl"},
                  .Check = NoFrames},
        TToolCase{.Name = "FlashBaseOutOfRange",
                  .Args = {"legacy", "flash", "{dir}/three.hex", "--base", "0x100000000"},
                  .Exit = 2,
                  .ErrContains = {"--base: 0x100000000 liegt außerhalb"},
                  .Check = NoFrames}),
    CaseName);

// A block the handheld refuses (it has room for two segments only, the image reaches segment 2): the
// run stops there, says which block failed, and still leaves boot mode.
TEST(LegacyFlashFailure, RefusedBlockStillLeavesBootMode) {
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation();
    // Room for offsets 0 to 255. Block 0 fits, block 1 is blank and never sent, and block 2 starts
    // at 256, so exactly one block is written and one refused.
    config.Legacy.MemorySize = 2 * 128;
    TToolStation& st = bus.Add(config);
    tandrel::testing::TTempDir files;
    WriteFiles(files);
    const TToolRun run =
        bus.Run({"legacy", "flash", (files.Path() / "three.hex").string(), "--base", "0x1000", "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(
        run.Err.find("Block 2 (Adresse 0x00001100) konnte nicht geschrieben werden: die Tandrel hat den "
                     "Block nicht bestätigt."),
        std::string::npos)
        << run.Err;
    // The summary is expected on standard output although the run failed, and it counts the block
    // that went through before the refusal.
    EXPECT_NE(run.Out.find("Geschrieben:         1 Blöcke"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Bootmodus verlassen: ja"), std::string::npos) << run.Out;
    st.With([](TSimStation& s) {
        EXPECT_EQ(s.Legacy()->BlocksWritten(), 1u);
        EXPECT_EQ(s.Legacy()->BlocksRefused(), 1u);
        EXPECT_FALSE(s.Legacy()->BootMode());
    });
}

// Nobody answers behind the X-Bus: entering boot mode fails, and the exit is sent all the same, in
// case only the answer was lost.
TEST(LegacyFlashFailure, UnansweredBootModeIsLeftAnyway) {
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation();
    config.LegacyHandheld = false;
    TToolStation& st = bus.Add(config);
    tandrel::testing::TTempDir files;
    WriteFiles(files);
    // The cap, in milliseconds, keeps the waits for the missing answers short.
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "legacy", "flash",
                                  (files.Path() / "three.hex").string(), "--base", "0x1000", "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(
        run.Err.find("Der Bootmodus konnte nicht gestartet werden: die Tandrel hat nicht oder nicht passend "
                     "geantwortet."),
        std::string::npos)
        << run.Err;
    // One exchange for the entry and one for the exit. A third would mean that the tool had gone
    // on to a block without boot mode being confirmed.
    st.With([](TSimStation& s) { EXPECT_EQ(s.ExchangeCount(w::kHdrXBus), 2u); });
}

// The station goes away in the middle of block 0. Of the six exchanges two are identity reads, one
// enters boot mode and one is the block's init, which leaves two for its ten data frames. The
// write frame is never reached, so no block counts as written.
TEST(LegacyFlashFailure, StationVanishingMidFlashIsNamed) {
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation();
    // Two identity reads, boot mode, the first block's init and a few of its data frames.
    config.Faults.VanishAfterExchanges = 6;
    TToolStation& st = bus.Add(config);
    tandrel::testing::TTempDir files;
    WriteFiles(files);
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "legacy", "flash",
                                  (files.Path() / "three.hex").string(), "--base", "0x1000", "--yes"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find(
                  "Block 0 (Adresse 0x00001000) konnte nicht geschrieben werden: die Zentrale ist nicht mehr "
                  "angeschlossen."),
              std::string::npos)
        << run.Err;
    // The exit from boot mode has no station to go to either. That is reported in addition to the
    // failed block, so the user learns that the handheld may still be in boot mode.
    EXPECT_NE(run.Err.find("Der Bootmodus konnte nicht verlassen werden"), std::string::npos) << run.Err;
    st.With([](TSimStation& s) { EXPECT_EQ(s.Legacy()->BlocksWritten(), 0u); });
}

// Ctrl-C during a flash stops after the block under way and leaves boot mode before the program ends.
TEST(LegacyFlashFailure, InterruptLeavesBootMode) {
    // Without a way to send the signal the run would simply finish, so the test is skipped there
    // instead of failing.
    if (!TToolProcess::CanSignal()) {
        GTEST_SKIP() << "no Ctrl+C can be sent to the tool here";
    }
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation();
    config.Latency = sim::TSimLatency{}; // real pacing, so that the signal comes mid-run
    TToolStation& st = bus.Add(config);
    tandrel::testing::TTempDir files;
    std::string hex;
    // 2048 records of 16 bytes fill all 256 blocks. Sixteen consecutive values are never all 0xFF,
    // so no block is blank and skipped, and the run is as long as it can be.
    for (uint32_t a = 0; a < 0x8000; a += 16) {
        hex += Record(uint16_t(a), Counting(16, uint8_t(a >> 4)));
    }
    const std::string file = files.Write("full.hex", hex + kEnd);
    // Started as a process of its own, since the test has to act while the tool is still running.
    TToolProcess tool(bus.Args({"legacy", "flash", file, "--base", "0", "--yes"}));
    ASSERT_TRUE(tool.Started());
    // The signal must wait for this line: sent earlier, it could end the tool before boot mode was
    // asked for, and there would be no exit to observe.
    ASSERT_TRUE(tool.WaitForStderr("Schreibe 256 Blöcke", std::chrono::seconds(20)));
    tool.Signal(SIGINT);
    const TToolRun run = tool.Wait();
    // 128 plus the number of SIGINT, 2, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(run.Exit, 130) << run.Err;
    EXPECT_NE(run.Out.find("Bootmodus verlassen: ja"), std::string::npos) << run.Out;
    st.With([](TSimStation& s) {
        EXPECT_FALSE(s.Legacy()->BootMode());
        // Fewer than 256 blocks shows that the signal did cut the run short and did not arrive
        // after the last block.
        EXPECT_LT(s.Legacy()->BlocksWritten(), 256u);
    });
}

// X-Bus frames pass only in program mode, whatever the station's firmware version.
TEST(LegacyStation, ProgramModeIsNeededButNotARecentFirmware) {
    // Both stations hang on one bus, so they need different serial numbers for --station to pick
    // one of them.
    TToolBus bus;
    sim::TSimStationConfig boot = QuickStation();
    boot.Mode = device::dmBootLoader;
    boot.SerialNumber = 1;
    bus.Add(boot, "boot");
    sim::TSimStationConfig old = QuickStation();
    old.FirmwareVersion = 130;
    old.SerialNumber = 2;
    bus.Add(old, "old");

    TToolRun run = bus.Run({"--station", "1", "legacy", "version"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find(
                  "läuft in ihrem Bootloader; X-Bus-Rahmen gibt sie nur weiter, wenn ihre Firmware läuft."),
              std::string::npos)
        << run.Err;
    run = bus.Run({"--station", "2", "legacy", "version"});
    // The 500 is the software version of the handheld, not the 130 of the station, so the answer
    // did come through the X-Bus.
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("Softwareversion: 500"), std::string::npos);
}

} // namespace
} // namespace tandrel::tool::testing
