/*
 * Makes one process-wide Win32 call, which returns nonzero on success.
 */
#include "containers/DllSearch.h"

#include <windows.h>

namespace tandrel::containers {

bool RestrictDllSearch() {
    return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

} // namespace tandrel::containers
