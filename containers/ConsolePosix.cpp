/*
 * Asks isatty about terminals; code pages and clean-up waits need nothing here.
 */
#include "containers/Console.h"

#include <unistd.h>

namespace tandrel::containers {

void UseUtf8Console() {}

void RestoreConsole() {}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

void HoldWhileCleaningUp(int) {}

} // namespace tandrel::containers
