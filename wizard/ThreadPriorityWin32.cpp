/*
 * Lowers the calling thread's priority through a pseudo-handle that needs no closing.
 */
#include <windows.h>

#include "wizard/WorkerThread.h"

namespace tandrel::wizard {

bool LowerCurrentThreadPriority() {
    return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

} // namespace tandrel::wizard
