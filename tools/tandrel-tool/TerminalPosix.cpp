/*
 * Answers from isatty, the TIOCGWINSZ ioctl and the TERM variable, asked afresh at every call with
 * nothing kept.
 */
#include "tools/tandrel-tool/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tandrel::tool {

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

namespace {

TTerminalSize SizeOf(int descriptor) {
    winsize size{};
    // The request fails on a pipe or a file; the empty braces then give 0 by 0.
    if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

} // namespace

TTerminalSize StderrTerminalSize() {
    return SizeOf(STDERR_FILENO);
}

TTerminalSize StdoutTerminalSize() {
    return SizeOf(STDOUT_FILENO);
}

bool PrepareRedraw() {
    const char* term = std::getenv("TERM");
    // An unset TERM counts as able to redraw.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void PrepareConsole(int&, char**&) {}

} // namespace tandrel::tool
