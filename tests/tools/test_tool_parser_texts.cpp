// The parser's usage errors in German, in-process on a small command tree shaped like the tool's: each
// kind of error (a missing command or argument, extras, an option without its value or given twice, a
// switch given a value) is told by the error's type and the parser's own state, and an error of no
// known kind keeps the parser's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/tandrel-tool/ParserTexts.h"

namespace tandrel::tool::testing {
namespace {

struct TParserCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string FirstLine; // the message's first line, "tandrel-tool: " left out
};

void PrintTo(const TParserCase& c, std::ostream* os) {
    *os << c.Name;
}

// Parses args with the program's parser set-up and gives the usage error's text ("" when none).
std::string UsageError(const std::vector<std::string>& args) {
    CLI::App app("Test", "tandrel-tool");
    SetUpParser(app);
    bool json = false;
    app.add_flag("--json", json, "JSON");
    app.require_subcommand(1);
    CLI::App* station = app.add_subcommand("station", "Zentrale");
    station->require_subcommand(1);
    station->add_subcommand("info", "Angaben");
    std::string flags;
    station->add_subcommand("flags", "Flags")->add_option("--set", flags, "Flags setzen")->type_name("WERT");
    int serial = 0;
    station->add_subcommand("serial", "Seriennummer")->add_option("--set", serial, "Seriennummer setzen");
    std::string file;
    app.add_subcommand("image", "Abbild")->add_option("DATEI", file, "HEX-Datei");
    CLI::App* handheld = app.add_subcommand("handheld", "Tandrel");
    int address = 0;
    handheld->add_option("ADRESSE", address, "Netzwerkadresse")->required();
    handheld->require_subcommand(1);
    handheld->add_subcommand("lock", "Sperren");
    CLI::App* both = app.add_subcommand("both", "Zwei, die sich ausschließen");
    bool first = false;
    bool second = false;
    CLI::Option* a = both->add_flag("--a", first, "a");
    both->add_flag("--b", second, "b")->excludes(a);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const std::string text = UsageErrorText(app, e);
        EXPECT_EQ(text.rfind("tandrel-tool: ", 0), 0u) << text;
        const std::string first = text.substr(0, text.find('\n'));
        return first.substr(std::min(first.size(), size_t(14)));
    }
    return "";
}

class ParserTexts : public ::testing::TestWithParam<TParserCase> {};

TEST_P(ParserTexts, EveryKindWordedInGerman) {
    EXPECT_EQ(UsageError(GetParam().Args), GetParam().FirstLine);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ParserTexts,
    ::testing::Values(
        TParserCase{"NoCommand",
                    {},
                    "Nach 'tandrel-tool' fehlt der Befehl; möglich sind: station, image, handheld, both."},
        TParserCase{"NoSubcommand",
                    {"station"},
                    "Nach 'tandrel-tool station' fehlt der Befehl; möglich sind: info, flags, serial."},
        TParserCase{"UnknownSubcommandWithAHint",
                    {"station", "inf"},
                    "Unbekannter Befehl 'inf' für 'tandrel-tool station'; möglich sind: info, flags, serial. "
                    "Meinten Sie 'info'?"},
        // The required argument before the subcommand is missed first, as the parser checks.
        TParserCase{"MissingArgument", {"handheld"}, "Für 'tandrel-tool handheld' fehlt ADRESSE."},
        TParserCase{"OneExtraWithAHint",
                    {"image", "a", "--jsn"},
                    "Unerwartetes Argument: --jsn. Meinten Sie '--json'?"},
        TParserCase{"ExtrasInTheOrderGiven", {"image", "a", "b", "c"}, "Unerwartete Argumente: b c."},
        TParserCase{"OptionWithoutValue", {"station", "flags", "--set"}, "--set braucht einen Wert (WERT)."},
        TParserCase{"OptionTwice",
                    {"station", "serial", "--set", "1", "--set", "2"},
                    "--set darf höchstens einmal angegeben werden."},
        TParserCase{"SwitchWithValue",
                    {"--json=foo", "station", "info"},
                    "--json: 'foo' ist kein gültiger Wert (ein Schalter wird ohne Wert angegeben)."},
        // A kind the program does not word itself keeps the parser's text.
        TParserCase{"OtherKind", {"both", "--a", "--b"}, "Fehlerhafte Befehlszeile: --a excludes --b"}),
    [](const ::testing::TestParamInfo<TParserCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tandrel::tool::testing
