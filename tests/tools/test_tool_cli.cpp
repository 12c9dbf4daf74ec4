// tandrel-tool as a process: the program's conventions (exit status, help, usage errors), devices and
// image, each invocation with its expected status and the key lines of its output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

// One row of the table below: what to start and what must come of it. The test body turns Args
// into a real command line, runs the tool once and compares, so a new case needs only a new row
// unless it wants a further input file or a station on the bus.
struct TCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores. The test body also picks out "ImageDevice" by this name.
    const char* Name;
    std::vector<std::string> Args;
    // In the rows below, 0 is success, 1 a file that cannot be read, understood or written, and 2
    // a command line that is wrong in itself.
    int Exit;
    std::string OutContains; // empty: not checked
    // Like OutContains a plain, case-sensitive substring of the whole stream, so it may span
    // lines, and a leading "\n" pins the text to the start of a line.
    std::string ErrContains;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TCase.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolInvocation : public ::testing::TestWithParam<TCase> {};

TEST_P(ToolInvocation, ExitStatusAndKeyLines) {
    const TCase& c = GetParam();
#ifdef _WIN32
    // Compared as std::string because == on two const char* would compare addresses, not text.
    if (std::string(c.Name) == "ImageDevice") {
        GTEST_SKIP() << "no /dev/zero here";
    }
#endif
    // No station is ever added, and bus.Run points the tool at this bus alone, so "devices" finds
    // nothing even where real hardware is plugged in.
    TToolBus bus;
    tandrel::testing::TTempDir files;
    std::vector<std::string> args;
    // "{dir}" in an argument stands for a scratch folder of this case.
    for (std::string a : c.Args) {
        // Only the first "{dir}" of an argument is replaced; 5 is its length. "{dir}/good.hex"
        // becomes the scratch folder's path followed by "/good.hex".
        const auto at = a.find("{dir}");
        if (at != std::string::npos) {
            a.replace(at, 5, files.Path().string());
        }
        args.push_back(a);
    }
    // Each case gets all four files, whether it names them or not; they must be there before the
    // tool starts.
    files.Write("plain.txt", "Dies ist keine HEX-Datei.\nZweite Zeile\n");
    // Counted from 1 with the colon included, the eight digits take places 2 to 9, so the first
    // 'Z' is at place 10, as ImageMalformed expects.
    files.Write("bad.hex", ":10000000ZZ\n");
    // The first record sets the upper address half to 0x0002, which moves the four data bytes to
    // 0x00020000, past a 64 KiB image. The checksums are right (02+04+02 = 08, so F8), which
    // leaves the address as the only thing to refuse.
    files.Write("outside.hex", ":020000040002F8\n:0400000001020304F2\n:00000001FF\n");
    // Four bytes at address 0, hence the range 0x00000000 to 0x00000003 in ImageSmallFile.
    files.Write("good.hex", ":0400000001020304F2\n:00000001FF\n");
    const TToolRun run = bus.Run(args);
    // A killed tool leaves a forced exit status and perhaps half its output, so comparing further
    // would only mislead.
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    if (!c.OutContains.empty()) {
        EXPECT_NE(run.Out.find(c.OutContains), std::string::npos) << "stdout:\n" << run.Out;
    }
    if (!c.ErrContains.empty()) {
        EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << "stderr:\n" << run.Err;
    }
}

// The rows on the embedded data (versions 261 and 256, 28438 bytes) hold for the product data
// built in now and must change along with it. The lambda at the end names the tests after the
// rows, as in Cases/ToolInvocation.ExitStatusAndKeyLines/Help, so that one can be filtered for.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolInvocation,
    ::testing::Values(
        TCase{"Help", {"--help"}, 0, "Befehle:", ""},
        TCase{"SubcommandHelp", {"image", "--help"}, 0, "--embedded", ""},
        // The version names what an update would install, beside the program's own.
        TCase{"VersionNamesTheCarriedData",
              {"--version"},
              0,
              "\nFirmware für die Tandrel: Version 261 (Prozessortyp 649)\nRessourcen für die Tandrel: "
              "Version 256\n",
              ""},
        TCase{"NoSubcommand",
              {},
              2,
              "",
              "Nach 'tandrel-tool' fehlt der Befehl; möglich sind: devices, station"},
        TCase{"UnknownOption", {"devices", "--bogus"}, 2, "", "--bogus"},
        TCase{"EmptyBusListsNoStation", {"devices"}, 0, "", "Es wurde keine Zentrale gefunden."},
        TCase{"EmbeddedImage", {"image", "--embedded"}, 0, "Bytes platziert: 28438", ""},
        TCase{
            "ImageFirstAddresses", {"image", "--embedded"}, 0, "Erste Adressen:  0x00000000, 0x00000010", ""},
        TCase{"ImageSmallFile",
              {"image", "{dir}/good.hex"},
              0,
              "Adressbereich:   0x00000000 bis 0x00000003",
              ""},
        TCase{"ImageNotHex",
              {"image", "{dir}/plain.txt"},
              1,
              "",
              "plain.txt ist keine Intel-HEX-Datei: sie enthält keinen Intel-HEX-Datensatz."},
        TCase{"ImageFolder", {"image", "{dir}"}, 1, "", "ist keine gewöhnliche Datei (ein Verzeichnis)."},
        TCase{"ImageDevice",
              {"image", "/dev/zero"},
              1,
              "",
              "ist keine gewöhnliche Datei (ein Gerät oder eine Pipe)."},
        TCase{"ImageMalformed",
              {"image", "{dir}/bad.hex"},
              1,
              "",
              "bad.hex, Zeile 1: 'Z' an Stelle 10 ist keine Hexadezimalziffer."},
        TCase{"ImageOutsideWindow",
              {"image", "{dir}/outside.hex"},
              1,
              "",
              "Die Adresse 0x00020000 liegt ausserhalb des Flashbereichs"},
        TCase{"ImageBothSources", {"image", "{dir}/good.hex", "--embedded"}, 2, "", "nicht beides"},
        TCase{"ImageNoSource", {"image"}, 2, "", "--embedded angeben"},
        TCase{"ImageOutputInAMissingFolder",
              {"image", "--embedded", "-o", "{dir}/none/image.bin"},
              1,
              "",
              "/none/image.bin konnte nicht geschrieben werden: Datei oder Verzeichnis nicht gefunden"},
        TCase{"ImageBadSize",
              {"image", "--embedded", "--size", "12x"},
              2,
              "",
              "--size: '12x' ist keine gültige Zahl"},
        TCase{"ImageOffsetBeyondSize",
              {"image", "--embedded", "--size", "16", "--offset", "16"},
              2,
              "",
              "--offset: 16 liegt außerhalb"},
        // The parser's own errors, worded like the rest of the program and pointing to the help of the
        // command concerned.
        TCase{"UnknownCommand",
              {"station", "bogus"},
              2,
              "",
              "Unbekannter Befehl 'bogus' für 'tandrel-tool station'; möglich sind: info, sectors"},
        TCase{"UnexpectedArguments", {"image", "a", "b", "c"}, 2, "", "Unerwartete Argumente: b c"},
        TCase{
            "OptionWithoutValue",
            {"station", "flags", "--set"},
            2,
            "",
            "--set braucht einen Wert (WERT).\n'tandrel-tool station flags --help' zeigt, was möglich ist."},
        TCase{"FlagWithValue",
              {"--json=foo", "devices"},
              2,
              "",
              "--json: 'foo' ist kein gültiger Wert (ein Schalter wird ohne Wert angegeben)."},
        TCase{"OptionTwice",
              {"station", "serial", "--set", "1", "--set", "2"},
              2,
              "",
              "--set darf höchstens einmal"},
        // The usage line carries the handheld's address, which the command needs before its subcommand.
        TCase{"UsageWithTheAddress",
              {"handheld", "9", "eeprom", "read", "--help"},
              0,
              "Aufruf: tandrel-tool handheld ADRESSE eeprom read [OPTIONEN] OFFSET ANZAHL\n",
              ""}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// The builder's message names the file; -o writes the whole image.
TEST(ToolImage, MessagesNameTheFileAndOutputWritesTheImage) {
    // Runs without a bus, since image works on files and needs no station.
    tandrel::testing::TTempDir files;
    const std::string missing = (files.Path() / "none.hex").string();
    TToolRun run = RunTool({"image", missing});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Die Datei " + missing + " wurde nicht gefunden!"), std::string::npos) << run.Err;

    const std::string out = (files.Path() / "image.bin").string();
    run = RunTool({"image", "--embedded", "-o", out, "--json"});
    // Must stop the test on failure: file_size throws when the image was not written, and parse
    // throws when standard output is not JSON.
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // The file has the full 64 KiB of the image, not just the 28438 bytes that the HEX data places
    // in it.
    EXPECT_EQ(std::filesystem::file_size(out), 65536u);
    // Parsing the whole of standard output also shows that --json prints nothing beside the
    // document.
    const auto doc = nlohmann::json::parse(run.Out);
    EXPECT_EQ(doc.at("data_records"), 1778);
    EXPECT_EQ(doc.at("image_size"), 65536);
    EXPECT_EQ(doc.at("first_addresses").at(1), 16);
}

// A file far too large for HEX is refused at once by its size, before anything of it is read (a sparse
// file of 3 GiB: no disk space, and reading it would take minutes and gigabytes).
TEST(ToolImage, AHugeFileIsRefusedByItsSize) {
    tandrel::testing::TTempDir files;
    const std::string huge = files.Write("huge.hex", "");
    std::error_code ec;
    // 3 << 30 is 3221225472 bytes, or 3072 MiB, the figure in the expected message. The cast comes
    // first because the value does not fit a 32-bit int.
    std::filesystem::resize_file(huge, uint64_t(3) << 30, ec);
    if (ec) {
        GTEST_SKIP() << "no sparse file here: " << ec.message();
    }
    const auto start = std::chrono::steady_clock::now();
    const TToolRun run = RunTool({"image", huge});
    // The limit covers starting the process too, so it is generous for a size check yet far too
    // short for reading 3 GiB.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("ist mit 3072 MiB zu groß für eine Intel-HEX-Datei (höchstens 32 MiB)."),
              std::string::npos)
        << run.Err;
}

TEST(ToolDevices, ListsEveryStationWithItsIdentity) {
    TToolBus bus;
    sim::TSimStationConfig program = QuickStation();
    program.SerialNumber = 4711;
    program.FirmwareVersion = 140;
    bus.Add(program, "a");
    // The second station differs in mode and has no valid firmware, so the listing must show it
    // although no program runs on it.
    sim::TSimStationConfig boot = QuickStation();
    boot.SerialNumber = 4712;
    boot.Mode = device::dmBootLoader;
    boot.FirmwareValid = false;
    bus.Add(boot, "b");

    TToolRun run = bus.Run({"devices", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    // An ASSERT because the next lines index both entries, and operator[] on a const array does
    // not check its range.
    ASSERT_EQ(doc.at("stations").size(), 2u);
    // Relies on the listing's order: the station named "a" comes before "b".
    const auto& a = doc["stations"][0];
    const auto& b = doc["stations"][1];
    EXPECT_EQ(a.at("serial_number"), 4711);
    EXPECT_EQ(a.at("usb_serial_number"), "4711");
    EXPECT_EQ(a.at("manufacturer"), "QRN");
    EXPECT_EQ(a.at("mode"), "program");
    EXPECT_EQ(a.at("firmware_valid"), true);
    EXPECT_EQ(a.at("firmware_version"), 140);
    EXPECT_EQ(b.at("serial_number"), 4712);
    EXPECT_EQ(b.at("mode"), "bootloader");
    EXPECT_EQ(b.at("firmware_valid"), false);
    // The name given to bus.Add ends up in the device path, which ties this entry to the station
    // added as "a".
    EXPECT_NE(a.at("path").get<std::string>().find("#vid_16d0&pid_04d3#a"), std::string::npos);

    // The same stations again, now in the text form for people.
    run = bus.Run({"devices"});
    ASSERT_EQ(run.Exit, 0);
    EXPECT_NE(run.Out.find("Seriennummer"), std::string::npos);
    EXPECT_NE(run.Out.find("4712"), std::string::npos);
    EXPECT_NE(run.Out.find("Bootloader"), std::string::npos);
}

// The help in this platform's words: what the bus is, which devices --no-hidraw leaves out, and what
// ends the tool with 130.
TEST(ToolHelp, NamesThisPlatformsWords) {
    const TToolRun run = RunTool({"--help"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
#ifdef _WIN32
    // The two lists mirror each other: words that must appear on one platform are largely those
    // that must be absent on the other, so a changed help text usually needs both branches looked
    // at.
    const char* const shown[] = {"--bus PRÄFIX", "Namensanfang der Pipes", "HID-Geräte von Windows",
                                 "Strg+Pause"};
    const char* const left[] = {"hidraw-Geräte", "SIGTERM", "VERZEICHNIS"};
#else
    const char* const shown[] = {"--bus VERZEICHNIS", "Keine hidraw-Geräte", "Strg+C, SIGTERM, SIGHUP"};
    const char* const left[] = {"Pipes", "Windows", "Strg+Pause"};
#endif
    for (const char* text : shown)
        EXPECT_NE(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
    for (const char* text : left)
        EXPECT_EQ(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
}

} // namespace
} // namespace tandrel::tool::testing
