// What an update records: the firmware and resource versions before and after and the regions
// written, in the summary table, in --json, and as one line per handheld in the file of --log
// (appended, with the time, the station's serial number and, after a failure, the step and cause).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "product/Version.h"
#include "sim/SimHandheld.h"
#include "tests/tools/ToolTestSupport.h"
#include "update/Sha256.h"

namespace tandrel::tool::testing {
namespace {

using nlohmann::json;
using sim::THandheldState;

// A path as the tool takes it on its command line: UTF-8 on every platform.
std::string Utf8(const std::filesystem::path& path) {
    // In C++20 u8string() returns char8_t text, which does not convert to std::string on its own,
    // so it is copied byte for byte. The umlauts and arrows in names and messages can then be
    // compared as plain UTF-8 bytes.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Reads in binary mode, so a carriage return would stay visible at the end of a line. A file that
// cannot be opened yields no lines, and a final newline adds no empty element: "a\nb\n" gives two
// lines.
std::vector<std::string> FileLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// An unknown version is expected as an explicit JSON null. The callers read the key with at(),
// which throws if it is absent, so leaving the key out does not count as null.
json Version(std::optional<uint32_t> v) {
    return v ? json(*v) : json(nullptr);
}

// The cases fill this aggregate by position. The neighbouring version fields share one type, as do
// the two region lists, so swapping two of them still compiles and only changes what is expected.
struct TRecordCase {
    // Also becomes the last part of the test's name, so it must be unique within the suite and
    // hold only letters and digits.
    const char* Name;
    sim::TSimHandheldConfig Handheld; // at address 9
    std::vector<std::string> Args;    // after "update 9"
    // Changes the station, for instance its faults, before it joins the bus; an empty function
    // leaves it as QuickStation made it.
    std::function<void(sim::TSimStationConfig&)> Setup;
    int Exit;
    std::string Result;
    // nullopt stands for a version that is not known: null in JSON and "-" in the table.
    std::optional<uint32_t> FirmwareBefore, FirmwareAfter, ResourcesBefore, ResourcesAfter;
    // Regions holds those written completely, Partial those begun but not finished. Both are
    // compared as JSON arrays, so their order counts and an empty list must appear as [], not
    // null.
    std::vector<std::string> Regions, Partial;
    // Both are "none" when nothing failed; the keys are expected in successful records too.
    std::string Step, Cause;
    // The handheld's row in the table from the result on: result, firmware, resources, regions written.
    std::vector<std::string> TableCells;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const TRecordCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolUpdateRecord : public ::testing::TestWithParam<TRecordCase> {};

// The same run three ways: the --json line, the line --log appended, and the table's row. The versions
// must be the ones the handheld really held and holds afterwards.
TEST_P(ToolUpdateRecord, VersionsAndRegionsInJsonLogAndTable) {
    const TRecordCase& c = GetParam();
    // Each call builds its own bus and station, because a run changes the handheld. On a shared
    // bus the second run of the "Outdated" case would find 261 already there and end with 3
    // instead of 0.
    auto runOn = [&c](std::vector<std::string> extra, const std::string& logName) {
        TToolBus bus;
        sim::TSimStationConfig config = QuickStation({c.Handheld});
        if (c.Setup) {
            c.Setup(config);
        }
        bus.Add(config);
        const std::filesystem::path log = bus.Temp().Path() / logName;
        std::vector<std::string> args{"update", "9", "--log", Utf8(log)};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.insert(args.end(), extra.begin(), extra.end());
        const TToolRun run = bus.Run(args);
        // The log is read here, while the bus that provides its temporary directory still exists;
        // the caller gets only copies.
        return std::make_pair(run, FileLines(log));
    };

    const auto [run, log] = runOn({"--json"}, "werkstatt.jsonl");
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    // parse() throws on anything but a single JSON document, so stray text on standard output
    // fails the test as well.
    const json doc = json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 1u) << run.Out;
    // Holds for every outcome in the cases: a handheld that was already current or was refused
    // gets its line too. The assertion also guards log[0] below.
    ASSERT_EQ(log.size(), 1u) << run.Err;
    const json record = json::parse(log[0]);
    // Both objects must satisfy the same expectations. The const operator[] does not check for a
    // missing key or index, so this relies on the assertion above that "results" has exactly one
    // entry.
    for (const json* line : {&doc["results"][0], &record}) {
        SCOPED_TRACE(line->dump());
        EXPECT_EQ(line->at("address"), 9);
        EXPECT_EQ(line->at("result"), c.Result);
        EXPECT_EQ(line->at("firmware_version_before"), Version(c.FirmwareBefore));
        EXPECT_EQ(line->at("firmware_version_after"), Version(c.FirmwareAfter));
        EXPECT_EQ(line->at("resource_version_before"), Version(c.ResourcesBefore));
        EXPECT_EQ(line->at("resource_version_after"), Version(c.ResourcesAfter));
        EXPECT_EQ(line->at("regions"), json(c.Regions));
        EXPECT_EQ(line->at("regions_partial"), json(c.Partial));
        EXPECT_EQ(line->at("step"), c.Step);
        EXPECT_EQ(line->at("cause"), c.Cause);
        EXPECT_EQ(line->at("serial_number"), 100123);
    }
    EXPECT_FALSE(record.contains("statistics"));
    // regex_match must cover the whole string, so neither fractions of a second nor a numeric
    // offset may follow; the time is UTC, marked by Z. Only the shape is compared, not the value
    // against the clock.
    EXPECT_TRUE(std::regex_match(record.at("time").get<std::string>(),
                                 std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ)")))
        << record.at("time");

    // The same case again on a fresh bus, without --json, so that the table is printed.
    const auto [tableRun, tableLog] = runOn({}, "tabelle.jsonl");
    EXPECT_EQ(tableRun.Exit, c.Exit) << tableRun.Err;
    // Builds a pattern for the row, beginning with the station's serial number and the handheld's
    // address. Cells are joined by one or more spaces, so the column widths may change without
    // touching the cases.
    std::string row = "100123 +9 ";
    for (const std::string& cell : c.TableCells) {
        // Puts a backslash before characters that mean something in a regular expression; $& is
        // the matched character. The cell "- → 261" becomes "\- → 261", while the arrow passes
        // through as ordinary bytes.
        row += " +" + std::regex_replace(cell, std::regex(R"([-.+*()\[\]])"), R"(\$&)");
    }
    // The two spaces at the end close the last cell. Without them "Firmware" would also match a
    // row that says "Firmware, Ressourcen", and "Ressourcen" one that says "Ressourcen
    // unvollständig".
    EXPECT_TRUE(std::regex_search(tableRun.Out, std::regex(row + "  "))) << row << "\n" << tableRun.Out;
    EXPECT_EQ(tableLog.size(), 1u);
}

// The record names the handheld (its MAC address), the program that wrote it and exactly what it
// wrote: the SHA-256 of each region written, as the product's images are, control block included. A
// handheld that does not tell its MAC address is updated all the same.
struct TNamedCase {
    const char* Name;
    // A region in state Current is expected to stay unwritten; Outdated and Erased ones are
    // expected to be written.
    THandheldState Firmware, Resources;
    // When false, the station drops every reply to the MAC address query, and the record must then
    // hold null.
    bool MacAnswered;
};

class ToolUpdateRecordNames : public ::testing::TestWithParam<TNamedCase> {};

TEST_P(ToolUpdateRecordNames, TheHandheldTheToolAndEachRegionWritten) {
    const TNamedCase& c = GetParam();
    TToolBus bus;
    sim::TSimHandheldConfig handheld = ProductHandheld(9, c.Firmware, c.Resources);
    // Contains letters, so the comparison with "0x1A2B" also fixes upper-case hex digits after a
    // lower-case prefix.
    handheld.MACAddr = 0x1A2B;
    sim::TSimStationConfig config = QuickStation({handheld});
    if (!c.MacAnswered) {
        // With probability 1.0 a repeated query fails as well. The header limits the fault to this
        // one command, so the update itself runs undisturbed.
        config.Faults.DropReply.Probability = 1.0;
        config.Faults.DropReply.Header = device::wire::kTDL_ReadMACAddr;
    }
    bus.Add(config);
    const std::filesystem::path log = bus.Temp().Path() / "werkstatt.jsonl";
    // The cap shortens the waits for replies that never come; as an option of the whole tool it
    // stands before the command.
    const TToolRun run =
        bus.Run({"--receive-timeout-cap", "200", "update", "9", "--json", "--log", Utf8(log)});
    ASSERT_EQ(run.Exit, 0) << run.Out << run.Err;
    const std::vector<std::string> lines = FileLines(log);
    ASSERT_EQ(lines.size(), 1u);
    // A region that was not written must have null, not the digest of what the handheld already
    // held. In "FirmwareOnly" the firmware has a digest and the resources have null.
    auto digest = [](bool written, const std::vector<uint8_t>& image) {
        return written ? json(update::DigestHex(update::Sha256(image))) : json(nullptr);
    };
    // The list holds copies of both objects, so they outlive the temporary documents they were
    // parsed from.
    for (const json& line : {json::parse(run.Out).at("results").at(0), json::parse(lines[0])}) {
        SCOPED_TRACE(line.dump(2));
        EXPECT_EQ(line.at("mac_address"), c.MacAnswered ? json("0x1A2B") : json(nullptr));
        EXPECT_EQ(line.at("tool_version"), product::kVersionText);
        EXPECT_EQ(line.at("firmware_sha256"),
                  digest(c.Firmware != THandheldState::Current, Product().Firmware));
        EXPECT_EQ(line.at("resource_sha256"),
                  digest(c.Resources != THandheldState::Current, Product().Resources));
    }
}

// "MacNotTold" leaves the resources outdated on purpose: there is something to write, so exit
// status 0 shows that the update went through without the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolUpdateRecordNames,
    ::testing::Values(TNamedCase{"BothRegions", THandheldState::Outdated, THandheldState::Erased, true},
                      TNamedCase{"FirmwareOnly", THandheldState::Outdated, THandheldState::Current, true},
                      TNamedCase{"MacNotTold", THandheldState::Current, THandheldState::Outdated, false}),
    [](const ::testing::TestParamInfo<TNamedCase>& info) { return std::string(info.param.Name); });

// The address is fixed at 9 because the test's command line always says "update 9".
sim::TSimHandheldConfig Handheld(THandheldState firmware, THandheldState resources) {
    return ProductHandheld(9, firmware, resources);
}

// A page of the first resource sector that never reads back as written: the firmware is complete,
// the resources are begun and left without their control block.
void CorruptResourcePage(sim::TSimStationConfig& config) {
    // The page lies at 0x10200, 0x200 bytes into the sector. The firmware is already complete by
    // then, so the run fails in step "resources" with cause "verify" and lists the resources as
    // partial.
    config.Faults.CorruptPages.push_back({9, 0x10000 + 0x200, 1000});
}

// The numbers follow from the product's images, 261 for firmware and 256 for resources: Outdated
// is one below, Newer one above, Erased has none. A product with other versions needs new numbers
// here, in the version fields and the table cells alike. The exit status is 0 for "done", 3 for
// "current" and 1 for "failed".
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolUpdateRecord,
    ::testing::Values(TRecordCase{"Outdated",
                                  Handheld(THandheldState::Outdated, THandheldState::Outdated),
                                  {},
                                  {},
                                  0,
                                  "done",
                                  260,
                                  261,
                                  255,
                                  256,
                                  {"firmware", "resources"},
                                  {},
                                  "none",
                                  "none",
                                  {"aktualisiert", "260 → 261", "255 → 256", "Firmware, Ressourcen"}},
                      TRecordCase{"Erased",
                                  Handheld(THandheldState::Erased, THandheldState::Erased),
                                  {},
                                  {},
                                  0,
                                  "done",
                                  std::nullopt,
                                  261,
                                  std::nullopt,
                                  256,
                                  {"firmware", "resources"},
                                  {},
                                  "none",
                                  "none",
                                  {"aktualisiert", "- → 261", "- → 256", "Firmware, Ressourcen"}},
                      TRecordCase{"ResourcesOnly",
                                  Handheld(THandheldState::Current, THandheldState::Outdated),
                                  {},
                                  {},
                                  0,
                                  "done",
                                  261,
                                  261,
                                  255,
                                  256,
                                  {"resources"},
                                  {},
                                  "none",
                                  "none",
                                  {"aktualisiert", "261 → 261", "255 → 256", "Ressourcen"}},
                      TRecordCase{"AlreadyCurrent",
                                  Handheld(THandheldState::Current, THandheldState::Current),
                                  {},
                                  {},
                                  3,
                                  "current",
                                  261,
                                  261,
                                  256,
                                  256,
                                  {},
                                  {},
                                  "none",
                                  "none",
                                  {"bereits aktuell", "261 → 261", "256 → 256", "nichts"}},
                      TRecordCase{"NewerIsCurrent",
                                  Handheld(THandheldState::Newer, THandheldState::Newer),
                                  {},
                                  {},
                                  3,
                                  "current",
                                  262,
                                  262,
                                  257,
                                  257,
                                  {},
                                  {},
                                  "none",
                                  "none",
                                  {"bereits aktuell", "262 → 262", "257 → 257", "nichts"}},
                      TRecordCase{"OverwriteTheSameFirmware",
                                  Handheld(THandheldState::Current, THandheldState::Current),
                                  {"--overwrite-firmware"},
                                  {},
                                  0,
                                  "done",
                                  261,
                                  261,
                                  256,
                                  256,
                                  {"firmware"},
                                  {},
                                  "none",
                                  "none",
                                  {"aktualisiert", "261 → 261", "256 → 256", "Firmware"}},
                      TRecordCase{
                          "FailedInTheResources",
                          Handheld(THandheldState::Outdated, THandheldState::Outdated),
                          {},
                          CorruptResourcePage,
                          1,
                          "failed",
                          260,
                          261,
                          255,
                          std::nullopt,
                          {"firmware"},
                          {"resources"},
                          "resources",
                          "verify",
                          {"fehlgeschlagen", "260 → 261", "255 → -", "Firmware, Ressourcen unvollständig"}},
                      TRecordCase{"RefusedBeforeAnyBlock",
                                  [] {
                                      // A lambda called on the spot, since the handheld needs one
                                      // field changed before it goes into the case.
                                      sim::TSimHandheldConfig h =
                                          Handheld(THandheldState::Outdated, THandheldState::Current);
                                      // The refusal comes in step "flash_info", before the
                                      // versions are known. All four are therefore null although
                                      // the handheld holds firmware, and the table shows a single
                                      // "-" instead of "- → -".
                                      h.ResourceOffset =
                                          0x10100; // off the sector grid: refused before anything is read
                                      return h;
                                  }(),
                                  {},
                                  {},
                                  1,
                                  "failed",
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  {},
                                  "flash_info",
                                  "refused",
                                  {"fehlgeschlagen", "-", "-", "nichts"}}),
    [](const ::testing::TestParamInfo<TRecordCase>& info) { return std::string(info.param.Name); });

// Two handhelds on two stations updated at once into one log under a name outside ASCII: the lines
// already there stay, each handheld adds one whole line (the stations' threads append at the same
// time), each names its own station.
TEST(ToolUpdateLog, AppendsOneLinePerHandheldToWhatIsThere) {
    TToolBus bus;
    // Keeps the serial number 100123 from QuickStation. This handheld needs firmware and the other
    // station's needs nothing, so the log receives two different results.
    sim::TSimStationConfig first =
        QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)});
    sim::TSimStationConfig second =
        QuickStation({ProductHandheld(10, THandheldState::Current, THandheldState::Current)});
    second.SerialNumber = 100124;
    bus.Add(first, "a");
    bus.Add(second, "b");
    // The u8 literal makes the path from UTF-8 whatever the platform's own encoding is; Utf8()
    // turns it back for the command line.
    const std::filesystem::path log = bus.Temp().Path() / std::filesystem::path(u8"Prüfprotokoll.jsonl");
    {
        // The inner scope closes the file, and so flushes it, before the tool opens it. Binary
        // mode keeps the newline a single byte; a carriage return would break the comparison of
        // lines[0].
        std::ofstream out(log, std::ios::binary);
        out << "{\"earlier\":true}\n";
    }

    const TToolRun run =
        bus.Run({"update", "9", "10", "--station", "100123", "--station", "100124", "--log", Utf8(log)});
    ASSERT_FALSE(run.TimedOut);
    // One handheld updated and one already current give 0 together; the later run, where the only
    // handheld is current, gives 3.
    EXPECT_EQ(run.Exit, 0) << run.Out << run.Err;
    const std::vector<std::string> lines = FileLines(log);
    ASSERT_EQ(lines.size(), 3u) << run.Err;
    EXPECT_EQ(lines[0], "{\"earlier\":true}");
    // Either thread may append first, so the new lines are looked up by serial number, not by
    // position. Two lines with the same serial number would leave one entry and fail the size
    // check.
    std::map<uint32_t, json> bySerial;
    for (size_t i = 1; i < lines.size(); ++i) {
        const json record = json::parse(lines[i]); // throws (and fails) unless the line is whole
        bySerial[record.at("serial_number").get<uint32_t>()] = record;
    }
    ASSERT_EQ(bySerial.size(), 2u);
    EXPECT_EQ(bySerial[100123].at("address"), 9);
    EXPECT_EQ(bySerial[100123].at("result"), "done");
    EXPECT_EQ(bySerial[100123].at("regions"), json::array({"firmware"}));
    EXPECT_EQ(bySerial[100124].at("address"), 10);
    EXPECT_EQ(bySerial[100124].at("result"), "current");
    // The station is recorded as text here, whereas serial_number is a number.
    EXPECT_EQ(bySerial[100124].at("station"), "100124");

    // The next run appends again; nothing of the earlier lines is lost.
    const TToolRun again = bus.Run({"update", "10", "--station", "100124", "--log", Utf8(log)});
    EXPECT_EQ(again.Exit, 3) << again.Err;
    const std::vector<std::string> after = FileLines(log);
    // Must stop the test on failure: std::equal below reads as many elements from "after" as
    // "lines" has, three, without checking that they exist.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), after.begin()));
    EXPECT_EQ(json::parse(after[3]).at("result"), "current");
}

// A log that cannot be opened refuses the update before any station is touched, in German, with a
// failed exit status, and in --json mode in the one document's errors.
TEST(ToolUpdateLog, UnwritableLogRefusesTheUpdate) {
    TToolBus bus;
    // An erased handheld would certainly be written if the tool went on, so an untouched station
    // really shows the refusal. The reference is kept to ask the simulator at the end.
    TToolStation& st =
        bus.Add(QuickStation({ProductHandheld(9, THandheldState::Erased, THandheldState::Erased)}));
    struct TPath {
        std::string Path;
        std::string Reason;
    };
    // Two ways for opening to fail: the path is an existing directory, or the directory it should
    // lie in is missing.
    const std::vector<TPath> paths = {
        {Utf8(bus.Temp().Path()), "das ist ein Verzeichnis"},
        {Utf8(bus.Temp().Path() / "fehlt" / "protokoll.jsonl"), "Datei oder Verzeichnis nicht gefunden"},
    };
    for (const TPath& p : paths) {
        SCOPED_TRACE(p.Path);
        TToolRun run = bus.Run({"update", "9", "--log", p.Path});
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_NE(run.Err.find("Die Protokolldatei " + p.Path + " kann nicht geöffnet werden: " + p.Reason),
                  std::string::npos)
            << run.Err;
        EXPECT_NE(run.Err.find("Es wurde nichts aktualisiert."), std::string::npos) << run.Err;
        // The refusal goes to standard error alone; no table, not even an empty one, is printed.
        EXPECT_TRUE(run.Out.empty()) << run.Out;

        // With --json the reason must be in the document on standard output, which a caller can
        // parse even though nothing was updated.
        run = bus.Run({"update", "9", "--json", "--log", p.Path});
        EXPECT_EQ(run.Exit, 1);
        const json doc = json::parse(run.Out);
        EXPECT_EQ(doc.at("exit_status"), 1);
        ASSERT_EQ(doc.at("errors").size(), 1u) << run.Out;
        EXPECT_NE(doc["errors"][0].get<std::string>().find(p.Reason), std::string::npos) << run.Out;
    }
    // Asked after both paths in both modes, so none of the four runs may have used the radio.
    st.With([](sim::TSimStation& s) { EXPECT_EQ(s.RadioExchanges(), 0u); });
    // The tool must not create the missing directory to make room for its log.
    EXPECT_FALSE(std::filesystem::exists(bus.Temp().Path() / "fehlt"));
}

#ifndef _WIN32
// A log whose line cannot be written after it was opened (a full disk): the update goes on, its
// summary is complete, the missing line is named and the exit status says that something failed.
TEST(ToolUpdateLog, ALineThatCannotBeWrittenIsNamedAndTheResultsStay) {
    TToolBus bus;
    TToolStation& st =
        bus.Add(QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)}));
    // /dev/full can be opened for writing, but each write fails with "no space left on device".
    // This gets past the check at the start and fails only when the line is written.
    const TToolRun run = bus.Run({"update", "9", "--json", "--log", "/dev/full"});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    const json doc = json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 1u);
    // The missing log line changes the exit status, not the handheld's own result, which stays
    // "done" with its regions.
    EXPECT_EQ(doc["results"][0].at("result"), "done");
    EXPECT_EQ(doc["results"][0].at("regions"), json::array({"firmware"}));
    ASSERT_EQ(doc.at("errors").size(), 1u) << run.Out;
    // The whole text is compared: it must name the file, the cause, and the handheld and station
    // whose entry is missing, so that the entry can be added by hand.
    EXPECT_EQ(
        doc["errors"][0],
        "Die Protokolldatei /dev/full konnte nicht geschrieben werden (kein Platz mehr auf dem Datenträger): "
        "der Eintrag der Tandrel 9 an der Zentrale 100123 fehlt darin.");
    // Compares the simulated handheld's firmware with the product's image, so the success does not
    // rest on the tool's own report.
    EXPECT_TRUE(
        st.With([](sim::TSimStation& s) { return sim::Summarize(*s.Handheld(9), Product()).FirmwareEqual; }));
}
#endif

} // namespace
} // namespace tandrel::tool::testing
