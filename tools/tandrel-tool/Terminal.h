// The terminal around tandrel-tool: whether standard input and standard error are one, the size of
// standard error's, whether lines can be redrawn on it, and the console's preparation (on Windows:
// UTF-8 output and UTF-8 arguments). TerminalPosix.cpp, TerminalWin32.cpp.
#pragma once

#include <cstddef>

namespace tandrel::tool {

bool StdinIsTerminal();
bool StderrIsTerminal();
bool StdoutIsTerminal();

// The size of the terminal standard error shows on, in character cells; 0 where it is not known.
// Asked anew by every caller, so that a window made narrower is seen at the next line drawn.
struct TTerminalSize {
    size_t Columns = 0;
    size_t Lines = 0;
};
TTerminalSize StderrTerminalSize();
// The same for standard output (the tables), 0 when it is no terminal.
TTerminalSize StdoutTerminalSize();

// Readies standard error's terminal for lines redrawn in place (the cursor moved and lines erased by
// the usual escape sequences); false where it cannot take them. On Windows the console is switched to
// virtual terminal processing (its mode put back at exit), which consoles before Windows 10 refuse;
// elsewhere a terminal that calls itself "dumb" (TERM) cannot.
bool PrepareRedraw();

// Called first in main: on Windows switches the console to UTF-8 output, standard output and error to
// binary mode (LF line ends, bytes unchanged), and replaces argv by the UTF-8 form of the command
// line (kept for the process's life); elsewhere it changes nothing.
void PrepareConsole(int& argc, char**& argv);

} // namespace tandrel::tool
