// tandrel-tool: the command line over the whole vocabulary of the Vostrum station and the Tandrel
// handheld, for dealers, workshops and scripts. One program with subcommands; results on standard
// output (a table, or JSON with --json), messages and progress on standard error. Exit status: 0 done,
// 1 failed, 2 bad usage, 3 nothing to do, 130 interrupted (see ExitCodes.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "containers/Console.h"
#include "containers/DllSearch.h"
#include "product/Version.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/ParserTexts.h"
#include "tools/tandrel-tool/Terminal.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/UpdateConstants.h"

namespace {

// The output conventions are needed before the parser has read them: a usage error is reported in
// the form --json asks for. Only the words before "--" are options.
void PresetOutput(int argc, char** argv) {
    using namespace tandrel::tool;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--json") == 0) {
            SetJsonMode(true);
        } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
            SetVerbosity(TVerbosity::Quiet);
        } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
            SetVerbosity(TVerbosity::Verbose);
        }
    }
}

int Run(int argc, char** argv) {
    using namespace tandrel::tool;
    TToolContext context;
    CLI::App app{"Werkzeug für die Vostrum-Zentrale und die Tandrels: Zentralen, Einstellungen, "
                 "Firmware der Zentrale, Testbefehle und die Aktualisierung der Tandrels.",
                 "tandrel-tool"};
    SetUpParser(app);
    app.require_subcommand(1);
    app.fallthrough();
    // The program's version and those of the data it carries: what an update would install.
    app.set_version_flag("--version",
                         std::string("tandrel-tool ") + tandrel::product::kVersionText +
                             "\nFirmware für die Tandrel: Version " +
                             std::to_string(tandrel::update::kEmbeddedFirmwareVersion) + " (Prozessortyp " +
                             std::to_string(tandrel::update::kFirmwareCpuType) +
                             ")\nRessourcen für die Tandrel: Version " +
                             std::to_string(tandrel::update::kEmbeddedResourceVersion),
                         "Die Version und die der mitgebrachten Firmware und Ressourcen zeigen und beenden");
    context.AddGlobalOptions(app);

    AddDevicesCommand(app, context);
    CLI::App* station = app.add_subcommand("station", "Befehle an die Zentrale selbst");
    station->require_subcommand(1);
    AddStationQueryCommands(*station, context);
    AddStationConfigCommands(*station, context);
    AddStationFlashCommands(*station, context);
    AddHandheldsCommand(app, context);
    AddHandheldCommands(app, context);
    AddUpdateCommand(app, context);
    AddLegacyCommands(app, context);
    AddImageCommand(app, context);

    InstallInterruptHandler();
    PresetOutput(argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every other parse error is bad usage.
        if (e.get_exit_code() == 0) {
            // The help as one text, so that a console shows its umlauts (containers/Console.h).
            std::ostringstream out;
            std::ostringstream err;
            app.exit(e, out, err);
            tandrel::containers::WriteText(stdout, out.str());
            tandrel::containers::WriteText(stderr, err.str());
            std::fflush(stdout);
            return kExitDone;
        }
        const std::string text = UsageErrorText(app, e);
        tandrel::containers::WriteText(stderr, text);
        std::fflush(stderr);
        const std::string prefix = "tandrel-tool: ";
        const std::string first = text.substr(0, text.find('\n'));
        RecordError(first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : first);
        return kExitUsage;
    }
    return context.Result();
}

} // namespace

int main(int argc, char** argv) {
    using namespace tandrel::tool;
    tandrel::containers::RestrictDllSearch();
    PrepareConsole(argc, argv);
    int status = kExitFailed;
    try {
        status = Run(argc, argv);
    } catch (const std::exception& e) {
        PrintError(std::string("Unerwarteter Fehler: ") + e.what());
    }
    FinishOutput(status);
    return status;
}
