#include "containers/Console.h"

#include <unistd.h>

namespace tandrel::containers {

void UseUtf8Console() {}

void RestoreConsole() {}

bool IsTerminal(int fd) {
    return ::isatty(fd) == 1;
}

void HoldWhileCleaningUp(int) {}

bool WriteText(std::FILE* stream, std::string_view text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

} // namespace tandrel::containers
