// Exit status of tandrel-tool, the same for every subcommand so that scripts can rely on it.
#pragma once

namespace tandrel::tool {

inline constexpr int kExitDone = 0;          // everything asked for was done
inline constexpr int kExitFailed = 1;        // a station or handheld operation failed
inline constexpr int kExitUsage = 2;         // bad command line, bad value, ambiguous station
inline constexpr int kExitNothingToDo = 3;   // every handheld named was already current (or an image
                                             // for legacy flash holds only erased bytes)
inline constexpr int kExitInterrupted = 130; // Ctrl-C (after the running operation cleaned up)

} // namespace tandrel::tool
