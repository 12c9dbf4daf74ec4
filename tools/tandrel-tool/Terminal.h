// The terminal around tandrel-tool: whether standard input and standard error are one, and the
// console's preparation (on Windows: UTF-8 output and UTF-8 arguments). TerminalPosix.cpp,
// TerminalWin32.cpp.
#pragma once

namespace tandrel::tool {

bool StdinIsTerminal();
bool StderrIsTerminal();

// Called first in main: on Windows switches the console to UTF-8 output, standard output and error to
// binary mode (LF line ends, bytes unchanged), and replaces argv by the UTF-8 form of the command
// line (kept for the process's life); elsewhere it changes nothing.
void PrepareConsole(int& argc, char**& argv);

} // namespace tandrel::tool
