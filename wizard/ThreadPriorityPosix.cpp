// One step below normal on Linux: the thread's nice value one higher (each thread has its own there).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "wizard/WorkerThread.h"

namespace tandrel::wizard {

bool LowerCurrentThreadPriority() {
#ifdef SYS_gettid
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0)
        return false;
    return ::setpriority(PRIO_PROCESS, thread, nice + 1) == 0;
#else
    return false;
#endif
}

} // namespace tandrel::wizard
