// The words of tandrel-tool's help that differ between the platforms: what the virtual bus is named
// by (a folder of sockets, a prefix of pipe names), which devices --no-hidraw leaves out, and what
// ends the tool with status 130. PlatformHelpPosix.cpp, PlatformHelpWin32.cpp.
#pragma once

namespace tandrel::tool {

struct TPlatformHelp {
    const char* BusValueName;
    const char* BusOption;
    const char* NoHidrawOption;
    const char* InterruptedStatus; // the status 130 line's text
};

const TPlatformHelp& PlatformHelp();

} // namespace tandrel::tool
