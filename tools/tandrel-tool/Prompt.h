// A yes/no question to the person at the terminal. The question is asked on the terminal itself (on
// POSIX systems /dev/tty), so that it is seen also when standard error goes to a file; the answer is
// read from there too, one line of at most a few hundred characters. A Ctrl-C (or SIGTERM, SIGHUP)
// while the question waits ends the wait at once. PromptPosix.cpp, PromptWin32.cpp.
#pragma once

#include <string>

namespace tandrel::tool {

enum class TAnswer { Yes, No, Interrupted };

// Shows question + " Fortfahren? [j/N] " and reads the answer: "j", "ja", "y", "yes" (any case) are
// Yes, everything else, an empty line or the end of input No.
TAnswer AskYesNo(const std::string& question);

// Whether answer (one line without its end) says yes.
bool IsYes(const std::string& answer);

// The longest answer line read; the rest of a longer line is dropped.
inline constexpr size_t kMaxAnswerLength = 256;

} // namespace tandrel::tool
