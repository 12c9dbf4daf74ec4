#include "tools/tandrel-tool/Terminal.h"

#include <unistd.h>

namespace tandrel::tool {

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void PrepareConsole(int&, char**&) {}

} // namespace tandrel::tool
