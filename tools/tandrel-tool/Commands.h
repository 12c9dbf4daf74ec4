// The subcommand families of tandrel-tool. Each family lives in a file of its own (Cmd*.cpp) and adds
// its subcommands to the program (or to the "station" group) with their options and actions.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace tandrel::tool {

class TToolContext;

void AddDevicesCommand(CLI::App& app, TToolContext& context); // devices
void AddImageCommand(CLI::App& app, TToolContext& context);   // image
// station info, sectors, flags, children, state, railcom, radio-module, serial
void AddStationQueryCommands(CLI::App& station, TToolContext& context);
void AddStationConfigCommands(CLI::App& station, TToolContext& context); // station config show|set
// station flash, verify, erase, start, reset, read
void AddStationFlashCommands(CLI::App& station, TToolContext& context);
void AddHandheldsCommand(CLI::App& app, TToolContext& context); // handhelds
void AddHandheldCommands(CLI::App& app, TToolContext& context); // handheld ADDRESS ...
// handheld ADDRESS link, under the handheld group (address: the group's ADRESSE, read when it runs)
void AddHandheldLinkCommand(CLI::App& handheld, TToolContext& context,
                            const std::shared_ptr<const std::string>& address);
void AddLegacyCommands(CLI::App& app, TToolContext& context); // legacy ...
void AddUpdateCommand(CLI::App& app, TToolContext& context);  // update

} // namespace tandrel::tool
