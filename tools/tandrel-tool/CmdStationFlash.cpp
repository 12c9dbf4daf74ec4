// Subcommands added by AddStationFlashCommands (not written yet: it adds none so far).
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

void AddStationFlashCommands(CLI::App& /*station*/, TToolContext& /*context*/) {}

} // namespace tandrel::tool
