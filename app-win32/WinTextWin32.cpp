/*
 * Converts between UTF-8 and UTF-16 in two system calls each: the first asks for the length, the
 * second fills a string of exactly that size. DisplayText builds on Wide and then rewrites the
 * line breaks.
 */
#include "app-win32/WinText.h"

#include <windows.h>

namespace tandrel::win32face {

std::wstring Wide(const std::string& text) {
    // The system call treats a length of zero as an error, so empty text never reaches it.
    if (text.empty())
        return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                          nullptr, nullptr);
    return narrow;
}

// Walks the converted text once: "a\rb\nc\r\nd" comes out with "\r\n" in all three places.
std::wstring DisplayText(const std::string& text) {
    const std::wstring wide = Wide(text);
    std::wstring shown;
    shown.reserve(wide.size() + 8);
    for (size_t k = 0; k < wide.size(); ++k) {
        const wchar_t c = wide[k];
        if (c == L'\r') {
            shown += L"\r\n";
            // The "\n" of a pair is skipped, or its break would appear twice.
            if (k + 1 < wide.size() && wide[k + 1] == L'\n')
                ++k;
        } else if (c == L'\n') {
            shown += L"\r\n";
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace tandrel::win32face
