#include "containers/Console.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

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

bool WriteText(std::FILE* stream, std::string_view text) {
    if (text.empty())
        return true;
    const intptr_t osHandle = ::_get_osfhandle(::_fileno(stream));
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    DWORD mode = 0;
    if (osHandle == -1 || osHandle == -2 || ::GetConsoleMode(handle, &mode) == 0)
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // Invalid UTF-8 (a device string) becomes U+FFFD rather than losing the whole text.
    const int size = static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    // The stream's lock orders this text with what other threads write through the same stream; what
    // it has buffered goes first.
    ::_lock_file(stream);
    std::fflush(stream);
    // Long texts (a flash dump) in pieces that older consoles take in one call; UTF-16 may be cut
    // anywhere but inside a surrogate pair.
    constexpr size_t kPiece = 8192;
    bool ok = true;
    for (size_t done = 0; done < wide.size() && ok;) {
        size_t piece = std::min(wide.size() - done, kPiece);
        if (piece == kPiece && wide[done + piece - 1] >= 0xD800 && wide[done + piece - 1] <= 0xDBFF)
            --piece;
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(piece);
        ok = ::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) != 0 && written > 0;
        done += written;
    }
    ::_unlock_file(stream);
    return ok;
}

} // namespace tandrel::containers
