// Subcommands added by AddUpdateCommand (not written yet: it adds none so far).
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

void AddUpdateCommand(CLI::App& /*app*/, TToolContext& /*context*/) {}

} // namespace tandrel::tool
