// What the package says about tandrel-tool against what the program does: every command's --help
// (walked from the program's own help), the manual page, the bash completion and the examples of the
// README and the manual page. A command or option added, renamed or removed without its manual entry
// and completion fails here; so does documentation of something the program does not have.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/tools/ToolTestSupport.h"
#include "tools/tandrel-tool/StationConfigFields.h"

namespace tandrel::tool::testing {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Runs a shell command line; its standard output and exit status.
struct TCommandRun {
    std::string Out;
    int Exit = -1;
};
TCommandRun RunCommand(const std::string& commandLine) {
    TCommandRun run;
    if (std::FILE* p = ::popen(commandLine.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            run.Out.append(buffer, n);
        }
        const int status = ::pclose(p);
        run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// ---- the commands as their --help shows them ------------------------------------------------

struct TCommand {
    std::vector<std::string> Words;        // "station", "flash" (empty: the program itself)
    std::vector<std::string> Args;         // how to reach its help ("handheld", "9", "lock")
    std::vector<std::string> Positionals;  // as the usage line names them: "DATEI", "NAME=WERT"
    std::set<std::string> Options;         // every name: "-o", "--output"
    std::set<std::string> ValueOptions;    // those that take a value
    std::set<std::string> GlobalOptions;   // the program's options as a subcommand's help lists them
    std::vector<std::string> ExitStatuses; // "0", "1", ... of the exit status section
    std::vector<std::string> Subcommands;
    std::string Name() const {
        std::string name = "tandrel-tool";
        for (const auto& w : Words) {
            name += " " + w;
        }
        return name;
    }
};

// Reads one help text: the usage line's arguments, the options and the subcommands.
::testing::AssertionResult ParseHelp(const std::string& help, TCommand& c) {
    std::string section;
    bool usage = false;
    for (const std::string& line : Lines(help)) {
        if (line.rfind("Aufruf: ", 0) == 0) {
            usage = true;
            // "Aufruf: tandrel-tool handheld ADRESSE eeprom read [OPTIONEN] OFFSET ANZAHL": the words in
            // capitals are the arguments of the command and of those above it.
            for (std::string w : Words(line.substr(8))) {
                w = std::regex_replace(w, std::regex(R"(^\[|\]$|\.\.\.$|\.\.\.\]$)"), "");
                w = std::regex_replace(w, std::regex(R"(\.\.\.$|\]$)"), "");
                if (std::regex_match(w, std::regex("[A-Z][A-Z0-9_=]*")) && w != "OPTIONEN" && w != "BEFEHL" &&
                    w != "BEFEHLE") {
                    c.Positionals.push_back(w);
                }
            }
            continue;
        }
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            section = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') {
            continue;
        }
        // "  -o,--output DATEI           description": names, then a value's type before the gap.
        const std::string left = line.substr(2, line.find("  ", 2) - 2);
        const std::vector<std::string> parts = Words(left);
        if (section == "Optionen") {
            std::stringstream names(parts.at(0));
            for (std::string n; std::getline(names, n, ',');) {
                c.Options.insert(n);
                if (parts.size() > 1 && parts[1] != "(Pflicht)") {
                    c.ValueOptions.insert(n);
                }
            }
        } else if (section == "Globale Optionen") {
            std::stringstream names(parts.at(0));
            for (std::string n; std::getline(names, n, ',');) {
                c.GlobalOptions.insert(n);
            }
        } else if (section == "Exit-Status") {
            c.ExitStatuses.push_back(parts.at(0));
        } else if (section == "Befehle") {
            c.Subcommands.push_back(parts.at(0));
        } else if (section != "Argumente") {
            return ::testing::AssertionFailure() << "unknown section '" << section << "' in\n" << help;
        }
    }
    if (!usage) {
        return ::testing::AssertionFailure() << "no usage line in\n" << help;
    }
    return ::testing::AssertionSuccess();
}

// The words that reach c with a sample value ("9") for each argument c takes before its subcommands
// (handheld ADRESSE ...); the arguments of the commands above are in c.Args already.
std::vector<std::string> WithSampleArguments(const TCommand& c) {
    std::vector<std::string> args = c.Args;
    const size_t above = c.Args.size() - c.Words.size();
    for (size_t i = above; i < c.Positionals.size(); ++i) {
        args.push_back("9");
    }
    return args;
}

// Every command of the program, from the help of the program down, each help run and checked.
const std::vector<TCommand>& Commands() {
    static const std::vector<TCommand> commands = [] {
        std::vector<TCommand> all;
        std::vector<TCommand> pending{TCommand{}};
        while (!pending.empty()) {
            TCommand c = pending.back();
            pending.pop_back();
            std::vector<std::string> args = c.Args;
            args.push_back("--help");
            const TToolRun run = RunTool(args);
            EXPECT_EQ(run.Exit, 0) << c.Name() << " --help\n" << run.Err;
            EXPECT_TRUE(run.Err.empty()) << c.Name() << " --help\n" << run.Err;
            EXPECT_TRUE(ParseHelp(run.Out, c)) << c.Name();
            for (const std::string& sub : c.Subcommands) {
                TCommand child;
                child.Words = c.Words;
                child.Words.push_back(sub);
                child.Args = WithSampleArguments(c);
                child.Args.push_back(sub);
                pending.push_back(child);
            }
            all.push_back(c);
        }
        return all;
    }();
    return commands;
}

const TCommand& Program() {
    for (const TCommand& c : Commands()) {
        if (c.Words.empty()) {
            return c;
        }
    }
    throw std::logic_error("no program");
}

const TCommand* Find(const std::vector<std::string>& words) {
    for (const TCommand& c : Commands()) {
        if (c.Words == words) {
            return &c;
        }
    }
    return nullptr;
}

// The tree itself: these are the families the tool is built from, and the walk found all of them.
TEST(ToolHelp, EveryCommandHasItsHelp) {
    for (const auto& words : std::vector<std::vector<std::string>>{{"devices"},
                                                                   {"station", "config", "set"},
                                                                   {"station", "flash"},
                                                                   {"handhelds"},
                                                                   {"handheld", "eeprom", "write"},
                                                                   {"update"},
                                                                   {"legacy", "flash"},
                                                                   {"image"}}) {
        const TCommand* c = Find(words);
        ASSERT_NE(c, nullptr) << words.back();
        EXPECT_TRUE(c->Options.count("--help")) << c->Name();
    }
    const TCommand* write = Find({"handheld", "eeprom", "write"});
    EXPECT_EQ(write->Positionals, (std::vector<std::string>{"ADRESSE", "OFFSET", "HEXBYTES"}));
    EXPECT_TRUE(write->ValueOptions.count("--input"));
    EXPECT_EQ(Find({"station", "config", "set"})->Positionals, (std::vector<std::string>{"NAME=WERT"}));
    EXPECT_GE(Commands().size(), 40u) << "the walk stopped early";
}

// Every help names the exit statuses, and every subcommand's help the program's options, which it
// accepts too (all of them but the program's own help flag).
TEST(ToolHelp, EveryHelpNamesTheGlobalOptionsAndTheExitStatuses) {
    std::set<std::string> global = Program().Options;
    global.erase("-h");
    global.erase("--help");
    ASSERT_TRUE(global.count("--json") && global.count("-q") && global.count("--verbose"));
    for (const TCommand& c : Commands()) {
        EXPECT_EQ(c.ExitStatuses, (std::vector<std::string>{"0", "1", "2", "3", "130"})) << c.Name();
        if (!c.Words.empty()) {
            EXPECT_EQ(c.GlobalOptions, global) << c.Name();
        }
    }
}

// ---- the manual page ----------------------------------------------------------------------

// A roff line as text: no font changes, no macro, plain hyphens and blanks, no quotes.
std::string RoffText(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\ )"), " ");
    line = std::regex_replace(line, std::regex(R"(^\.(B|I|BI|BR|IR|RB|RI)( |$))"), "");
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    return line;
}

struct TManEntry {
    std::string Tag;  // the line after .TP
    std::string Text; // tag and body
};

// The .TP entries of one section of the page.
std::vector<TManEntry> ManEntries(const std::string& page, const std::string& section) {
    std::vector<TManEntry> entries;
    bool inSection = false;
    bool tagNext = false;
    for (const std::string& line : Lines(page)) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH " + section;
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (line == ".TP") {
            entries.emplace_back();
            tagNext = true;
            continue;
        }
        if (entries.empty()) {
            continue;
        }
        const std::string text = RoffText(line);
        if (tagNext) {
            entries.back().Tag = text;
            tagNext = false;
        }
        entries.back().Text += " " + text + " ";
    }
    return entries;
}

std::vector<std::string> Tokens(const std::string& tag) {
    std::string spaced = tag;
    for (char& ch : spaced) {
        if (ch == '[' || ch == ']' || ch == '|' || ch == ',' || ch == '(' || ch == ')') {
            ch = ' ';
        }
    }
    std::vector<std::string> tokens;
    for (std::string w : Words(spaced)) {
        while (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0) {
            w.erase(w.size() - 3);
        }
        tokens.push_back(w);
    }
    return tokens;
}

bool Mentions(const std::string& text, const std::string& option) {
    return std::regex_search(text, std::regex("(^|[^-a-z])" + option + "($|[^-a-z])"));
}

const std::string kManPage = TANDREL_SOURCE_DIR "/resources/linux/man/tandrel-tool.1";

// Every command without subcommands has one entry: its words, its arguments and its options in the
// tag, nothing in the tag that the command does not have.
TEST(ToolManPage, EachCommandHasAnEntryWithItsArgumentsAndOptions) {
    const std::string page = ReadText(kManPage);
    ASSERT_FALSE(page.empty()) << kManPage;
    const std::vector<TManEntry> entries = ManEntries(page, "BEFEHLE");
    std::set<const TManEntry*> used;
    for (const TCommand& c : Commands()) {
        if (!c.Subcommands.empty()) {
            continue;
        }
        const TManEntry* entry = nullptr;
        for (const TManEntry& e : entries) {
            // The command's words: the lower-case ones, but not an option's value ("auto").
            std::vector<std::string> words;
            bool afterOption = false;
            for (const std::string& t : Tokens(e.Tag)) {
                if (!afterOption && std::regex_match(t, std::regex("[a-z][a-z0-9-]*"))) {
                    words.push_back(t);
                }
                afterOption = t[0] == '-';
            }
            if (words == c.Words) {
                EXPECT_EQ(entry, nullptr) << c.Name() << ": two entries";
                entry = &e;
            }
        }
        if (entry == nullptr) {
            ADD_FAILURE() << c.Name() << ": no entry in " << kManPage;
            continue;
        }
        used.insert(entry);
        std::vector<std::string> placeholders;
        for (const std::string& t : Tokens(entry->Tag)) {
            if (t[0] == '-') {
                EXPECT_TRUE(c.Options.count(t)) << c.Name() << ": the page names " << t;
            } else if (std::regex_match(t, std::regex("[A-Z][A-Z0-9_=]*"))) {
                placeholders.push_back(t);
            }
        }
        for (const std::string& p : c.Positionals) {
            EXPECT_TRUE(std::find(placeholders.begin(), placeholders.end(), p) != placeholders.end())
                << c.Name() << ": argument " << p << " not in the entry '" << entry->Tag << "'";
        }
        for (const std::string& o : c.Options) {
            if (o != "-h" && o != "--help") {
                EXPECT_TRUE(Mentions(entry->Tag, o))
                    << c.Name() << ": option " << o << " not in '" << entry->Tag << "'";
            }
        }
    }
    EXPECT_EQ(used.size(), entries.size()) << "entries for commands the program does not have";

    // The exit statuses: the page names the same as the help.
    std::vector<std::string> statuses;
    for (const TManEntry& e : ManEntries(page, "EXIT-STATUS")) {
        statuses.push_back(e.Tag);
    }
    EXPECT_EQ(statuses, Program().ExitStatuses);

    // The global options: each has its entry, and each entry names only real options.
    const TCommand& program = Program();
    std::string global;
    for (const TManEntry& e : ManEntries(page, "OPTIONEN")) {
        global += e.Tag + " ";
        for (const std::string& t : Tokens(e.Tag)) {
            if (t[0] == '-') {
                EXPECT_TRUE(program.Options.count(t)) << "the page names the global option " << t;
            }
        }
    }
    for (const std::string& o : program.Options) {
        EXPECT_TRUE(Mentions(global, o)) << "global option " << o << " not on the page";
    }
}

// ---- examples -----------------------------------------------------------------------------

// An example command line read against the commands: every word a subcommand, an argument of a
// command that has arguments, or an option of the command reached (or a global one).
void CheckExample(const std::string& line, const std::string& where) {
    std::vector<std::string> words = Words(line.substr(0, line.find('#')));
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "tandrel-tool") << where;
    const TCommand& program = Program();
    const TCommand* at = &program;
    std::vector<std::string> path;
    size_t arguments = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w[0] == '-' && w.size() > 1) {
            const std::string name = w.substr(0, w.find('='));
            const bool own = at->Options.count(name) > 0;
            EXPECT_TRUE(own || program.Options.count(name))
                << where << ": " << name << " in '" << line << "'";
            const bool value = own ? at->ValueOptions.count(name) > 0 : program.ValueOptions.count(name) > 0;
            if (value && w.find('=') == std::string::npos) {
                ++i;
            }
            continue;
        }
        if (std::find(at->Subcommands.begin(), at->Subcommands.end(), w) != at->Subcommands.end()) {
            path.push_back(w);
            at = Find(path);
            ASSERT_NE(at, nullptr);
            continue;
        }
        ++arguments;
        EXPECT_FALSE(at->Positionals.empty()) << where << ": '" << w << "' is no command of " << at->Name();
    }
    EXPECT_TRUE(at->Subcommands.empty()) << where << ": '" << line << "' stops at " << at->Name();
}

TEST(ToolExamples, ReadmeAndManualPageUseRealCommands) {
    size_t examples = 0;
    for (const std::string& line : Lines(ReadText(TANDREL_SOURCE_DIR "/README.md"))) {
        if (line.rfind("    tandrel-tool ", 0) == 0) {
            CheckExample(line.substr(4), "README.md");
            ++examples;
        }
    }
    EXPECT_GE(examples, 5u) << "the README's examples were not found";
    bool inExamples = false;
    for (const std::string& line : Lines(ReadText(kManPage))) {
        if (line.rfind(".SH", 0) == 0) {
            inExamples = line == ".SH BEISPIELE";
        } else if (inExamples && line.rfind("tandrel-tool ", 0) == 0) {
            CheckExample(RoffText(line), "tandrel-tool.1");
        }
    }
}

// ---- the bash completion ------------------------------------------------------------------

// Completes the words (the last one is the word under the cursor) with the completion script, with
// the two helpers of bash-completion it uses reduced to what the script needs from them.
std::set<std::string> Complete(const std::vector<std::string>& words) {
    tandrel::testing::TTempDir dir;
    std::string script =
        "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${words[cword]}; "
        "prev=${words[cword-1]}; }\n"
        "_filedir() { :; }\n"
        "complete() { :; }\n"
        "source '" TANDREL_SOURCE_DIR "/resources/linux/tandrel-tool.bash-completion'\n"
        "COMP_WORDS=(tandrel-tool";
    for (const std::string& w : words) {
        script += " '" + w + "'";
    }
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\nCOMPREPLY=()\n_tandrel_tool\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string file = dir.Write("complete.sh", script);
    const TCommandRun run = RunCommand("bash '" + file + "'");
    EXPECT_EQ(run.Exit, 0) << script;
    std::set<std::string> out;
    for (const std::string& w : Lines(run.Out)) {
        if (!w.empty()) {
            out.insert(w);
        }
    }
    return out;
}

std::string Join(const std::set<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// After every command the completion offers exactly its subcommands, and on "-" exactly its options
// and the global ones.
TEST(ToolCompletion, OffersExactlyTheCommandsAndOptions) {
    const TCommand& program = Program();
    for (const TCommand& c : Commands()) {
        if (!c.Subcommands.empty()) {
            std::vector<std::string> words = WithSampleArguments(c);
            words.push_back("");
            const std::set<std::string> expected(c.Subcommands.begin(), c.Subcommands.end());
            EXPECT_EQ(Join(Complete(words)), Join(expected)) << c.Name();
        }
        std::vector<std::string> words = c.Args;
        words.push_back("-");
        std::set<std::string> expected = c.Options;
        expected.insert(program.Options.begin(), program.Options.end());
        EXPECT_EQ(Join(Complete(words)), Join(expected)) << c.Name();
    }
}

// The configuration's field names: every field after "config show" (with the records), the writable
// ones with "=" after "config set".
TEST(ToolCompletion, OffersTheConfigurationFields) {
    std::set<std::string> shown{"settings", "dcc", "security"};
    std::set<std::string> set;
    for (const TConfigField& f : ConfigFields()) {
        shown.insert(f.Name);
        if (f.Kind != TFieldKind::Bytes) {
            set.insert(std::string(f.Name) + "=");
        }
    }
    EXPECT_EQ(Join(Complete({"station", "config", "show", ""})), Join(shown));
    EXPECT_EQ(Join(Complete({"station", "config", "set", ""})), Join(set));
    EXPECT_EQ(Join(Complete({"station", "config", "set", "dcc.prog"})),
              "dcc.program_package_count= dcc.programming_scd_limit=");
}

// ---- tandrel-sim --------------------------------------------------------------------------

// Every option the simulator's page describes is one the simulator has.
TEST(SimManPage, NamesOnlyRealOptions) {
    const TCommandRun help = RunCommand("'" TANDREL_SIM_EXE "' --help");
    ASSERT_EQ(help.Exit, 0);
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(help.Out.begin(), help.Out.end(), option);
         it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    const std::string page = ReadText(TANDREL_SOURCE_DIR "/resources/linux/man/tandrel-sim.1");
    size_t named = 0;
    for (const std::string& line : Lines(page)) {
        if (line.rfind("tandrel-tool", 0) == 0) {
            continue; // the example's other program
        }
        const std::string text = RoffText(line);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
             ++it) {
            EXPECT_TRUE(options.count(it->str())) << "tandrel-sim.1 names " << it->str();
            ++named;
        }
    }
    EXPECT_GE(named, 10u);
    for (const char* o : {"\\-\\-uhid", "\\-\\-restart\\-delay", "\\-\\-loss"}) {
        EXPECT_NE(page.find(o), std::string::npos) << o;
    }
}

} // namespace
} // namespace tandrel::tool::testing
