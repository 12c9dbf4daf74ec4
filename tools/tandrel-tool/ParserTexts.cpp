#include "tools/tandrel-tool/ParserTexts.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "tools/tandrel-tool/ExitCodes.h"
#include "tools/tandrel-tool/PlatformHelp.h"
#include "tools/tandrel-tool/Suggestions.h"

namespace tandrel::tool {

namespace {

// Usage lines with the positional arguments of the commands above: "handheld ADDRESS eeprom read
// OFFSET COUNT". The parser's own line names only the commands, and a reader who copies it leaves out
// the handheld's address. Positionals shown without the parser's generic type name "TEXT", and in
// the usage line under their own type name where they have one.
class TToolFormatter final : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::vector<const CLI::App*> chain;
        for (const CLI::App* a = app; a != nullptr; a = a->get_parent()) {
            chain.insert(chain.begin(), a);
        }
        std::string path;
        for (const CLI::App* a : chain) {
            path += (path.empty() ? "" : " ") + a->get_name();
            if (a == app) {
                break;
            }
            for (const CLI::Option* o :
                 a->get_options([](const CLI::Option* opt) { return opt->get_positional(); })) {
                path += " " + o->get_name();
            }
        }
        return CLI::Formatter::make_usage(app, path.empty() ? std::move(name) : path);
    }

    // Options are shown under their group's name, which the parser sets to "Options" before a
    // subcommand could inherit another.
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> opts) const override {
        return CLI::Formatter::make_group(group == "Options" ? "Optionen" : std::move(group), is_positional,
                                          std::move(opts));
    }

    // Subcommands likewise, under their default group "Subcommands".
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
        std::string text = CLI::Formatter::make_subcommands(app, mode);
        if (const size_t at = text.find("\nSubcommands:\n"); at != std::string::npos) {
            text.replace(at, 14, "\nBefehle:\n");
        }
        return text;
    }

    // A positional with a type name of its own shows that in the usage line ("NAME=VALUE...").
    std::string make_option_usage(const CLI::Option* opt) const override {
        std::string text = CLI::Formatter::make_option_usage(opt);
        const std::string type = opt->get_type_name();
        const std::string name = opt->get_name(true, false);
        if (opt->get_positional() && !type.empty() && type != "TEXT") {
            if (const size_t at = text.find(name); at != std::string::npos) {
                text.replace(at, name.size(), type);
            }
        }
        return text;
    }

    // Below every command's own options: the program's options, which every command accepts (before
    // or after its name), and the exit status every command ends with.
    std::string make_footer(const CLI::App* app) const override {
        std::string text = CLI::Formatter::make_footer(app);
        const CLI::App* root = app;
        while (root->get_parent() != nullptr) {
            root = root->get_parent();
        }
        if (root != app) {
            const std::vector<const CLI::Option*> global = root->get_options([root](const CLI::Option* o) {
                return o->nonpositional() && !o->get_group().empty() && o != root->get_help_ptr();
            });
            if (!global.empty()) {
                text += CLI::Formatter::make_group("Globale Optionen", false, global).substr(1) + "\n";
            }
        }
        return text + ExitStatusHelp();
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string text = CLI::Formatter::make_option_opts(opt);
        if (opt->get_positional() && opt->get_type_name() == "TEXT" && text.rfind(" TEXT", 0) == 0) {
            text.erase(0, 5);
        }
        return text;
    }
};

// The command the parser had reached when it failed: the deepest parsed subcommand.
const CLI::App& ReachedCommand(const CLI::App& app) {
    const CLI::App* at = &app;
    for (;;) {
        const std::vector<CLI::App*> parsed = at->get_subcommands();
        if (parsed.empty()) {
            return *at;
        }
        at = parsed.front();
    }
}

std::string CommandPath(const CLI::App& command) {
    std::string path;
    for (const CLI::App* a = &command; a != nullptr; a = a->get_parent()) {
        path = a->get_name() + (path.empty() ? "" : " ") + path;
    }
    return path;
}

std::vector<std::string> SubcommandList(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* sub :
         command.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::string SubcommandNames(const CLI::App& command) {
    std::string names;
    for (const std::string& name : SubcommandList(command)) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// Every option name the command accepts: its own and those of the commands above it.
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::App* a = &command; a != nullptr; a = a->get_parent()) {
        for (const CLI::Option* o :
             a->get_options([](const CLI::Option* opt) { return opt->nonpositional(); })) {
            for (const std::string& n : o->get_lnames()) {
                names.push_back("--" + n);
            }
            for (const std::string& n : o->get_snames()) {
                names.push_back("-" + n);
            }
        }
    }
    return names;
}

// A hint for a word the parser did not expect: an option near one the command has, or a command
// near one of its subcommands.
std::string HintFor(const CLI::App& command, const std::string& word) {
    const std::string name = word.substr(0, word.find('='));
    if (name.size() > 1 && name[0] == '-') {
        return DidYouMean(name, OptionNames(command));
    }
    return DidYouMean(word, SubcommandList(command));
}

// The commands the parser went through, from the program down to the one it reached.
std::vector<const CLI::App*> ParsedChain(const CLI::App& app) {
    std::vector<const CLI::App*> chain{&app};
    for (std::vector<CLI::App*> parsed = app.get_subcommands(); !parsed.empty();
         parsed = parsed.front()->get_subcommands()) {
        chain.push_back(parsed.front());
    }
    return chain;
}

// The options of the parsed commands, the program's first.
std::vector<const CLI::Option*> ParsedOptions(const CLI::App& app) {
    std::vector<const CLI::Option*> options;
    for (const CLI::App* a : ParsedChain(app)) {
        for (const CLI::Option* o : a->get_options()) {
            options.push_back(o);
        }
    }
    return options;
}

// The option a parse error is about. The parser's errors carry no option, only their message, which
// begins with the option's name ("--set: ...", "Could not convert: --json = ..."); the name is taken
// as one of the parsed commands' own, so the option found is the parser's, with its values and type.
const CLI::Option* OptionOfError(const CLI::App& app, const CLI::Error& e) {
    const std::string_view what = e.what();
    for (const CLI::Option* o : ParsedOptions(app)) {
        const std::string name = o->get_name();
        if (what.starts_with(name + ": ") || what.starts_with("Could not convert: " + name + " = ")) {
            return o;
        }
    }
    return nullptr;
}

// The first required option the parser found without a value, in the order it checks them.
const CLI::Option* MissingRequired(const CLI::App& app) {
    for (const CLI::Option* o : ParsedOptions(app)) {
        if (o->get_required() && o->count() == 0) {
            return o;
        }
    }
    return nullptr;
}

// The words the first parsed command that allows none was left with: the extras, in the order given.
std::vector<std::string> Extras(const CLI::App& app) {
    for (const CLI::App* a : ParsedChain(app)) {
        if (!a->get_allow_extras() && a->remaining_size() > 0) {
            return a->remaining(false);
        }
    }
    return {};
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

// The parser's error in German, chosen by its type and by what the parser holds; an error of another
// kind keeps the parser's text behind a German lead-in.
std::string GermanMessage(const CLI::App& app, const CLI::Error& e) {
    const CLI::App& command = ReachedCommand(app);
    const std::string path = CommandPath(command);
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (const CLI::Option* missing = MissingRequired(app)) {
            return "Für '" + path + "' fehlt " + missing->get_name() + ".";
        }
        if (command.get_require_subcommand_min() > command.get_subcommands().size()) {
            const std::vector<std::string> left = app.remaining(true);
            const std::string choices = SubcommandNames(command);
            if (!left.empty()) {
                return "Unbekannter Befehl '" + left.front() + "' für '" + path +
                       "'; möglich sind: " + choices + "." +
                       DidYouMean(left.front(), SubcommandList(command));
            }
            return "Nach '" + path + "' fehlt der Befehl; möglich sind: " + choices + ".";
        }
    } else if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // Extras carry the name of the command that found them, not a name of their own.
        const std::vector<std::string> words = Extras(app);
        if (!words.empty()) {
            return (words.size() == 1 ? "Unerwartetes Argument: " : "Unerwartete Argumente: ") +
                   Joined(words) + "." + HintFor(command, words.front());
        }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // The parser counts an option it takes once or without a value as taking one.
        if (const CLI::Option* o = OptionOfError(app, e)) {
            const auto most = size_t(std::max(o->get_items_expected_max(), 1));
            if (o->count() > most) {
                return o->get_name() + " darf höchstens " +
                       (most == 1 ? std::string("einmal") : std::to_string(most) + "-mal") +
                       " angegeben werden.";
            }
            if (o->count() < size_t(std::max(o->get_items_expected_min(), 1))) {
                return o->get_name() + " braucht einen Wert (" + o->get_type_name() + ").";
            }
        }
    } else if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
        // A value the option could not take; on the command line that is a switch given a value.
        if (const CLI::Option* o = OptionOfError(app, e)) {
            std::string values;
            for (const std::string& v : o->results()) {
                values += (values.empty() ? "" : ",") + v;
            }
            return o->get_name() + ": '" + values +
                   "' ist kein gültiger Wert (ein Schalter wird ohne Wert angegeben).";
        }
    }
    return "Fehlerhafte Befehlszeile: " + std::string(e.what());
}

} // namespace

void SetUpParser(CLI::App& app) {
    auto formatter = std::make_shared<TToolFormatter>();
    formatter->label("Usage", "Aufruf");
    formatter->label("OPTIONS", "OPTIONEN");
    formatter->label("SUBCOMMAND", "BEFEHL");
    formatter->label("SUBCOMMANDS", "BEFEHLE");
    formatter->label("Positionals", "Argumente");
    formatter->label("Options", "Optionen");
    formatter->label("Subcommands", "Befehle");
    formatter->label("REQUIRED", "(Pflicht)");
    formatter->label("Needs", "Braucht");
    formatter->label("Excludes", "Schließt aus");
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "Diese Hilfe zeigen und beenden");
    app.failure_message([](const CLI::App* root, const CLI::Error& e) { return UsageErrorText(*root, e); });
}

std::string ExitStatusHelp() {
    return "Exit-Status:\n"
           "  " +
           std::to_string(kExitDone) +
           "    erledigt\n"
           "  " +
           std::to_string(kExitFailed) +
           "    fehlgeschlagen (Zentrale, Tandrel, Datei)\n"
           "  " +
           std::to_string(kExitUsage) +
           "    fehlerhafte Befehlszeile, ungültiger Wert, Zentrale nicht eindeutig\n"
           "  " +
           std::to_string(kExitNothingToDo) +
           "    nichts zu tun (alles schon aktuell)\n"
           "  " +
           std::to_string(kExitInterrupted) + "  " + PlatformHelp().InterruptedStatus + "\n";
}

std::string UsageErrorText(const CLI::App& app, const CLI::Error& e) {
    const std::string path = CommandPath(ReachedCommand(app));
    return "tandrel-tool: " + GermanMessage(app, e) + "\n'" + path + " --help' zeigt, was möglich ist.\n";
}

} // namespace tandrel::tool
