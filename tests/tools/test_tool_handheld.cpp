// tandrel-tool handhelds and handheld ADDRESS ... as processes against a simulated station: every
// subcommand's main path with the handheld's state afterwards, and the bad inputs, which must end
// with a clear message before anything reaches a handheld.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "tests/tools/HandheldCases.h"

namespace tandrel::tool::testing {
namespace {

using sim::THandheldState;
using sim::TSimStation;
namespace fs = std::filesystem;
namespace w = device::wire;

// The value is not zero, so a run that left the flags cleared instead of restored would fail the
// comparisons.
constexpr uint32_t kStationFlags = 0x21; // the station's own auto-inform flags, restored after every run

// Handheld 10 with a test state to decode; handheld 9 beside it.
sim::TSimStationConfig TestStation() {
    sim::TSimHandheldConfig ten = ProductHandheld(10, THandheldState::Current, THandheldState::Current);
    // The seven values all differ, so two swapped fields would show up in the decoded output. 512
    // (0x0200) and 3300 (0x0CE4) do not fit into one byte, so a truncated value would show as
    // well.
    ten.TestState.ADC_PositionValue = 512;
    ten.TestState.ADC_BatteryValue = 3300;
    // 0x0005 has bits 0 and 2 set, and 0x80 on the next line has bit 7. The state cases expect
    // exactly these bit numbers in the text.
    ten.TestState.NumberButtonState = 0x0005;
    ten.TestState.FunctionButtonState = 0x80;
    ten.TestState.Position = 7;
    ten.TestState.LQI = 200;
    ten.TestState.RSSI = 180;
    // Handheld 9 is there to be left alone: the lock case checks that it got no command, and the
    // unknown-address message must list both addresses.
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, THandheldState::Current, THandheldState::Current), ten});
    config.AutoInformFlags = kStationFlags;
    return config;
}

// Puts bytes into handheld 10's EEPROM by calling its Execute directly, so a case can prepare
// memory without running the tool. The ASSERT only leaves this helper: a refused write marks the
// test as failed, but the caller carries on.
void WriteEEProm(TSimStation& s, uint16_t offset, std::vector<uint8_t> bytes) {
    // The payload starts with the offset, low byte first: offset 40 (0x0028) becomes 28 00, and
    // the data follows.
    std::vector<uint8_t> payload = {uint8_t(offset), uint8_t(offset >> 8)};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(s.Handheld(10)->Execute(w::kTDL_TestWriteEEProm, payload, {}).has_value());
}

// Fills n bytes with start, start + 3, start + 6 and so on, modulo 256. Since 3 and 256 share no
// factor, no value repeats within 256 bytes, so a swapped, repeated or shifted block cannot
// compare equal. Pattern(100, 1) runs 1, 4, 7, passes 0 at index 85 and ends with 42.
std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast wraps the sum to a byte on purpose: index 85 with start 1 gives 256, stored as
        // 0.
        bytes[i] = uint8_t(start + i * 3);
    }
    return bytes;
}

// Reads the whole file in binary mode, so newline bytes such as the 0x0A at index 1 of
// Pattern(100, 7) come through unchanged on every platform. A file that cannot be opened yields an
// empty vector, which then fails the caller's comparison.
std::vector<uint8_t> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nothing reached a handheld, and the station's flags are as they were.
void NothingSent(TSimStation& s, const fs::path&) {
    // Counting exchanges is stricter than comparing handheld state: even a query that changes
    // nothing would fail here. Talking to the station itself is allowed, and the unknown-address
    // case needs it to list the logged-on handhelds. The unused path parameter gives the function
    // the signature of a case's final check, so it can be named directly in the tables.
    EXPECT_EQ(s.RadioExchanges(), 0u);
    EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
}

// An empty fixture that carries the case type. Both tables below, main paths and bad input, run
// through the one test body that follows.
class HandheldCommand : public ::testing::TestWithParam<TToolCase> {};

// Each case gets its own bus, station and temporary directory, so no case sees what another has
// written. The directory goes to RunCase along with the case, whose arguments and checks refer to
// files in it.
TEST_P(HandheldCommand, ExitStatusOutputAndHandheldState) {
    TToolBus bus;
    TToolStation& st = bus.Add(TestStation());
    tandrel::testing::TTempDir files;
    // One hundred bytes serve two purposes: they need three blocks of 48, 48 and 4 when written at
    // 0x200, and they are too many for the 64 bytes left from 0x3C0.
    const std::vector<uint8_t> hundred = Pattern(100, 1);
    files.Write("eeprom.bin", std::string(hundred.begin(), hundred.end()));
    // Only eeprom.bin and empty.bin are created. The case that names none.bin relies on that file
    // not existing, so do not add it here.
    files.Write("empty.bin", "");
    RunCase(GetParam(), bus, st, files.Path());
}

INSTANTIATE_TEST_SUITE_P(
    MainPaths, HandheldCommand,
    ::testing::Values(
        TToolCase{.Name = "Lock",
                  .Args = {"handheld", "10", "lock", "5"},
                  .Exit = 0,
                  .OutContains = {"Bedienung gesperrt für: 5 s"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_EQ(s.Handheld(10)->LockTime(), 5);
                          EXPECT_TRUE(s.Handheld(10)->Locked(s.Now()));
                          EXPECT_EQ(s.Handheld(9)->TotalCommands(), 0u);
                          // The radio data confirmation was on only for the run.
                          EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
                      }},
        TToolCase{.Name = "Reset",
                  .Args = {"handheld", "10", "reset", "--json"},
                  .Exit = 0,
                  .OutContains = {"\"eeprom_reset\": false"},
                  .Setup = [](TSimStation& s) { WriteEEProm(s, 0, {0x42}); },
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_EQ(s.Handheld(10)->ResetCount(), 1u);
                          EXPECT_EQ(s.Handheld(10)->LastResetPayload(), 0);
                          EXPECT_EQ(s.Handheld(10)->EEProm()[0], 0x42);
                      }},
        TToolCase{.Name = "ResetWithEEPromAfterYes",
                  .Args = {"handheld", "10", "reset", "--eeprom", "--yes"},
                  .Exit = 0,
                  .OutContains = {"EEPROM gelöscht: ja"},
                  .Setup = [](TSimStation& s) { WriteEEProm(s, 0, {0x42}); },
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_EQ(s.Handheld(10)->EEPromResetCount(), 1u);
                          EXPECT_EQ(s.Handheld(10)->LastResetPayload(), w::kEEPromResetMarker);
                          EXPECT_EQ(s.Handheld(10)->EEProm()[0], 0xFF);
                      }},
        TToolCase{.Name = "MacRead",
                  .Args = {"handheld", "10", "mac"},
                  .Exit = 0,
                  .OutContains = {"MAC-Adresse: 0x4D10"}},
        TToolCase{
            .Name = "MacSetAfterYes",
            .Args = {"handheld", "10", "mac", "--set", "0x1234", "--yes", "--json"},
            .Exit = 0,
            .OutContains = {"\"mac\": 4660", "\"previous_mac\": 19728"},
            .Check = [](TSimStation& s, const fs::path&) { EXPECT_EQ(s.Handheld(10)->MACAddr(), 0x1234); }},
        TToolCase{.Name = "TestModeOnWithMask",
                  .Args = {"handheld", "10", "test-mode", "on", "--display-mask", "0x0F"},
                  .Exit = 0,
                  .OutContains = {"Testmodus:    ein", "Anzeigemaske: 0x0F"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_TRUE(s.Handheld(10)->TestModeOn());
                          EXPECT_EQ(s.Handheld(10)->DisplayMask(), 0x0F);
                      }},
        TToolCase{.Name = "TestModeOff",
                  .Args = {"handheld", "10", "test-mode", "off"},
                  .Exit = 0,
                  .OutContains = {"Testmodus:    aus"},
                  .Setup =
                      [](TSimStation& s) {
                          const std::vector<uint8_t> on = {1, 3};
                          ASSERT_TRUE(s.Handheld(10)->Execute(w::kTDL_TestMode, on, {}).has_value());
                      },
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_FALSE(s.Handheld(10)->TestModeOn());
                          EXPECT_EQ(s.Handheld(10)->DisplayMask(), 0xFF);
                      }},
        TToolCase{.Name = "Symbol",
                  .Args = {"handheld", "10", "symbol", "7", "on"},
                  .Exit = 0,
                  .OutContains = {"Symbol 7: ein"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          ASSERT_EQ(s.Handheld(10)->Symbols().count(7), 1u);
                          EXPECT_TRUE(s.Handheld(10)->Symbols().at(7));
                      }},
        TToolCase{.Name = "Symbols",
                  .Args = {"handheld", "10", "symbols", "3", "200"},
                  .Exit = 0,
                  .OutContains = {"Symbolgruppe 3: Zustand 200"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          ASSERT_EQ(s.Handheld(10)->SymbolGroups().count(3), 1u);
                          EXPECT_EQ(s.Handheld(10)->SymbolGroups().at(3), 200);
                      }},
        TToolCase{.Name = "Brightness",
                  .Args = {"handheld", "10", "brightness", "40", "0x3C"},
                  .Exit = 0,
                  .OutContains = {"Helligkeit: 40", "Kontrast:   60"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          EXPECT_EQ(s.Handheld(10)->Brightness(), 40);
                          EXPECT_EQ(s.Handheld(10)->Contrast(), 60);
                      }},
        TToolCase{.Name = "StateDecoded",
                  .Args = {"handheld", "10", "state"},
                  .Exit = 0,
                  .OutContains = {"Stellung (ADC):  512", "Batterie (ADC):  3300",
                                  "Zifferntasten:   0x0005 (Bits 0, 2)", "Funktionstasten: 0x80 (Bits 7)",
                                  "Stellung:        7", "LQI:             200", "RSSI:            180"}},
        TToolCase{
            .Name = "StateJson",
            .Args = {"handheld", "10", "state", "--json"},
            .Exit = 0,
            .OutContains = {"\"adc_battery_value\": 3300", "\"number_button_state\": 5", "\"rssi\": 180"}},
        TToolCase{.Name = "EEPromWriteHexBytes",
                  .Args = {"handheld", "10", "eeprom", "write", "100", "01 02 A3", "--yes"},
                  .Exit = 0,
                  .OutContains = {"Geschrieben: 3 Bytes ab 0x0064"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          const auto e = s.Handheld(10)->EEProm();
                          EXPECT_EQ(std::vector<uint8_t>(e.begin() + 99, e.begin() + 104),
                                    (std::vector<uint8_t>{0xFF, 0x01, 0x02, 0xA3, 0xFF}));
                      }},
        // 100 bytes take three blocks of at most 48.
        TToolCase{.Name = "EEPromWriteFileInBlocks",
                  .Args = {"handheld", "10", "eeprom", "write", "0x200", "-i", "{dir}/eeprom.bin", "--yes"},
                  .Exit = 0,
                  .OutContains = {"Geschrieben: 100 Bytes ab 0x0200"},
                  .Check =
                      [](TSimStation& s, const fs::path&) {
                          const auto e = s.Handheld(10)->EEProm();
                          EXPECT_EQ(std::vector<uint8_t>(e.begin() + 0x200, e.begin() + 0x200 + 100),
                                    Pattern(100, 1));
                          EXPECT_EQ(e[0x200 + 100], 0xFF);
                          EXPECT_EQ(s.Handheld(10)->CommandCount(w::kTDL_TestWriteEEProm), 3u);
                      }},
        TToolCase{
            .Name = "EEPromReadDump",
            .Args = {"handheld", "10", "eeprom", "read", "16", "20"},
            .Exit = 0,
            .OutContains = {"0x0010  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n0x0020  10 11 12 13\n"},
            .Setup =
                [](TSimStation& s) {
                    std::vector<uint8_t> bytes(40);
                    for (size_t i = 0; i < bytes.size(); ++i) {
                        bytes[i] = uint8_t(i);
                    }
                    WriteEEProm(s, 16, bytes);
                }},
        TToolCase{.Name = "EEPromReadToFileInBlocks",
                  .Args = {"handheld", "10", "eeprom", "read", "40", "100", "-o", "{dir}/out.bin"},
                  .Exit = 0,
                  .OutContains = {"Gelesen: 100 Bytes ab 0x0028"},
                  .Setup =
                      [](TSimStation& s) {
                          const std::vector<uint8_t> p = Pattern(100, 7);
                          for (size_t at = 0; at < p.size(); at += 48) {
                              const size_t end = std::min<size_t>(at + 48, p.size());
                              WriteEEProm(s, uint16_t(40 + at),
                                          {p.begin() + ptrdiff_t(at), p.begin() + ptrdiff_t(end)});
                          }
                      },
                  .Check =
                      [](TSimStation& s, const fs::path& dir) {
                          EXPECT_EQ(ReadAll(dir / "out.bin"), Pattern(100, 7));
                          EXPECT_EQ(s.Handheld(10)->CommandCount(w::kTDL_TestReadEEProm), 3u);
                      }},
        TToolCase{.Name = "SubcommandHelp",
                  .Args = {"handheld", "10", "eeprom", "write", "--help"},
                  .Exit = 0,
                  .OutContains = {"HEXBYTES", "--input"}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    BadInput, HandheldCommand,
    ::testing::Values(
        TToolCase{
            .Name = "UnknownAddress",
            .Args = {"handheld", "99", "lock", "5"},
            .Exit = 1,
            .ErrContains =
                {"Die Tandrel mit der Adresse 99 ist nicht an der Zentrale angemeldet (angemeldet: 9, 10)"},
            .Check = NothingSent},
        TToolCase{.Name = "AddressNotANumber",
                  .Args = {"handheld", "zehn", "state"},
                  .Exit = 2,
                  .ErrContains = {"Adresse: 'zehn' ist keine gültige Zahl"},
                  .Check = NothingSent},
        TToolCase{.Name = "AddressOutOfRange",
                  .Args = {"handheld", "65536", "state"},
                  .Exit = 2,
                  .ErrContains = {"Adresse: 65536 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "NoSubcommand",
                  .Args = {"handheld", "10"},
                  .Exit = 2,
                  .ErrContains = {"Nach 'tandrel-tool handheld' fehlt der Befehl; möglich sind: lock, reset"},
                  .Check = NothingSent},
        TToolCase{.Name = "LockTooLong",
                  .Args = {"handheld", "10", "lock", "256"},
                  .Exit = 2,
                  .ErrContains = {"Sekunden: 256 liegt außerhalb des erlaubten Bereichs (0 bis 255)"},
                  .Check = NothingSent},
        TToolCase{.Name = "LockTrailingText",
                  .Args = {"handheld", "10", "lock", "5s"},
                  .Exit = 2,
                  .ErrContains = {"Sekunden: '5s' ist keine gültige Zahl"},
                  .Check = NothingSent},
        TToolCase{.Name = "MacWithoutYes",
                  .Args = {"handheld", "10", "mac", "--set", "0x1234"},
                  .Exit = 2,
                  .ErrContains =
                      {"Die MAC-Adresse der Tandrel 10 wird auf 0x1234 geändert. Ohne Terminal ist dafür "
                       "--yes nötig."},
                  .Check =
                      [](TSimStation& s, const fs::path& dir) {
                          NothingSent(s, dir);
                          EXPECT_EQ(s.Handheld(10)->MACAddr(), 0x4D10);
                      }},
        TToolCase{.Name = "MacOutOfRange",
                  .Args = {"handheld", "10", "mac", "--set", "0x10000", "--yes"},
                  .Exit = 2,
                  .ErrContains = {"--set: 0x10000 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromResetWithoutYes",
                  .Args = {"handheld", "10", "reset", "--eeprom"},
                  .Exit = 2,
                  .ErrContains = {"EEPROM dabei gelöscht"},
                  .Check =
                      [](TSimStation& s, const fs::path& dir) {
                          NothingSent(s, dir);
                          EXPECT_EQ(s.Handheld(10)->ResetCount(), 0u);
                      }},
        TToolCase{.Name = "TestModeNeitherOnNorOff",
                  .Args = {"handheld", "10", "test-mode", "vielleicht"},
                  .Exit = 2,
                  .ErrContains = {"Testmodus: 'vielleicht' ist weder on noch off."},
                  .Check = NothingSent},
        TToolCase{.Name = "DisplayMaskOutOfRange",
                  .Args = {"handheld", "10", "test-mode", "on", "--display-mask", "300"},
                  .Exit = 2,
                  .ErrContains = {"--display-mask: 300 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "SymbolStateBad",
                  .Args = {"handheld", "10", "symbol", "3", "an?"},
                  .Exit = 2,
                  .ErrContains = {"Zustand: 'an?' ist weder on noch off."},
                  .Check = NothingSent},
        TToolCase{.Name = "SymbolIndexOutOfRange",
                  .Args = {"handheld", "10", "symbol", "256", "on"},
                  .Exit = 2,
                  .ErrContains = {"Symbol: 256 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "GroupStateOutOfRange",
                  .Args = {"handheld", "10", "symbols", "1", "0x100"},
                  .Exit = 2,
                  .ErrContains = {"Zustand: 0x100 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "ContrastMissing",
                  .Args = {"handheld", "10", "brightness", "40"},
                  .Exit = 2,
                  .ErrContains = {"fehlt KONTRAST."},
                  .Check = NothingSent},
        TToolCase{.Name = "ContrastOutOfRange",
                  .Args = {"handheld", "10", "brightness", "40", "999"},
                  .Exit = 2,
                  .ErrContains = {"Kontrast: 999 liegt außerhalb"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromReadNothing",
                  .Args = {"handheld", "10", "eeprom", "read", "0", "0"},
                  .Exit = 2,
                  .ErrContains = {"Anzahl: 0 liegt außerhalb des erlaubten Bereichs (1 bis 1024)"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromReadPastTheEnd",
                  .Args = {"handheld", "10", "eeprom", "read", "0x3F0", "17"},
                  .Exit = 2,
                  .ErrContains = {"Anzahl: 17 liegt außerhalb des erlaubten Bereichs (1 bis 16)"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromOffsetOutOfRange",
                  .Args = {"handheld", "10", "eeprom", "read", "0x400", "1"},
                  .Exit = 2,
                  .ErrContains = {"Offset: 0x400 liegt außerhalb des erlaubten Bereichs (0 bis 1023)"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteNoData",
                  .Args = {"handheld", "10", "eeprom", "write", "0"},
                  .Exit = 2,
                  .ErrContains = {"Die Daten als Hex-Bytes oder mit -i DATEI angeben."},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteBothSources",
                  .Args = {"handheld", "10", "eeprom", "write", "0", "0102", "-i", "{dir}/eeprom.bin"},
                  .Exit = 2,
                  .ErrContains = {"nicht beides"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteNotHex",
                  .Args = {"handheld", "10", "eeprom", "write", "0", "01 2G"},
                  .Exit = 2,
                  .ErrContains = {"Daten: '01 2G' sind keine Hex-Bytes"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteOddDigits",
                  .Args = {"handheld", "10", "eeprom", "write", "0", "010"},
                  .Exit = 2,
                  .ErrContains = {"sind keine Hex-Bytes"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWritePastTheEnd",
                  .Args = {"handheld", "10", "eeprom", "write", "0x3FF", "0102"},
                  .Exit = 2,
                  .ErrContains = {"Daten: 2 Bytes passen ab 0x03FF nicht ins EEPROM (höchstens 1)"},
                  .Check = NothingSent},
        // A write into the handheld's memory is asked for like every other; without a terminal it
        // needs --yes.
        TToolCase{.Name = "EEPromWriteAsksFirst",
                  .Args = {"handheld", "10", "eeprom", "write", "100", "01 02 A3"},
                  .Exit = 2,
                  .ErrContains =
                      {"3 Bytes werden ab 0x0064 in das EEPROM der Tandrel 10 geschrieben. Ohne Terminal ist "
                       "dafür --yes nötig."},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteFileMissing",
                  .Args = {"handheld", "10", "eeprom", "write", "0", "-i", "{dir}/none.bin"},
                  .Exit = 1,
                  .ErrContains = {"/none.bin wurde nicht gefunden!"},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteFileEmpty",
                  .Args = {"handheld", "10", "eeprom", "write", "0", "-i", "{dir}/empty.bin"},
                  .Exit = 1,
                  .ErrContains = {"/empty.bin ist leer."},
                  .Check = NothingSent},
        TToolCase{.Name = "EEPromWriteFileTooLarge",
                  .Args = {"handheld", "10", "eeprom", "write", "0x3C0", "-i", "{dir}/eeprom.bin"},
                  .Exit = 1,
                  .ErrContains = {"ist zu groß: ab diesem Offset passen höchstens 64 Bytes"},
                  .Check = NothingSent}),
    CaseName);

// A station that cannot serve the radio network is refused with the station check's own text, by
// both commands, before any handheld is asked.
struct TStationCase {
    // Used as the suffix of the test name, so it must be unique in the table and contain only
    // characters that GoogleTest accepts in names.
    const char* Name;
    device::TDeviceMode Mode;
    uint32_t FirmwareVersion;
    bool FirmwareValid;
    // Searched for within the error output, so other text may stand around it.
    const char* Text;
};

// Expected both for a firmware version that is too old and for firmware that is not valid: the
// user has to do the same in either case.
const char* const kOutdatedStation = "Die Firmware der Zentrale ist nicht auf dem aktuellsten Stand! "
                                     "Aktualisieren Sie zuerst die Firmware der "
                                     "Zentrale!";
// A station in its bootloader needs no update of its own, only a start.
const char* const kStationInBootloader =
    "Die Zentrale läuft in ihrem Bootloader; 'station start' startet ihre Firmware.";

// An empty fixture that binds the station cases to the test below.
class RefusedStation : public ::testing::TestWithParam<TStationCase> {};

// Both commands run one after the other on the same station, and the counters are read once at the
// end, so they cover both runs.
TEST_P(RefusedStation, BothCommandsRefuseWithTheStationText) {
    const TStationCase& c = GetParam();
    TToolBus bus;
    // Starts from the station with handhelds 9 and 10 logged on, then changes only mode and
    // firmware. A refusal therefore cannot come from an empty list or an unknown address.
    sim::TSimStationConfig config = TestStation();
    config.Mode = c.Mode;
    config.FirmwareVersion = c.FirmwareVersion;
    config.FirmwareValid = c.FirmwareValid;
    TToolStation& st = bus.Add(config);
    // The element types are spelled out because a braced list of plain string lists would give the
    // loop nothing to deduce its type from. The second command would lock a handheld if it got
    // past the station check.
    for (const auto& args :
         {std::vector<std::string>{"handhelds"}, std::vector<std::string>{"handheld", "10", "lock", "5"}}) {
        const TToolRun run = bus.Run(args);
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_NE(run.Err.find(c.Text), std::string::npos) << run.Err;
        // The output stays empty, so a refused listing does not look like a station without
        // handhelds.
        EXPECT_EQ(run.Out, "");
    }
    st.With([](TSimStation& s) {
        EXPECT_EQ(s.RadioExchanges(), 0u);
        // Stricter than comparing the flags at the end: they must not have been set even for a
        // moment, so the refusal has to come before the step that switches on the radio
        // confirmation.
        EXPECT_EQ(s.ExchangeCount(w::kHdrSetAutoInformFlags), 0u);
    });
}

// Each row departs from program mode, version 140 and valid firmware in a single field, so each
// refusal has exactly one possible cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStation,
    ::testing::Values(TStationCase{"Bootloader", device::dmBootLoader, 140, true, kStationInBootloader},
                      TStationCase{"Firmware134", device::dmProgram, 134, true, kOutdatedStation},
                      TStationCase{"FirmwareInvalid", device::dmProgram, 140, false, kOutdatedStation}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HandheldCommandFailure, SilentHandheldIsReportedWithWhatFailed) {
    TToolBus bus;
    sim::TSimStationConfig config = TestStation();
    config.Faults.DropReply.Probability = 1.0;
    config.Faults.DropReply.Address = 10;
    TToolStation& st = bus.Add(config);
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "handheld", "10", "state"});
    EXPECT_EQ(run.Exit, 1);
    // After the radio session's repetitions: named a radio failure, with what to do about it.
    EXPECT_NE(run.Err.find("Tandrel 10: Abfrage des Testzustands fehlgeschlagen, Funkverbindung: die Tandrel "
                           "hat nicht geantwortet. Die Tandrel näher an die Zentrale bringen und ihre "
                           "Batterien prüfen."),
              std::string::npos)
        << run.Err;
    st.With([](TSimStation& s) { EXPECT_EQ(s.AutoInformFlags(), kStationFlags); });
}

// The point of failure depends on the exact number of station exchanges. Five come before the
// EEPROM read (two, one and two), so the sixth falls on its first block. If the tool needs one
// exchange more or fewer at the start, the number below has to change with it.
TEST(HandheldCommandFailure, StationVanishingMidReadIsNamed) {
    TToolBus bus;
    sim::TSimStationConfig config = TestStation();
    // Two identity reads, the children, the flags read and set, then the first of ten EEPROM blocks:
    // the station leaves during the read.
    config.Faults.VanishAfterExchanges = 6;
    // The returned station is not kept, since it leaves the bus during the run and the test judges
    // only what the tool reports.
    bus.Add(config);
    // At 48 bytes a block, 480 bytes take ten blocks, so plenty of the read is still to come when
    // the station goes.
    const TToolRun run =
        bus.Run({"--receive-timeout-cap", "100", "handheld", "10", "eeprom", "read", "0", "480"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("fehlgeschlagen: die Zentrale ist nicht mehr angeschlossen."), std::string::npos)
        << run.Err;
    // Blocks that arrived before the failure must not be printed, or a cut-off dump could be taken
    // for a complete one.
    EXPECT_EQ(run.Out, "");
}

// With nothing on the bus, the message must be about the station and not about the address, which
// cannot be looked up.
TEST(HandheldCommandFailure, NoStation) {
    TToolBus bus;
    const TToolRun run = bus.Run({"handheld", "10", "state"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Es wurde keine Zentrale gefunden."), std::string::npos) << run.Err;
}

// ---- handhelds ----------------------------------------------------------------------------------

nlohmann::json Entry(const nlohmann::json& doc, int address) {
    // Searches by address instead of position, so the tests do not depend on the order in which
    // the handhelds are listed. The entry is returned as a copy.
    for (const auto& h : doc.at("handhelds")) {
        if (h.at("address") == address) {
            return h;
        }
    }
    // ADD_FAILURE does not stop the test. The caller receives a null value, and its next at()
    // throws, so the message recorded here is the one that explains the failure.
    ADD_FAILURE() << "handheld " << address << " not listed";
    return {};
}

TEST(Handhelds, ReportsExactlyTheOutdatedParts) {
    TToolBus bus;
    // The two states are those of the firmware and the resources, in that order. Handhelds 12 and
    // 13 mix them, so a report that exchanged the two parts or judged them together would be
    // noticed.
    sim::TSimStationConfig config = QuickStation({
        ProductHandheld(9, THandheldState::Erased, THandheldState::Erased),
        ProductHandheld(10, THandheldState::Outdated, THandheldState::Outdated),
        ProductHandheld(11, THandheldState::Current, THandheldState::Current),
        ProductHandheld(12, THandheldState::Current, THandheldState::Outdated),
        ProductHandheld(13, THandheldState::Newer, THandheldState::Current),
    });
    config.AutoInformFlags = kStationFlags;
    TToolStation& st = bus.Add(config);

    const TToolRun run = bus.Run({"handhelds", "--json"});
    // Asserted before parsing, because parse throws on anything that is not JSON and the tool's
    // own error text would then be lost.
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("handhelds").size(), 5u);
    struct TExpected {
        int Address;
        bool Firmware, Resources;
        bool FirmwareMagic, ResourceMagic;
        uint32_t FirmwareVersion, ResourceVersion;
    };
    // Outdated means below the target versions 261 and 256: 260 and 255 are, equal or higher ones
    // such as 262 are not. Handheld 9 is the special case: its erased version 0xFFFFFFFF is the
    // largest number there is, so a bare comparison would take it for newer, and only the invalid
    // magic shows that it needs both parts.
    for (const TExpected& e :
         {TExpected{9, true, true, false, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
          TExpected{10, true, true, true, true, 260, 255}, TExpected{11, false, false, true, true, 261, 256},
          TExpected{12, false, true, true, true, 261, 255},
          TExpected{13, false, false, true, true, 262, 256}}) {
        // Adds the address to each failure message in this pass, since the checks read the same
        // for all five handhelds.
        SCOPED_TRACE(e.Address);
        const auto h = Entry(doc, e.Address);
        EXPECT_EQ(h.at("ok"), true);
        EXPECT_EQ(h.at("firmware_outdated"), e.Firmware);
        EXPECT_EQ(h.at("resources_outdated"), e.Resources);
        EXPECT_EQ(h.at("firmware_control_block").at("magic_valid"), e.FirmwareMagic);
        EXPECT_EQ(h.at("firmware_control_block").at("version"), e.FirmwareVersion);
        EXPECT_EQ(h.at("resource_control_block").at("magic_valid"), e.ResourceMagic);
        EXPECT_EQ(h.at("resource_control_block").at("version"), e.ResourceVersion);
        EXPECT_EQ(h.at("flash_info").at("resource_offset"), 0x10000);
        // The field has to be a number: nlohmann::json does not treat true and 1 as equal.
        EXPECT_EQ(h.at("flash_info").at("valid"), 1);
        EXPECT_EQ(h.at("test_version").at("cpu_type"), 649);
        EXPECT_EQ(h.at("firmware_fits_cpu"), true);
    }
    // Sixteen erased bytes, each written as two hex digits.
    EXPECT_EQ(Entry(doc, 9).at("firmware_control_block").at("bytes"), std::string(32, 'F'));
    // The raw bytes are shown in memory order. The second group, 05010000, read low byte first is
    // 0x0105, the 261 reported as this handheld's version.
    EXPECT_EQ(Entry(doc, 11).at("firmware_control_block").at("bytes"), "0051524E05010000FFFFFFFF4E525100");
    // A check word of all ones does not make the block invalid: this handheld has a valid magic
    // and is not outdated.
    EXPECT_EQ(Entry(doc, 11).at("firmware_control_block").at("check_word"), 0xFFFFFFFFu);
    st.With([](TSimStation& s) {
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
        // Listing changes nothing on a handheld.
        for (const auto& h : s.Handhelds()) {
            EXPECT_EQ(h->ResetCount(), 0u);
            EXPECT_EQ(h->LockTime(), 0);
        }
    });

    // The same station is listed again, this time as text, and the results of the first run stay
    // in use for the last two checks.
    const TToolRun text = bus.Run({"handhelds"});
    ASSERT_EQ(text.Exit, 0) << text.Err;
    // The newline belongs to the searched text, so a longer number that begins with 12 would not
    // match.
    EXPECT_NE(text.Out.find("Tandrel 12\n"), std::string::npos) << text.Out;
    // Of the five, only the erased handheld 9 has an invalid magic, so this line can only come
    // from its entry.
    EXPECT_NE(
        text.Out.find("Firmware-Kontrollbuffer:   Kennung ungültig, Version 0xFFFFFFFF (gelöscht), Prüfwort "
                      "0xFFFFFFFF"),
        std::string::npos)
        << text.Out;
    // Beside what was read, the versions an update would install.
    EXPECT_NE(text.Out.find("Ressourcen-Kontrollbuffer: gültig, Version 255\nFirmware-Zielversion:      261\n"
                            "Ressourcen-Zielversion:    256\nFirmware veraltet:         nein\n"
                            "Ressourcen veraltet:       ja\n"),
              std::string::npos)
        << text.Out;
    EXPECT_EQ(Entry(doc, 12).at("firmware_target_version"), 261);
    EXPECT_EQ(Entry(doc, 12).at("resource_target_version"), 256);
}

TEST(Handhelds, SilentHandheldIsListedWithWhatFailed) {
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation({
        ProductHandheld(9, THandheldState::Current, THandheldState::Current),
        ProductHandheld(10, THandheldState::Current, THandheldState::Current),
    });
    config.Faults.DropReply.Probability = 1.0;
    config.Faults.DropReply.Address = 9;
    TToolStation& st = bus.Add(config);
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "handhelds", "--json"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Nicht jede Tandrel konnte vollständig abgefragt werden."), std::string::npos);
    const auto doc = nlohmann::json::parse(run.Out);
    const auto silent = Entry(doc, 9);
    EXPECT_EQ(silent.at("ok"), false);
    ASSERT_EQ(silent.at("errors").size(), 1u);
    EXPECT_EQ(silent.at("errors")[0],
              "Flash-Information: Funkverbindung, die Tandrel hat nicht geantwortet (auch nach 4 "
              "Wiederholungen). Die Tandrel näher an die Zentrale bringen und ihre Batterien prüfen");
    EXPECT_TRUE(silent.at("flash_info").is_null());
    EXPECT_TRUE(silent.at("firmware_outdated").is_null());
    // The silent handheld costs one query (sent with the radio session's four repetitions), and the
    // other one is still read in full.
    st.With([](TSimStation& s) { EXPECT_EQ(s.Handheld(9)->TotalCommands(), 5u); });
    const auto other = Entry(doc, 10);
    EXPECT_EQ(other.at("ok"), true);
    EXPECT_EQ(other.at("firmware_outdated"), false);
}

TEST(Handhelds, InvalidFlashInfoAndForeignProcessor) {
    TToolBus bus;
    sim::TSimHandheldConfig invalid = ProductHandheld(9, THandheldState::Current, THandheldState::Current);
    // Both handhelds carry current firmware and resources, so the changed flash info and processor
    // type are the only reasons for the errors.
    invalid.FlashInfoValid = 0;
    sim::TSimHandheldConfig foreign = ProductHandheld(10, THandheldState::Current, THandheldState::Current);
    foreign.CPUType = 650;
    bus.Add(QuickStation({invalid, foreign}));
    const TToolRun run = bus.Run({"handhelds", "--json"});
    EXPECT_EQ(run.Exit, 1);
    const auto doc = nlohmann::json::parse(run.Out);
    const auto h9 = Entry(doc, 9);
    EXPECT_EQ(h9.at("flash_info").at("valid"), 0);
    // The offset of the resources comes from the flash info. When that is not valid, the resource
    // block is not read and no verdict on it is given, while the firmware block is still reported
    // below.
    EXPECT_TRUE(h9.at("resource_control_block").is_null());
    EXPECT_TRUE(h9.at("resources_outdated").is_null());
    EXPECT_EQ(h9.at("firmware_control_block").at("version"), 261);
    EXPECT_EQ(h9.at("errors").size(), 2u) << h9.dump();
    // The update refuses a handheld without firmware for its processor: not "ok" here either.
    const auto h10 = Entry(doc, 10);
    EXPECT_EQ(h10.at("ok"), false);
    EXPECT_EQ(h10.at("firmware_fits_cpu"), false);
    EXPECT_EQ(h10.at("test_version").at("cpu_type"), 650);
    // The size is asserted first because indexing a constant JSON array beyond its end is
    // undefined behaviour, not an error that the test would report.
    ASSERT_EQ(h10.at("errors").size(), 1u) << h10.dump();
    EXPECT_NE(h10["errors"][0].get<std::string>().find("Prozessortyp 650"), std::string::npos);
}

// A resource offset that the update refuses (off the sector grid, or inside the firmware region)
// makes the handheld not "ok", and nothing is read at that offset.
TEST(Handhelds, JudgesTheResourceOffsetAsTheUpdateDoes) {
    TToolBus bus;
    sim::TSimHandheldConfig offGrid = ProductHandheld(9, THandheldState::Current, THandheldState::Current);
    // 0x800 bytes beyond the 0x10000 that the product handhelds report, so clear of the firmware
    // but between two sectors.
    offGrid.ResourceOffset = 0x10800;
    sim::TSimHandheldConfig inFirmware =
        ProductHandheld(10, THandheldState::Current, THandheldState::Current);
    // Half of 0x10000, so it lies in front of the usual start of the resources, where the firmware
    // is.
    inFirmware.ResourceOffset = 0x8000;
    bus.Add(QuickStation({offGrid, inFirmware}));
    const TToolRun run = bus.Run({"handhelds", "--json"});
    EXPECT_EQ(run.Exit, 1) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    for (const uint16_t address : {9, 10}) {
        const auto h = Entry(doc, address);
        EXPECT_EQ(h.at("ok"), false) << h.dump();
        EXPECT_TRUE(h.at("resource_control_block").is_null()) << h.dump();
        EXPECT_TRUE(h.at("resources_outdated").is_null());
        // Exactly one error: the refused offset must not lead to a second one from trying to read
        // there.
        ASSERT_EQ(h.at("errors").size(), 1u) << h.dump();
        EXPECT_NE(h["errors"][0].get<std::string>().find("ungültigen Ressourcen-Offset"), std::string::npos);
    }
    // The update refuses both as well.
    EXPECT_EQ(bus.Run({"update", "9", "10"}).Exit, 1);
}

TEST(Handhelds, NoHandheldLoggedOn) {
    TToolBus bus;
    TToolStation& st = bus.Add(QuickStation());
    TToolRun run = bus.Run({"handhelds"});
    // An empty station is no failure, so the status is 0. The notice goes to the error output in
    // the text run, and the JSON run still delivers a document with an empty list.
    EXPECT_EQ(run.Exit, 0);
    EXPECT_NE(run.Err.find("Es ist keine Tandrel an der Zentrale angemeldet."), std::string::npos) << run.Err;
    run = bus.Run({"handhelds", "--json"});
    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(nlohmann::json::parse(run.Out).at("handhelds").size(), 0u);
    // With no handheld to ask there is no radio traffic to confirm, so the flags must not be
    // touched in either run.
    st.With([](TSimStation& s) { EXPECT_EQ(s.ExchangeCount(w::kHdrSetAutoInformFlags), 0u); });
}

TEST(Handhelds, StationVanishingLeavesTheRestUnasked) {
    TToolBus bus;
    sim::TSimStationConfig config = QuickStation({
        ProductHandheld(9, THandheldState::Current, THandheldState::Current),
        ProductHandheld(10, THandheldState::Current, THandheldState::Current),
    });
    // Identity twice, children, flags read and set, then four queries of handheld 9 and the first of 10.
    config.Faults.VanishAfterExchanges = 10;
    bus.Add(config);
    const TToolRun run = bus.Run({"--receive-timeout-cap", "100", "handhelds", "--json"});
    EXPECT_EQ(run.Exit, 1);
    const auto doc = nlohmann::json::parse(run.Out);
    // What was read before the station left is kept: handheld 9 is reported in full although the
    // run as a whole ends with status 1.
    EXPECT_EQ(Entry(doc, 9).at("ok"), true);
    const auto h10 = Entry(doc, 10);
    // At least one error is asked for, not an exact number; the assertion also makes the access to
    // the first entry valid.
    ASSERT_GE(h10.at("errors").size(), 1u);
    EXPECT_NE(h10.at("errors")[0].get<std::string>().find("die Zentrale ist nicht mehr angeschlossen"),
              std::string::npos)
        << h10.dump();
}

} // namespace
} // namespace tandrel::tool::testing
