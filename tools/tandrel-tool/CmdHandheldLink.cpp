// handheld ADDRESS link [--count N]: measures the radio link to one handheld with a burst of harmless
// queries (the test version and the flash information; nothing is written or locked) and says how
// long a full update would take on it now. Exit 0 when the link is good enough for an update, 1 when
// it is too weak (or the handheld did not answer at all).
#include <cstdio>
#include <memory>

#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/LinkReport.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/HandheldCommands.h"
#include "update/LinkCheck.h"
#include "update/LinkTexts.h"

namespace tandrel::tool {

namespace {

struct TLinkArguments {
    std::string Count = std::to_string(update::kDefaultLinkQueries);
};

int RunLink(TToolContext& context, const std::string& addressText, const TLinkArguments& args) {
    uint64_t address = 0, count = 0;
    if (!ArgumentInRange(addressText, 0, 0xFFFF, "Adresse", address) ||
        !ArgumentInRange(args.Count, 2, update::kMaxLinkQueries, "Anzahl", count)) {
        return kExitUsage;
    }
    int exitCode = kExitDone;
    auto session = THandheldSession::Open(context, exitCode);
    if (!session) {
        return exitCode;
    }
    if (!session->RequireHandheld(uint16_t(address)) || !session->EnableRadio()) {
        return kExitFailed;
    }
    update::TDeviceCommands commands(session->Device());
    update::TLinkCheckOptions options;
    options.Queries = unsigned(count);
    options.Stop = &StopRequest();
    options.ReadMacAddress = true; // as update reads it for its record
    const update::TLinkCheck check =
        update::CheckLink(session->Device(), commands, uint16_t(address), options);
    if (check.StationLost) {
        PrintError("Die Zentrale ist nicht mehr angeschlossen.");
        return kExitFailed;
    }
    if (context.Options.Json) {
        PrintJson(LinkCheckJson(uint16_t(address), check));
    } else {
        const std::string table = LinkCheckTable(uint16_t(address), check);
        std::fputs(table.c_str(), stdout);
        std::fflush(stdout);
    }
    if (check.Stopped) {
        PrintError("Abgebrochen: die Messung ist unvollständig.");
        return kExitInterrupted;
    }
    if (check.Verdict == update::TLinkVerdict::Poor) {
        PrintError(update::PoorLinkText(uint16_t(address), check.Figures));
        return kExitFailed;
    }
    return kExitDone;
}

} // namespace

void AddHandheldLinkCommand(CLI::App& handheld, TToolContext& context,
                            const std::shared_ptr<const std::string>& address) {
    auto args = std::make_shared<TLinkArguments>();
    CLI::App* link = handheld.add_subcommand(
        "link", "Die Funkverbindung messen (nur Abfragen) und die Dauer einer Aktualisierung schätzen");
    link->add_option("--count", args->Count,
                     "Anzahl der Abfragen (2 bis " + std::to_string(update::kMaxLinkQueries) +
                         "; Vorgabe: " + std::to_string(update::kDefaultLinkQueries) + ")")
        ->type_name("ANZAHL");
    context.OnRun(link, [&context, address, args] { return RunLink(context, *address, *args); });
}

} // namespace tandrel::tool
