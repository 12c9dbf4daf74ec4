// Texts between the core (UTF-8, "\r" for a line break) and the Win32 controls (UTF-16, "\r\n").
#pragma once

#include <string>

namespace tandrel::win32face {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Wide(const std::string& text);
// UTF-16 to UTF-8.
std::string Narrow(const std::wstring& text);
// A core text as a control shows it: UTF-16, every "\r" not followed by "\n" and every lone "\n" as
// "\r\n".
std::wstring DisplayText(const std::string& text);

} // namespace tandrel::win32face
