#include "tools/tandrel-tool/Prompt.h"

#include <cstdio>
#include <mutex>

#include "containers/Console.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

TAnswer AskYesNo(const std::string& question) {
    {
        std::lock_guard lock(StderrLock());
        containers::WriteText(stderr, question + " Fortfahren? [j/N] ");
        std::fflush(stderr);
    }
    // The console's Ctrl+C handler runs on a thread of its own; the read returns at the line's end or
    // when the console's input ends (Ctrl+C ends it in the console's own line editing).
    std::string answer;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
        if (answer.size() < kMaxAnswerLength) {
            answer += char(c);
        }
    }
    if (Interrupted()) {
        return TAnswer::Interrupted;
    }
    return IsYes(answer) ? TAnswer::Yes : TAnswer::No;
}

} // namespace tandrel::tool
