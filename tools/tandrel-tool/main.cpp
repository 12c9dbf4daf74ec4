// tandrel-tool: the command line over the whole vocabulary of the Vostrum station and the Tandrel
// handheld, for dealers, workshops and scripts. One program with subcommands; results on standard
// output (a table, or JSON with --json), messages and progress on standard error. Exit status: 0 done,
// 1 failed, 2 bad usage, 3 nothing to do, 130 interrupted (see ExitCodes.h).
#include <cstdio>
#include <exception>

#include "containers/DllSearch.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/ParserTexts.h"
#include "tools/tandrel-tool/Terminal.h"
#include "tools/tandrel-tool/Tool.h"

namespace {

int Run(int argc, char** argv) {
    using namespace tandrel::tool;
    TToolContext context;
    CLI::App app{"Werkzeug für die Vostrum-Station und die Tandrel-Handregler: Stationen, Einstellungen, "
                 "Stations-Firmware, Testbefehle und die Aktualisierung der Handregler.",
                 "tandrel-tool"};
    SetUpParser(app);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "tandrel-tool " TANDREL_VERSION, "Die Version zeigen und beenden");
    context.AddGlobalOptions(app);

    AddDevicesCommand(app, context);
    CLI::App* station = app.add_subcommand("station", "Befehle an die Station selbst");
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every other parse error is bad usage.
        const int code = app.exit(e);
        return code == 0 ? kExitDone : kExitUsage;
    }
    return context.Result();
}

} // namespace

int main(int argc, char** argv) {
    tandrel::containers::RestrictDllSearch();
    tandrel::tool::PrepareConsole(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-tool: Unerwarteter Fehler: %s\n", e.what());
        return tandrel::tool::kExitFailed;
    }
}
