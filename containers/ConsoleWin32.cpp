#include "containers/Console.h"

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdlib>

namespace tandrel::containers {

namespace {

// 0: no console (or nothing noted).
std::atomic<UINT> gInputCodePage{0};
std::atomic<UINT> gOutputCodePage{0};
std::atomic<bool> gRestored{false};

void RestoreAtExit() {
    RestoreConsole();
}

} // namespace

void UseUtf8Console() {
    const UINT input = ::GetConsoleCP();
    const UINT output = ::GetConsoleOutputCP();
    if (input == 0 || output == 0) {
        return; // no console: nothing to set or to restore
    }
    gInputCodePage = input;
    gOutputCodePage = output;
    if (output != CP_UTF8) {
        ::SetConsoleOutputCP(CP_UTF8);
    }
    std::atexit(RestoreAtExit);
}

void RestoreConsole() {
    if (gRestored.exchange(true)) {
        return;
    }
    const UINT input = gInputCodePage.load();
    const UINT output = gOutputCodePage.load();
    if (input != 0 && ::GetConsoleCP() != input) {
        ::SetConsoleCP(input);
    }
    if (output != 0 && ::GetConsoleOutputCP() != output) {
        ::SetConsoleOutputCP(output);
    }
}

bool IsTerminal(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    DWORD mode = 0;
    return handle != -1 && handle != -2 && ::GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

void HoldWhileCleaningUp(int limitMs) {
    // Not a wait for anything to happen here: the program's exit ends this thread with the process.
    ::Sleep(limitMs < 0 ? 0 : static_cast<DWORD>(limitMs));
}

} // namespace tandrel::containers
