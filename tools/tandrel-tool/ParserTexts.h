// The command-line parser speaks German like the rest of tandrel-tool: the headings of every help
// text, the help and version flags, usage lines that carry the arguments of the commands above
// ("tandrel-tool handheld ADDRESS eeprom read OFFSET COUNT", not without the address), and the wording
// of usage errors. Subcommand and option names stay English.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace tandrel::tool {

// Call on the program's app before any option or subcommand is added: subcommands take the help
// flag and the formatter over from their parent when they are created.
void SetUpParser(CLI::App& app);

// The message of a usage error as the program prints it (the parser's failure message): German,
// "tandrel-tool: " in front, and a hint where the help of the command concerned is found. app is
// the program's app; the command reached before the error is found among its parsed subcommands.
std::string UsageErrorText(const CLI::App& app, const CLI::Error& e);

// The exit status section of every help text ("Exit-Status:" and one line per status).
std::string ExitStatusHelp();

} // namespace tandrel::tool
