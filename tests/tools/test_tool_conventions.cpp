// tandrel-tool's conventions as a script meets them: with --json exactly one document on standard
// output whatever the outcome (errors included), with its exit status and error messages, and one
// type per key across every document; suggestions for mistyped commands, options and field names;
// -q and -v.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using nlohmann::json;
using sim::THandheldState;

struct TJsonCase {
    const char* Name;
    std::vector<std::string> Args; // "{dir}" stands for a scratch folder
    int Exit;
    std::string Error; // a part of one of the document's errors (empty: there are none)
};

// Station 100123 in program mode with two current handhelds; a second, in its bootloader, only for
// the cases that name it.
sim::TSimStationConfig ProgramStation() {
    return QuickStation({ProductHandheld(9, THandheldState::Current, THandheldState::Current),
                         ProductHandheld(10, THandheldState::Current, THandheldState::Current)});
}

const std::vector<TJsonCase>& JsonCases() {
    static const std::vector<TJsonCase> cases = {
        {"Devices", {"devices"}, 0, ""},
        {"StationInfo", {"--station", "100123", "station", "info"}, 0, ""},
        {"ConfigShow", {"--station", "100123", "station", "config", "show"}, 0, ""},
        {"Children", {"--station", "100123", "station", "children"}, 0, ""},
        {"Handhelds", {"--station", "100123", "handhelds"}, 0, ""},
        {"UpdateCurrent", {"--station", "100123", "update", "9"}, 3, ""},
        {"UpdateDryRun", {"--station", "100123", "update", "-n", "9"}, 3, ""},
        {"BootloaderSectors", {"--station", "200456", "station", "sectors"}, 0, ""},
        {"BootloaderInfo", {"--station", "200456", "station", "info"}, 0, ""},
        // Usage errors, found by the parser or by the command.
        {"UnknownOption", {"update", "--al"}, 2, "Unerwartetes Argument: --al"},
        {"UnknownCommand", {"statoin"}, 2, "Unbekannter Befehl 'statoin'"},
        {"NoAddress", {"update"}, 2, "Bitte die Adressen der Tandrels oder --all angeben."},
        {"BadNumber",
         {"--station", "100123", "update", "9", "--radio-timeout", "fast"},
         2,
         "--radio-timeout"},
        {"SeveralStations", {"station", "info"}, 2, "mehrere Zentralen"},
        {"UnknownField",
         {"--station", "100123", "station", "config", "set", "dcc.bogus=1"},
         2,
         "Unbekannte Einstellung"},
        // Failures at the station or handheld.
        {"NoSuchStation", {"--station", "999", "station", "info"}, 1, "Keine Zentrale passt zu '999'"},
        {"UnknownHandheld", {"--station", "100123", "update", "11"}, 1, "Keine Tandrel mit der Adresse 11"},
        {"UnwritableLog", {"--station", "100123", "update", "9", "--log", "{dir}"}, 1, "Die Protokolldatei"},
        {"HandheldNotLoggedOn",
         {"--station", "100123", "handheld", "11", "state"},
         1,
         "nicht an der Zentrale"},
        {"WrongMode",
         {"--station", "100123", "station", "erase", "--yes"},
         1,
         "läuft mit ihrer Firmware; dafür muss sie in ihrem Bootloader laufen"},
        {"StationRefusedForUpdate", {"--station", "200456", "update", "9"}, 1, ""},
        {"MissingFile", {"image", "{dir}/none.hex"}, 1, "wurde nicht gefunden"},
        {"OutputToAFullDevice",
         {"--station", "100123", "handheld", "9", "eeprom", "read", "0", "4", "-o", "/dev/full"},
         1,
         "kein Platz mehr auf dem Datenträger"},
        {"QuestionWithoutTerminal", {"--station", "100123", "station", "serial", "--set", "5"}, 2, "--yes"},
    };
    return cases;
}

// The type of every key in document, by key name, nulls left out (null stands for "not known").
void CollectTypes(const json& document, const std::string& where,
                  std::map<std::string, std::map<std::string, std::string>>& types) {
    if (document.is_array()) {
        for (const json& item : document) {
            CollectTypes(item, where, types);
        }
        return;
    }
    if (!document.is_object()) {
        return;
    }
    for (const auto& [key, value] : document.items()) {
        if (!value.is_null()) {
            // Whole and other numbers are one type to a script.
            const std::string type = value.is_number() ? "number" : value.type_name();
            types[key].emplace(type, where);
        }
        CollectTypes(value, where, types);
    }
}

TEST(ToolJson, OneDocumentOnEveryPathWithStableTypes) {
    TToolBus bus;
    bus.Add(ProgramStation(), "a");
    sim::TSimStationConfig boot = QuickStation();
    boot.SerialNumber = 200456;
    boot.Mode = device::dmBootLoader;
    boot.FirmwareValid = false;
    bus.Add(boot, "b");
    tandrel::testing::TTempDir files;

    std::map<std::string, std::map<std::string, std::string>> types;
    for (const TJsonCase& c : JsonCases()) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"--json"};
        for (std::string a : c.Args) {
            if (const auto at = a.find("{dir}"); at != std::string::npos) {
                a.replace(at, 5, files.Path().string());
            }
            args.push_back(a);
        }
        const TToolRun run = bus.Run(args);
        ASSERT_FALSE(run.TimedOut);
        EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
        // parse() refuses anything after the first document: exactly one is there.
        json doc;
        try {
            doc = json::parse(run.Out);
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not one JSON document (" << e.what() << "):\n" << run.Out << run.Err;
            continue;
        }
        ASSERT_TRUE(doc.is_object()) << run.Out;
        EXPECT_EQ(doc.value("exit_status", -1), c.Exit) << run.Out;
        ASSERT_TRUE(doc.contains("errors") && doc["errors"].is_array()) << run.Out;
        if (c.Exit == 0 || c.Exit == 3) {
            EXPECT_TRUE(doc["errors"].empty()) << run.Out;
        } else {
            EXPECT_FALSE(doc["errors"].empty()) << run.Out << run.Err;
        }
        bool found = c.Error.empty();
        for (const json& e : doc["errors"]) {
            ASSERT_TRUE(e.is_string());
            // Each error is the message standard error shows, without the program's name.
            EXPECT_NE(run.Err.find("tandrel-tool: " + e.get<std::string>()), std::string::npos) << run.Err;
            found = found || e.get<std::string>().find(c.Error) != std::string::npos;
        }
        EXPECT_TRUE(found) << "no error with '" << c.Error << "' in\n" << run.Out;
        CollectTypes(doc, c.Name, types);
    }
    for (const auto& [key, seen] : types) {
        if (seen.size() > 1) {
            std::string list;
            for (const auto& [type, where] : seen) {
                list += " " + type + " (" + where + ")";
            }
            ADD_FAILURE() << "key '" << key << "' has several types:" << list;
        }
    }
    ASSERT_TRUE(types.count("serial_number"));
    EXPECT_EQ(types["serial_number"].begin()->first, "number");
    EXPECT_EQ(types["mode"].begin()->first, "string");
}

// Enumerations are strings, also a value the program has no name for.
TEST(ToolJson, AnEnumerationWithoutANameIsStillAString) {
    TToolBus bus;
    sim::TSimStationConfig config = ProgramStation();
    config.Settings.KeyStopMode = static_cast<device::TKeyStopMode>(128);
    bus.Add(config);
    const TToolRun run = bus.Run({"--json", "station", "config", "show", "settings.key_stop_mode"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const json doc = json::parse(run.Out);
    const std::string text = doc.dump();
    EXPECT_NE(text.find("\"unknown (128)\""), std::string::npos) << text;
}

struct THintCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Hint; // empty: no hint at all
};

class ToolSuggestion : public ::testing::TestWithParam<THintCase> {};

TEST_P(ToolSuggestion, NamesTheNearestName) {
    const THintCase& c = GetParam();
    TToolBus bus;
    bus.Add(ProgramStation());
    const TToolRun run = bus.Run(c.Args);
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, 2) << run.Err;
    if (c.Hint.empty()) {
        EXPECT_EQ(run.Err.find("Meinten Sie"), std::string::npos) << run.Err;
    } else {
        EXPECT_NE(run.Err.find("Meinten Sie '" + c.Hint + "'?"), std::string::npos) << run.Err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typos, ToolSuggestion,
    ::testing::Values(THintCase{"ShortOption", {"update", "--al"}, "--all"},
                      THintCase{"SwappedLetters", {"update", "9", "--verfiy"}, "--verify"},
                      THintCase{"GlobalOption", {"devices", "--jsno"}, "--json"},
                      THintCase{"Command", {"statoin", "info"}, "station"},
                      THintCase{"Subcommand", {"station", "childern"}, "children"},
                      THintCase{"FieldToSet",
                                {"station", "config", "set", "dcc.program_package_cont=3"},
                                "dcc.program_package_count"},
                      THintCase{"FieldToShow", {"station", "config", "show", "setings"}, "settings"},
                      THintCase{"NothingNear", {"update", "--zzzzzz"}, ""}),
    [](const ::testing::TestParamInfo<THintCase>& info) { return std::string(info.param.Name); });

// -q leaves only errors on standard error; -v adds every radio exchange of an update.
TEST(ToolVerbosity, QuietAndVerbose) {
    TToolBus bus;
    bus.Add(QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)}));
    TToolRun run = bus.Run({"-q", "update", "9"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_NE(run.Out.find("aktualisiert"), std::string::npos) << run.Out;

    run = bus.Run({"update", "9", "--overwrite-firmware", "--verbose"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("TDLBL_GetInfo"), std::string::npos) << run.Err;
    // A write is offered what is left of its sector and writes what fits into one frame: both labelled.
    std::smatch put;
    ASSERT_TRUE(std::regex_search(
        run.Err, put,
        std::regex(R"(TDLBL_PutData 0x00000400 \((\d+) Bytes übrig\): ok, (\d+) Bytes \(Funk: ok\))")))
        << run.Err;
    EXPECT_LE(std::stoul(put[2].str()), std::stoul(put[1].str()));
    EXPECT_LE(std::stoul(put[2].str()), 53u);

    // How a radio exchange ended, in German like the rest of the line.
    TToolBus lossy;
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(9, THandheldState::Outdated, THandheldState::Current)});
    config.Faults.DropReply.AtExchanges = {1};
    lossy.Add(config);
    run = lossy.Run({"--receive-timeout-cap", "200", "update", "9", "--verbose"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Err.find("TDLBL_GetInfo: fehlgeschlagen (Funk: keine Antwort)"), std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Err.find("no reply"), std::string::npos) << run.Err;

    run = bus.Run({"-q", "-v", "devices"});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_NE(run.Err.find("-q und -v"), std::string::npos) << run.Err;
}

} // namespace
} // namespace tandrel::tool::testing
