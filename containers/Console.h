// The console around the command-line programs (tandrel-tool, tandrel-sim): its code pages, whether a
// stream is one, and how a console control handler lets the program clean up before the system ends
// it. ConsolePosix.cpp, ConsoleWin32.cpp.
#pragma once

#include <cstdio>
#include <string_view>

namespace tandrel::containers {

// Called first in main. On Windows the console shows the programs' UTF-8 texts only with its output
// code page set to UTF-8; the code pages it had are noted and put back at exit (RestoreConsole runs
// from std::atexit), so that later programs in the same console show their umlauts as before.
// Elsewhere nothing changes.
void UseUtf8Console();

// Puts the console's input and output code pages back as UseUtf8Console found them (once; later calls
// do nothing). Safe from any thread, a console control handler's too. Needed before the process ends
// without exit(): std::_Exit, or the system ending it after a control handler.
void RestoreConsole();

// True when fd is an interactive terminal. On Windows only a console counts (GetConsoleMode succeeds
// on it), not NUL or a serial port, which the C runtime's _isatty counts as well.
bool IsTerminal(int fd);

// For a console control handler of an event after which the system ends the process (the console
// closing, logging off, shutting down; Windows only): holds the handler's thread while the program
// cleans up, since the process ends as soon as the handler returns. The program's own exit ends the
// wait (it ends the thread); limitMs bounds it should the clean-up not finish (the system allows a
// few seconds and then ends the process anyway).
void HoldWhileCleaningUp(int limitMs);

// Writes text (UTF-8) to stream as one piece. A Windows console gets it as UTF-16 in a single
// WriteConsoleW after the stream's buffer has been flushed: a console that receives UTF-8 in more than
// one write shows a character split between two of them as garbage, and the C runtime writes long texts
// in pieces. Pipes and files, and every stream elsewhere, get the bytes unchanged. True when all of it
// was written.
bool WriteText(std::FILE* stream, std::string_view text);

} // namespace tandrel::containers
