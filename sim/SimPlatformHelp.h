// The words of tandrel-sim's help that differ between the platforms: what ends it, where the bus is
// and what the device's name is part of (a socket's file name, a pipe's name), and whether the
// kernel's devices (--uhid, --gadget) exist here at all. SimPlatformHelpPosix.cpp,
// SimPlatformHelpWin32.cpp.
#pragma once

namespace tandrel::sim {

struct TSimPlatformHelp {
    const char* Description;
    const char* BusValueName;
    const char* BusOption;
    const char* NameOption;
    // --uhid, --gadget and their options are listed (elsewhere they are accepted and refused).
    bool KernelDevices;
};

const TSimPlatformHelp& SimPlatformHelp();

} // namespace tandrel::sim
