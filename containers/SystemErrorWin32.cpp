/*
 * Words Windows error codes for the user, first from a table of German texts, then from the
 * system's own messages. Both public functions take the code as int, search with it as DWORD and
 * share one lookup, so text and symbol agree. On a miss the text is assembled from the name, which
 * then carries the number, and from what SystemText finds; that last part is left out when it is
 * empty.
 */
#include "containers/SystemError.h"

#include <windows.h>

namespace tandrel::containers {

namespace {

struct TWinError {
    DWORD Value;
    const char* Name;
    const char* Text; // German, lower case: it follows a colon in the messages
};

// The codes that opening a device, a pipe or a file gives in practice.
constexpr TWinError kWinErrors[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "die Datei wurde nicht gefunden"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "der Pfad wurde nicht gefunden"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "Zugriff verweigert"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "nicht genügend Speicher"},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", "der Datenträger ist schreibgeschützt"},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", "ein angeschlossenes Gerät funktioniert nicht"},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION",
     "ein anderes Programm verwendet das Gerät oder die Datei"},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", "kein Platz mehr auf dem Datenträger"},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", "kein Platz mehr auf dem Datenträger"},
    {ERROR_BAD_NETPATH, "ERROR_BAD_NETPATH", "der Netzwerkpfad wurde nicht gefunden"},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", "der Name ist ungültig"},
    {ERROR_PIPE_BUSY, "ERROR_PIPE_BUSY", "alle Instanzen der Pipe sind belegt"},
    {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED", "das Gerät ist nicht angeschlossen"},
};

const TWinError* Find(DWORD code) {
    for (const TWinError& e : kWinErrors) {
        if (e.Value == code) {
            return &e;
        }
    }
    return nullptr;
}

// The system's own text in the user's language, as UTF-8 without the line end; empty if none.
std::string SystemText(DWORD code) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call allocate the text and store its address here,
    // hence the cast of a pointer to this pointer.
    wchar_t* buffer = nullptr;
    // No arguments are passed, so inserts must be ignored: placeholders such as %1 stay in the
    // text unexpanded.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        // The first call only measures. length excludes the terminating zero, so bytes does too
        // and text holds just the message.
        const int bytes =
            ::WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            text.resize(size_t(bytes));
            ::WideCharToMultiByte(CP_UTF8, 0, buffer, int(length), text.data(), bytes, nullptr, nullptr);
        }
    }
    // The buffer comes from the local heap and is released here even when the conversion gave
    // nothing.
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // "Access is denied.\r\n" becomes "Access is denied", which fits into a longer message.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string PlatformErrorText(int code) {
    if (const TWinError* e = Find(DWORD(code))) {
        return e->Text;
    }
    const std::string text = SystemText(DWORD(code));
    return "Systemfehler " + PlatformErrorName(code) + (text.empty() ? std::string() : ": " + text);
}

std::string PlatformErrorName(int code) {
    if (const TWinError* e = Find(DWORD(code))) {
        return e->Name;
    }
    // The cast keeps the number unsigned: -1 is shown as 4294967295.
    return "Fehler " + std::to_string(DWORD(code));
}

} // namespace tandrel::containers
