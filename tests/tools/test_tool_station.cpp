// tandrel-tool station ... as a process against simulated stations: every subcommand's main path and
// its bad inputs in one table (exit status, key lines, and that nothing was changed on the station
// where nothing may be), then flashing, verifying, reading and restarting against the station's own
// memory, and config set changing only the fields it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "tests/tools/StationTestSupport.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

namespace w = device::wire;
using nlohmann::json;

// ---- The table --------------------------------------------------------------------------------

// Odd: a station that answers with a mode byte that is neither its firmware's nor its bootloader's.
enum class TSetup { Program, Boot, None, Two, Odd };

struct TCase {
    const char* Name;
    TSetup Setup;
    std::vector<std::string> Args; // "{dir}" stands for the case's scratch folder
    int Exit;
    std::string OutContains; // empty: not checked
    std::string ErrContains;
    bool MayChange = false; // false: no changing command reached the station
    // With --json: the document's cause ("null" for null); nullopt: not checked.
    std::optional<std::string> Cause = std::nullopt;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class StationInvocation : public ::testing::TestWithParam<TCase> {};

TEST_P(StationInvocation, ExitStatusKeyLinesAndNothingChangedUnlessAsked) {
    const TCase& c = GetParam();
    TToolBus bus;
    tandrel::testing::TTempDir files;
    files.Write("plain.txt", "Dies ist keine HEX-Datei.\nZweite Zeile\n");
    files.Write("bad.hex", ":10000000ZZ\n");
    {
        // The 17th line's checksum is off by one: a file damaged on its way.
        std::string sum = HexText(0x2000, Application(152, 16 * 20));
        size_t at = 0;
        for (int line = 1; line < 17; ++line) {
            at = sum.find('\n', at) + 1;
        }
        const size_t last = sum.find('\r', at) - 1;
        sum[last] = sum[last] == '0' ? '1' : '0';
        files.Write("sum.hex", sum);
        const std::string whole = HexText(0x2000, Application(152, 16 * 20));
        files.Write("cut.hex", whole.substr(0, whole.rfind(":00000001FF")));
        files.Write("binary.hex", std::string("\x7F"
                                              "ELF\x02\x01\x01\x00\x00\x00",
                                              10));
    }
    files.Write("toobig.hex", HexText(0x20000, {1, 2, 3, 4}));
    files.Write("app.hex", HexText(0x2000, Application(152)));
    std::vector<TToolStation*> stations;
    if (c.Setup == TSetup::Program || c.Setup == TSetup::Two) {
        stations.push_back(&bus.Add(ProgramStation(), "a"));
    } else if (c.Setup == TSetup::Boot) {
        stations.push_back(&bus.Add(BootStation(), "a"));
    } else if (c.Setup == TSetup::Odd) {
        sim::TSimStationConfig odd = ProgramStation();
        odd.Mode = static_cast<device::TDeviceMode>(7);
        stations.push_back(&bus.Add(odd, "a"));
    }
    if (c.Setup == TSetup::Two) {
        sim::TSimStationConfig second = ProgramStation();
        second.SerialNumber = 200;
        stations.push_back(&bus.Add(second, "b"));
    }
    std::vector<std::string> args;
    for (std::string a : c.Args) {
        if (const auto at = a.find("{dir}"); at != std::string::npos) {
            a.replace(at, 5, files.Path().string());
        }
        args.push_back(a);
    }
    const TToolRun run = bus.Run(args);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    if (!c.OutContains.empty()) {
        EXPECT_NE(run.Out.find(c.OutContains), std::string::npos) << "stdout:\n" << run.Out;
    }
    if (!c.ErrContains.empty()) {
        EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << "stderr:\n" << run.Err;
    }
    if (c.Cause) {
        const json doc = json::parse(run.Out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << run.Out;
        EXPECT_EQ(doc.value("cause", json("missing")), *c.Cause == "null" ? json() : json(*c.Cause))
            << run.Out;
    }
    if (!c.MayChange) {
        for (TToolStation* st : stations) {
            EXPECT_EQ(st->With([](sim::TSimStation& s) { return Changes(s); }), 0u);
        }
    }
}

using A = std::vector<std::string>;
const TSetup P = TSetup::Program, B = TSetup::Boot;

INSTANTIATE_TEST_SUITE_P(
    Cases, StationInvocation,
    ::testing::Values(
        // Help of every subcommand.
        TCase{"HelpFlash", P, A{"station", "flash", "--help"}, 0, "--no-verify", ""},
        TCase{"HelpConfigSet", P, A{"station", "config", "set", "--help"}, 0, "NAME=WERT", ""},
        TCase{"HelpRead", P, A{"station", "read", "--help"}, 0, "--output", ""},
        TCase{"HelpReset", P, A{"station", "reset", "--help"}, 0, "--clear-firmware", ""},
        // Identity and status.
        TCase{"Info", P, A{"station", "info"}, 0, "Firmware-Version:   140", ""},
        TCase{"InfoJson", P, A{"station", "info", "--json"}, 0, "\"serial_number\": 100123", ""},
        TCase{"InfoBootloader", B, A{"station", "info", "--json"}, 0, "\"sector_count\": 8", ""},
        TCase{"Sectors", B, A{"station", "sectors"}, 0, "EEPROM  0x00010000  0x00000400  ja        nein", ""},
        TCase{"SectorsFirstRow", B, A{"station", "sectors"}, 0, "1       0x00002000  0x00002000  ja", ""},
        TCase{"SectorsJson", B, A{"station", "sectors", "--json"}, 0, "\"flash_start\": 8192", ""},
        // A reading command takes a running station into its bootloader and back, asking first.
        TCase{"SectorsAskBeforeTheBootloader", P, A{"station", "sectors"}, 2, "",
              "in ihren Bootloader neu gestartet"},
        TCase{"Flags", P, A{"station", "flags"}, 0, "Auto-Inform-Flags: 0x00000000 (0)", ""},
        TCase{"FlagsSet", P, A{"station", "flags", "--set", "0x200"}, 0, "Bit 9 (512) RF-Datenbestätigung",
              "", true},
        TCase{"FlagsBadNumber", P, A{"station", "flags", "--set", "12x"}, 2, "",
              "'12x' ist keine gültige Zahl"},
        TCase{"FlagsOutOfRange", P, A{"station", "flags", "--set", "4294967296"}, 2, "", "außerhalb"},
        TCase{"FlagsInTheBootloader", B, A{"station", "flags"}, 1, "",
              "läuft in ihrem Bootloader; dafür muss ihre Firmware laufen"},
        TCase{"FlagsInAnUnknownMode", TSetup::Odd, A{"station", "flags"}, 1, "",
              "läuft in einem unbekannten Modus (Modusbyte 7; weder ihre Firmware noch ihr Bootloader meldet "
              "sich so)."},
        TCase{"Children", P, A{"station", "children", "--json"}, 0, "\"count\": 2", ""},
        TCase{"ChildrenTable", P, A{"station", "children"}, 0, "2    10               0x000A", ""},
        TCase{"State", P, A{"station", "state"}, 0, "Aktiver Funkkanal:            15", ""},
        TCase{"RailCom", P, A{"station", "railcom", "--json"}, 0, "\"temperature\": 25", ""},
        TCase{"RadioModule", P, A{"station", "radio-module"}, 0, "Name:    Vostrum RF 2.4 GHz", ""},
        TCase{"Serial", P, A{"station", "serial"}, 0, "Seriennummer: 100123", ""},
        TCase{"SerialChangeNeedsYes", P, A{"station", "serial", "--set", "5"}, 2, "", "--yes nötig"},
        TCase{"SerialChange", P, A{"station", "serial", "--set", "5", "--yes"}, 0,
              "USB-Seriennummer: 100123, nach dem nächsten Neustart 5", "", true},
        TCase{"SerialOutOfRange", P, A{"station", "serial", "--set", "0x100000000", "--yes"}, 2, "",
              "außerhalb"},
        // Configuration.
        TCase{"ConfigShowMasksTheCode", P, A{"station", "config", "show", "security"}, 0,
              "security.code                     ****", "--show-secrets"},
        TCase{"ConfigShowSecret", P,
              A{"station", "config", "show", "security.code", "--show-secrets", "--json"}, 0, "\"code\": 90",
              ""},
        TCase{"ConfigShowMaskedJson", P, A{"station", "config", "show", "security", "--json"}, 0,
              "\"code\": null", ""},
        TCase{"ConfigShowEnumByName", P, A{"station", "config", "show", "settings"}, 0,
              "emergency-stop-toggle", ""},
        TCase{"ConfigShowUnknown", P, A{"station", "config", "show", "bogus"}, 2, "",
              "Unbekannte Einstellung"},
        TCase{"ConfigSetUnknown", P, A{"station", "config", "set", "bogus=1"}, 2, "",
              "Unbekannte Einstellung 'bogus'"},
        TCase{"ConfigSetOutOfRange", P, A{"station", "config", "set", "settings.channel_count=256"}, 2, "",
              "settings.channel_count: 256 liegt außerhalb des erlaubten Bereichs (0 bis 255)"},
        TCase{"ConfigSetSecondFieldBad", P,
              A{"station", "config", "set", "settings.channel_count=12", "dcc.external_scd_limit=65536"}, 2,
              "", "dcc.external_scd_limit: 65536 liegt außerhalb"},
        TCase{"ConfigSetReadOnly", P, A{"station", "config", "set", "settings.reserved=0"}, 2, "",
              "kann nicht geändert werden"},
        TCase{"ConfigSetBadBoolean", P, A{"station", "config", "set", "settings.enable_railcom=vielleicht"},
              2, "", "ist kein Wert für ja oder nein"},
        TCase{"ConfigSetBadEnum", P, A{"station", "config", "set", "settings.key_stop_mode=x"}, 2, "",
              "erlaubt: track-power-toggle, emergency-stop-toggle"},
        TCase{"ConfigSetNoEquals", P, A{"station", "config", "set", "settings.channel_count"}, 2, "",
              "keine Zuweisung"},
        TCase{"ConfigSetTwice", P,
              A{"station", "config", "set", "settings.channel_count=1", "settings.channel_count=2"}, 2, "",
              "mehrfach"},
        TCase{"ConfigSetNothing", P, A{"station", "config", "set"}, 2, "", "Mindestens eine Zuweisung"},
        TCase{"ConfigSetSecurityNeedsYes", P, A{"station", "config", "set", "security.code=1"}, 2, "",
              "--yes nötig"},
        TCase{"ConfigSetInTheBootloader", B, A{"station", "config", "set", "settings.channel_count=3"}, 1, "",
              "läuft in ihrem Bootloader"},
        // Station choice.
        TCase{"NoStation", TSetup::None, A{"station", "info"}, 1, "", "Es wurde keine Zentrale gefunden."},
        TCase{"TwoStations", TSetup::Two, A{"station", "flash", "{dir}/app.hex", "--yes"}, 2, "",
              "mehrere Zentralen"},
        TCase{"TwoStationsChosen", TSetup::Two, A{"--station", "200", "station", "serial"}, 0,
              "Seriennummer: 200", ""},
        // Flash programming: bad input changes nothing.
        TCase{"FlashMissingFile", P, A{"station", "flash", "{dir}/none.hex", "--yes"}, 1, "",
              "none.hex wurde nicht gefunden!"},
        TCase{"FlashNotHex", P, A{"station", "flash", "{dir}/plain.txt", "--yes"}, 1, "",
              "plain.txt ist keine Intel-HEX-Datei: sie enthält keinen Intel-HEX-Datensatz."},
        TCase{"FlashBinary", P, A{"station", "flash", "{dir}/binary.hex", "--yes"}, 1, "",
              "binary.hex ist keine Intel-HEX-Datei: sie enthält Binärdaten (das Byte 0x7F in Zeile 1)."},
        TCase{"FlashMalformed", P, A{"station", "flash", "{dir}/bad.hex", "--yes"}, 1, "",
              "bad.hex, Zeile 1: 'Z' an Stelle 10 ist keine Hexadezimalziffer."},
        TCase{"FlashChecksumWrong", B, A{"station", "flash", "{dir}/sum.hex", "--yes"}, 1, "",
              "sum.hex, Zeile 17: Prüfsumme falsch (steht 0x"},
        TCase{"FlashCutOff", P, A{"station", "flash", "{dir}/cut.hex", "--yes"}, 1, "",
              "cut.hex ist fehlerhaft: sie endet ohne den Dateiende-Datensatz (:00000001FF); sie ist wohl "
              "abgeschnitten."},
        TCase{"FlashNeedsYes", P, A{"station", "flash", "{dir}/app.hex"}, 2, "", "--yes nötig"},
        TCase{"FlashDoesNotFit", B, A{"station", "flash", "{dir}/toobig.hex", "--yes"}, 1, "",
              "außerhalb des Speichers der Zentrale (0x00002000 bis 0x000103FF); es wurde nichts gelöscht"},
        TCase{"FlashNoFile", P, A{"station", "flash"}, 2, "",
              "Für 'tandrel-tool station flash' fehlt DATEI."},
        TCase{"VerifyAsksBeforeTheBootloader", P, A{"station", "verify", "{dir}/app.hex"}, 2, "",
              "--yes nötig"},
        TCase{"VerifyNotHex", B, A{"station", "verify", "{dir}/plain.txt"}, 1, "",
              "keinen Intel-HEX-Datensatz"},
        TCase{"VerifyDiffers", B, A{"station", "verify", "{dir}/app.hex"}, 1, "",
              "Unterschiedliche Daten in Sektor 1 (Adresse=0x00002000, Erwartet=0x56, Gelesen=0xFF)"},
        TCase{"EraseNeedsTheBootloader", P, A{"station", "erase", "--yes"}, 1, "", "Bootloader"},
        TCase{"EraseNeedsYes", B, A{"station", "erase"}, 2, "", "--yes nötig"},
        TCase{"StartWhenRunning", P, A{"station", "start"}, 0, "Modus:            Firmware", "läuft bereits"},
        TCase{"StartInvalidFirmware", B, A{"station", "start"}, 1, "",
              "ist als ungültig markiert (gelöscht, nicht vollständig geschrieben oder nicht geprüft). "
              "'station "
              "flash'"},
        TCase{"ResetClearNeedsYes", P, A{"station", "reset", "--clear-firmware"}, 2, "", "--yes nötig"},
        TCase{"ReadAsksBeforeTheBootloader", P, A{"station", "read", "0x2000", "16"}, 2, "", "--yes nötig"},
        TCase{"ReadBadAddress", B, A{"station", "read", "0x20g0", "16"}, 2, "", "ADRESSE: '0x20g0'"},
        TCase{"ReadCountZero", B, A{"station", "read", "0x2000", "0"}, 2, "", "ANZAHL: 0 liegt außerhalb"},
        TCase{"ReadPastFourGigabytes", B, A{"station", "read", "0xFFFFFFF0", "17"}, 2, "", "ANZAHL: 17"},
        TCase{"ReadOutsideTheMap", B, A{"station", "read", "0x1000", "16"}, 1, "",
              "Die Sektoren der Zentrale reichen von 0x00002000 bis 0x000103FF"},
        TCase{"ReadDump", B, A{"station", "read", "0x10000", "4"}, 0, "0x00010000  FF FF FF FF", ""}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// Every station command's --json says why it ended (null when done): the step that failed names it,
// the command's frame what no step named.
INSTANTIATE_TEST_SUITE_P(
    Causes, StationInvocation,
    ::testing::Values(
        TCase{"Done", P, A{"station", "flags", "--json"}, 0, "", "", false, "null"},
        TCase{"OtherMode", B, A{"station", "flags", "--json"}, 1, "", "", false, "station_mode"},
        TCase{"NoStation", TSetup::None, A{"station", "info", "--json"}, 1, "", "", false,
              "station_unavailable"},
        TCase{"Usage", P, A{"station", "flags", "--set", "12x", "--json"}, 2, "", "", false, "usage"},
        TCase{"Declined", B, A{"station", "erase", "--json"}, 2, "", "", false, "declined"},
        TCase{"Differs", B, A{"station", "verify", "{dir}/app.hex", "--json"}, 1, "", "", false, "differs"},
        TCase{"ImageRefused", B, A{"station", "flash", "{dir}/toobig.hex", "--yes", "--json"}, 1, "", "",
              false, "image_refused"},
        TCase{"NoStepNamedIt", B, A{"station", "start", "--json"}, 1, "", "", false, "failed"}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// ---- Flash, verify, read ------------------------------------------------------------------------

// From program mode: into the bootloader, written, verified, started; the station ends in program
// mode with the version the image carries and its flash equal to the image. With a byte-order mark in
// front of the file, whose first record holds the version header.
TEST(ToolStationFlash, FromProgramModeEndsInTheNewFirmwareWithTheImageInFlash) {
    for (const bool bom : {false, true}) {
        SCOPED_TRACE(bom ? "with byte-order mark" : "plain");
        TToolBus bus;
        TToolStation& st = bus.Add(ProgramStation(), Restarting());
        // An older application in sector 1: that sector must be erased, sector 2 (blank) need not.
        st.With([](sim::TSimStation& s) { return s.LoadStationMemory(0x2000, Application(140, 300)); });
        const Bytes application = Application(152);
        const std::string file =
            bus.Temp().Write("app.hex", (bom ? "\xEF\xBB\xBF" : "") + HexText(0x2000, application));

        const TToolRun run = bus.Run({"station", "flash", file, "--yes", "--json"});
        ASSERT_FALSE(run.TimedOut);
        ASSERT_EQ(run.Exit, 0) << run.Err;
        const json doc = json::parse(run.Out);
        EXPECT_EQ(doc.at("mode"), "program");
        EXPECT_EQ(doc.at("firmware_version"), 152);
        EXPECT_EQ(doc.at("previous_firmware_version"), 140);
        EXPECT_EQ(doc.at("verified"), true);
        EXPECT_TRUE(doc.at("cause").is_null()) << run.Out;
        EXPECT_EQ(doc.at("step"), "start");
        const auto dataBytes =
            std::count_if(application.begin(), application.end(), [](uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(doc.at("data_bytes"), dataBytes);
        // The file's bytes of 0xFF are left to the erased flash, and the summary says so.
        ASSERT_LT(dataBytes, std::ptrdiff_t(application.size()));
        EXPECT_EQ(doc.at("file_data_bytes"), application.size());
        st.With([](sim::TSimStation& s) {
            EXPECT_EQ(s.Mode(), device::dmProgram);
            EXPECT_TRUE(s.FirmwareValid());
            EXPECT_EQ(s.FirmwareVersion(), 152u);
            EXPECT_EQ(s.Reenumerations(), 2u); // into the bootloader, and into the new firmware
            EXPECT_EQ(s.ExchangeCount(w::kHdrSectorErase), 1u);
            EXPECT_GT(s.ExchangeCount(w::kHdrSectorRead), 0u);
            return 0;
        });
        EXPECT_EQ(StationMemory(st), ExpectedMemory(application));
        EXPECT_NE(run.Err.find("Schreiben von " + std::to_string(dataBytes) + " Bytes"), std::string::npos)
            << run.Err;
        if (!bom) {
            const TToolRun text = bus.Run({"station", "flash", file, "--yes", "--no-verify"});
            ASSERT_EQ(text.Exit, 0) << text.Err;
            EXPECT_NE(text.Out.find("Geschrieben:      " + std::to_string(dataBytes) + " Bytes (von " +
                                    std::to_string(application.size()) +
                                    " der Datei, 0xFF-Bytes übersprungen; Abbild "),
                      std::string::npos)
                << text.Out;
        }
    }
}

// The image is checked against the map before anything is erased: from either mode the station's
// flash stays as it was, and no erase or write reaches it.
TEST(ToolStationFlash, ImageThatDoesNotFitErasesNothing) {
    for (const bool fromProgram : {false, true}) {
        SCOPED_TRACE(fromProgram ? "from program mode" : "from the bootloader");
        TToolBus bus;
        sim::TSimStationConfig config = fromProgram ? ProgramStation() : BootStation();
        TToolStation& st = bus.Add(config, Restarting());
        const Bytes old = Application(140, 300);
        st.With([&](sim::TSimStation& s) { return s.LoadStationMemory(0x2000, old); });
        // Fits from 0x2000 to the EEPROM's end, then one record beyond it.
        const std::string file = bus.Temp().Write("big.hex", HexText(0x2000, Application(152, 64)) +
                                                                 HexText(0x10400, {1, 2, 3, 4}));

        const TToolRun run = bus.Run({"station", "flash", file, "--yes", "--json"});
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(json::parse(run.Out).at("cause"), "image_refused") << run.Out;
        // The address as the file gives it, not as an offset into the station's window.
        EXPECT_NE(run.Err.find("Das Abbild hat Daten an der Adresse 0x00010400, außerhalb des Speichers der "
                               "Zentrale (0x00002000 bis 0x000103FF)"),
                  std::string::npos)
            << run.Err;
        EXPECT_NE(run.Err.find("es wurde nichts gelöscht"), std::string::npos) << run.Err;
        st.With([&](sim::TSimStation& s) {
            EXPECT_EQ(s.ExchangeCount(w::kHdrSectorErase), 0u);
            EXPECT_EQ(s.ExchangeCount(w::kHdrSectorWrite), 0u);
            // A station taken from its firmware for the attempt runs that firmware again.
            EXPECT_EQ(s.Mode(), fromProgram ? device::dmProgram : device::dmBootLoader);
            EXPECT_TRUE(s.FirmwareValid() || !fromProgram);
            return 0;
        });
        if (fromProgram) {
            EXPECT_NE(run.Err.find("Die Zentrale läuft wieder mit ihrer bisherigen Firmware"),
                      std::string::npos)
                << run.Err;
        }
        EXPECT_EQ(StationMemory(st), ExpectedMemory(old));
    }
}

// verify and read against what the station holds: equal, read to a file byte for byte, and a
// difference named with its address.
TEST(ToolStationFlash, VerifyAndReadSeeTheStationsMemory) {
    TToolBus bus;
    TToolStation& st = bus.Add(BootStation(), "a");
    const Bytes application = Application(152, 200);
    st.With([&](sim::TSimStation& s) { return s.LoadStationMemory(0x2000, application); });
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, application));

    TToolRun run = bus.Run({"station", "verify", file, "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("equal"), true);

    const std::string out = (bus.Temp().Path() / "dump.bin").string();
    run = bus.Run({"station", "read", "0x2003", "150", "-o", out});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    std::ifstream in(out, std::ios::binary);
    const Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped, Bytes(application.begin() + 3, application.begin() + 153));

    run = bus.Run({"station", "read", "0x2000", "8", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("data"), "56534D4698000000");

    st.With([](sim::TSimStation& s) { return s.LoadStationMemory(0x2010, Bytes{0x00}); });
    run = bus.Run({"station", "verify", file});
    EXPECT_EQ(run.Exit, 1);
    char expected[120];
    std::snprintf(expected, sizeof expected,
                  "Unterschiedliche Daten in Sektor 1 (Adresse=0x00002010, Erwartet=0x%02X, Gelesen=0x00)",
                  application[0x10]);
    EXPECT_NE(run.Err.find(expected), std::string::npos) << run.Err;
}

// Erase, start and reset with the station leaving the bus and coming back each time.
TEST(ToolStationFlash, EraseStartAndResetFollowTheStationAcrossItsRestarts) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());

    TToolRun run = bus.Run({"station", "reset", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("mode"), "program");

    run = bus.Run({"station", "reset", "--clear-firmware", "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("mode"), "bootloader");
    EXPECT_EQ(json::parse(run.Out).at("firmware_valid"), false);

    st.With([](sim::TSimStation& s) { return s.LoadStationMemory(0x4000, Bytes{1, 2, 3}); });
    run = bus.Run({"station", "erase", "--yes", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("erased_sectors"), 1);
    EXPECT_EQ(StationMemory(st), ExpectedMemory({}));

    // The firmware is no longer valid: the start is refused and the station stays.
    run = bus.Run({"station", "start"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("ist als ungültig markiert"), std::string::npos) << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.ExchangeCount(w::kHdrStart); }), 0u);

    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(160, 64)));
    run = bus.Run({"station", "flash", file, "--yes", "--no-verify", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("firmware_version"), 160);
    EXPECT_EQ(json::parse(run.Out).at("verified"), false);
    st.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.ExchangeCount(w::kHdrSectorRead), 0u);
        EXPECT_EQ(s.Mode(), device::dmProgram);
        EXPECT_EQ(s.Reenumerations(), 3u);
        return 0;
    });
}

// After 'serial --set' the simulated station, like a real one whose USB serial number is its serial
// number, comes back from its next restart under the new one: every command that restarts it finds it
// again, and the way-back note of an untouched firmware follows it, so that a later start (another run,
// which knows the station by its new serial number only) still finds the note.
struct TAfterSerialCase {
    const char* Name;
    std::vector<std::vector<std::string>> Runs; // "{file}": a station application; each must end with 0
    device::TDeviceMode Mode;                   // the station's mode after the last run
};

void PrintTo(const TAfterSerialCase& c, std::ostream* os) {
    *os << c.Name;
}

class StationAfterSerialChange : public ::testing::TestWithParam<TAfterSerialCase> {};

TEST_P(StationAfterSerialChange, RestartingCommandsFindTheStationUnderItsNewSerialNumber) {
    TToolBus bus;
    TToolStation& st = bus.Add(ProgramStation(), Restarting());
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(160, 64)));

    TToolRun run = bus.Run({"station", "serial", "--set", "100200", "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("USB-Seriennummer: 100123, nach dem nächsten Neustart 100200"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Err.find("nach ihrem nächsten Neustart meldet sie sich als 100200 statt 100123"),
              std::string::npos)
        << run.Err;

    bool toldOfTheNewSerial = false;
    for (std::vector<std::string> args : GetParam().Runs) {
        std::replace(args.begin(), args.end(), std::string("{file}"), file);
        run = bus.Run(args);
        ASSERT_FALSE(run.TimedOut);
        ASSERT_EQ(run.Exit, 0) << args[1] << ":\n" << run.Out << run.Err;
        toldOfTheNewSerial |= run.Err.find("mit ihrer neuen Seriennummer als 100200") != std::string::npos;
    }
    EXPECT_TRUE(toldOfTheNewSerial);
    run = bus.Run({"station", "info", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(json::parse(run.Out).at("usb_serial_number"), "100200");
    st.With([&](sim::TSimStation& s) {
        EXPECT_EQ(s.Mode(), GetParam().Mode);
        EXPECT_TRUE(s.FirmwareValid());
        return 0;
    });
    // Nothing is left under the old serial number.
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bus.StateHome(), none)) {
        EXPECT_EQ(entry.path().filename().string().find("100123"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationAfterSerialChange,
    ::testing::Values(
        TAfterSerialCase{"Reset", {{"station", "reset"}}, device::dmProgram},
        TAfterSerialCase{"Read", {{"station", "read", "0x2000", "16", "--yes"}}, device::dmProgram},
        TAfterSerialCase{
            "Flash", {{"station", "flash", "{file}", "--yes", "--no-verify"}}, device::dmProgram},
        TAfterSerialCase{"UntouchedFirmwareStartedAgain",
                         {{"station", "reset", "--clear-firmware", "--yes"}, {"station", "start", "--yes"}},
                         device::dmProgram},
        TAfterSerialCase{"SecondChangeBeforeAnyRestart",
                         {{"station", "serial", "--set", "100300", "--yes"},
                          {"station", "reset"},
                          {"station", "serial", "--set", "100200", "--yes"},
                          {"station", "reset"}},
                         device::dmProgram}),
    [](const ::testing::TestParamInfo<TAfterSerialCase>& info) { return std::string(info.param.Name); });

// --station takes the serial number as the station's records and the log show it as well as the USB
// serial number, which may differ: here after a 'serial --set' the station has not taken yet.
TEST(ToolStationChoice, BySerialNumberRecordOrUsbSerialNumber) {
    TToolBus bus;
    bus.Add(ProgramStation(), Restarting());
    sim::TSimStationConfig other = ProgramStation();
    other.SerialNumber = 555;
    bus.Add(other, "b");
    ASSERT_EQ(bus.Run({"--station", "100123", "station", "serial", "--set", "100200", "--yes"}).Exit, 0);
    for (const char* selector : {"100123", "100200"}) {
        const TToolRun run = bus.Run({"--station", selector, "station", "info", "--json"});
        ASSERT_EQ(run.Exit, 0) << selector << ": " << run.Err;
        EXPECT_EQ(json::parse(run.Out).at("usb_serial_number"), "100123") << selector;
        EXPECT_EQ(json::parse(run.Out).at("serial_number"), 100200) << selector;
    }
    const TToolRun none = bus.Run({"--station", "100300", "station", "info"});
    EXPECT_EQ(none.Exit, 1) << none.Err;
    EXPECT_NE(none.Err.find("Keine Zentrale passt zu '100300'"), std::string::npos) << none.Err;
}

// A station left in its bootloader: while its firmware is untouched (only marked invalid by a reset)
// the next step of handhelds and update is to start it; once erased, to flash it. Never a start that
// would be refused.
TEST(ToolStationFlash, NextStepOfAStationInItsBootloaderFollowsWhatIsLeftOfItsFirmware) {
    TToolBus bus;
    bus.Add(ProgramStation(), Restarting());
    TToolRun run = bus.Run({"station", "reset", "--clear-firmware", "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    struct TStep {
        const char* Cause;
        const char* NextCommand;
        const char* Says; // what handhelds says
    };
    const TStep untouched{
        "station_bootloader", "tandrel-tool station start",
        "ihre Firmware ist unverändert, aber als ungültig markiert. 'station start' macht sie "
        "wieder gültig und startet sie."};
    const TStep erased{"station_firmware_invalid", "tandrel-tool station flash DATEI",
                       "'station flash DATEI' mit der Firmware der Zentrale schreibt sie neu"};
    for (const TStep* step : {&untouched, &erased}) {
        if (step == &erased) {
            run = bus.Run({"station", "erase", "--yes"});
            ASSERT_EQ(run.Exit, 0) << run.Err;
        }
        run = bus.Run({"update", "--all", "--json"});
        EXPECT_EQ(run.Exit, 1) << run.Err;
        const json line = json::parse(run.Out).at("results").at(0);
        EXPECT_EQ(line.at("cause"), step->Cause) << line.dump(2);
        EXPECT_EQ(line.at("next_command"), step->NextCommand) << line.dump(2);
        run = bus.Run({"handhelds"});
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_NE(run.Err.find(step->Says), std::string::npos) << run.Err;
    }
}

// The read-back differs from what was written: the new firmware, already marked valid by the finish,
// is not started but marked invalid again, and the station waits in its bootloader.
TEST(ToolStationFlash, FailedVerifyMarksTheFirmwareInvalidInsteadOfStartingIt) {
    TToolBus bus;
    sim::TSimBusServer::TOptions options = Restarting();
    options.Patch = [](sim::Report& r) {
        if (r.size() > 4 && r[2] == w::kHdrSectorRead && r[1] > 3) {
            r[3] ^= 0x01; // the first byte of every read comes back with its lowest bit flipped
        }
        return true;
    };
    TToolStation& st = bus.Add(BootStation(), options);
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(152, 100)));
    const TToolRun run = bus.Run({"station", "flash", file, "--yes", "--json"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(json::parse(run.Out).at("cause"), "verify_failed") << run.Out;
    EXPECT_NE(
        run.Err.find("Unterschiedliche Daten in Sektor 1 (Adresse=0x00002000, Erwartet=0x56, Gelesen=0x57)"),
        std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("als ungültig markiert"), std::string::npos) << run.Err;
    st.With([](sim::TSimStation& s) {
        EXPECT_EQ(s.Mode(), device::dmBootLoader);
        EXPECT_FALSE(s.FirmwareValid());
        EXPECT_EQ(s.ExchangeCount(w::kHdrStart), 0u);
        return 0;
    });
}

// A station that leaves the bus in the middle of the download: a clear message, no hang.
TEST(ToolStationFlash, StationVanishingMidDownloadIsReported) {
    TToolBus bus;
    sim::TSimStationConfig config = BootStation();
    config.Faults.VanishAfterExchanges = 30; // device info and the map take 10, then some writes
    bus.Add(config, "a");
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(152)));
    const auto started = std::chrono::steady_clock::now();
    const TToolRun run =
        bus.Run({"--receive-timeout-cap", "200", "station", "flash", file, "--yes", "--json"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(json::parse(run.Out).at("cause"), "write_failed") << run.Out;
    EXPECT_NE(run.Err.find("Fehler beim Schreiben auf Sektor 1"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("ist nicht mehr angeschlossen"), std::string::npos) << run.Err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A station that does not come back after the reset into its bootloader: given up after 10 s.
TEST(ToolStationFlash, StationNotBackAfterTheResetIsReportedAfterTenSeconds) {
    TToolBus bus;
    sim::TSimStationConfig config = ProgramStation();
    config.Faults.VanishAfterExchanges =
        4; // device info of the listing and of the open, the serial number, the reset
    TToolStation& st = bus.Add(config, "a");
    const std::string file = bus.Temp().Write("app.hex", HexText(0x2000, Application(152)));
    const TToolRun run = bus.Run({"station", "flash", file, "--yes", "--json"});
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 1);
    const json doc = json::parse(run.Out);
    EXPECT_EQ(doc.at("cause"), "bootloader_failed") << run.Out;
    EXPECT_EQ(doc.at("step"), "bootloader");
    EXPECT_NE(run.Err.find("nicht innerhalb von 10 Sekunden zurückgekehrt"), std::string::npos) << run.Err;
    // The firmware was only marked invalid: the message says so and how to start it again.
    EXPECT_NE(
        run.Err.find("Ihre Firmware ist unverändert, aber als ungültig markiert; sobald die Zentrale wieder "
                     "angeschlossen ist, macht 'station start' sie wieder gültig und startet sie."),
        std::string::npos)
        << run.Err;
    EXPECT_FALSE(st.With([](sim::TSimStation& s) { return s.FirmwareValid(); }));
}

// ---- config set ---------------------------------------------------------------------------------

template <typename T>
Bytes Raw(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(T));
}

// Only the named fields change; every other byte of each record (the reserved bytes too) stays.
TEST(ToolStationConfig, SetChangesOnlyTheNamedFieldsAndConfirmsByReadingBack) {
    TToolBus bus;
    sim::TSimStationConfig config = ProgramStation();
    for (uint8_t i = 0; i < 8; ++i) {
        config.Settings.Reserved[i] = static_cast<uint8_t>(0xA0 + i);
    }
    config.Settings.EnableBitModifyOnLongAddress = 2; // a Boolean byte the station wrote as 2
    TToolStation& st = bus.Add(config, "a");
    const sim::TSimStationConfig before = config;

    TToolRun run =
        bus.Run({"station", "config", "set", "settings.channel_count=12", "dcc.internal_scd_limit=0x1234",
                 "settings.wireless_lost_mode=nothing", "dcc.bit_verify_to_one=nein", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const json doc = json::parse(run.Out);
    EXPECT_EQ(doc.at("confirmed"), true);
    EXPECT_EQ(doc.at("written"), true);
    EXPECT_EQ(doc.at("changes").at(2).at("before"), "emergency-stop");
    EXPECT_EQ(doc.at("changes").at(2).at("after"), "nothing");

    device::TEEPromSettings settings = before.Settings;
    settings.ChannelCount = 12;
    settings.WirelessLostMode = device::wlmNothing;
    device::TEEPromDCCSettings dcc = before.DCCSettings;
    dcc.InternalSCDLimit = 0x1234;
    dcc.BitVerifyToOne = 0;
    st.With([&](sim::TSimStation& s) {
        EXPECT_EQ(Raw(s.Settings()), Raw(settings));
        EXPECT_EQ(Raw(s.DCCSettings()), Raw(dcc));
        EXPECT_EQ(Raw(s.Security()), Raw(before.Security));
        EXPECT_EQ(s.ExchangeCount(w::kHdrWriteSecurity), 0u); // not touched, not written
        return 0;
    });

    // Values that are already so: read, compared, nothing written, and the output says so.
    const uint64_t writes =
        st.With([](sim::TSimStation& s) { return s.ExchangeCount(w::kHdrWriteSettings); });
    run = bus.Run({"station", "config", "set", "settings.channel_count=12"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("Die Werte waren schon so eingestellt; es wurde nichts geschrieben."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.ExchangeCount(w::kHdrWriteSettings); }), writes);

    // The security record with --yes; its code stays masked in the output.
    run = bus.Run({"station", "config", "set", "security.code=7", "security.use_for_production=ja", "--yes"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out.find('7'), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("****"), std::string::npos) << run.Out;
    device::TEEPromSecurity security = before.Security;
    security.Code = 7;
    security.UseForProduction = 1;
    st.With([&](sim::TSimStation& s) {
        EXPECT_EQ(Raw(s.Security()), Raw(security));
        EXPECT_EQ(Raw(s.Settings()), Raw(settings));
        return 0;
    });
}

// A station that does not keep the value: the read-back differs and the command fails naming it.
TEST(ToolStationConfig, SetFailsWhenTheReadBackDiffers) {
    TToolBus bus;
    sim::TSimBusServer::TOptions options;
    options.Name = "a";
    // Every settings reply reports 16 channels, whatever was written.
    options.Patch = [](sim::Report& r) {
        if (r.size() > 10 && r[2] == w::kHdrReadSettings) {
            r[3 + offsetof(device::TEEPromSettings, ChannelCount)] = 16;
        }
        return true;
    };
    bus.Add(ProgramStation(), options);
    const TToolRun run = bus.Run({"station", "config", "set", "settings.channel_count=12"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("nicht übernommen"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("settings.channel_count ist 16 statt 12"), std::string::npos) << run.Err;
}

} // namespace
} // namespace tandrel::tool::testing
