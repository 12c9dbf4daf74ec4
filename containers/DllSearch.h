// Where a program looks for the DLLs it loads at run time. Called first in the main function of every
// program (tandrel-tool, tandrel-sim, the wizards); DllSearchWin32.cpp.
#pragma once

namespace tandrel::containers {

#ifdef _WIN32
// From here on a DLL loaded by name comes from the system folder only, never from the program's own
// folder or the current one, where anyone who can write there could put a DLL of the same name that
// would then run as the user. (The programs are linked statically: every DLL they import at start is a
// system DLL.) False when the system refused.
bool RestrictDllSearch();
#else
// Elsewhere libraries are found through the system's own paths: nothing to change.
inline bool RestrictDllSearch() {
    return true;
}
#endif

} // namespace tandrel::containers
