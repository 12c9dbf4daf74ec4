// The system's reasons for a failed call, worded for the user: errno values (the C library's, on every
// platform) and the platform's own codes (errno on POSIX systems, GetLastError() on Windows). The
// usual causes read in German; any other is named by its symbol or number with the system's own text,
// so that it is never passed off as a different cause. One catalogue for every program; the
// implementation of the platform codes is SystemErrorPosix.cpp or SystemErrorWin32.cpp.
#pragma once

#include <string>

namespace tandrel::containers {

// "kein Platz mehr auf dem Datenträger", "keine Berechtigung", ...; for an uncommon value
// "Systemfehler EXDEV: Invalid cross-device link".
std::string ErrnoText(int error);
// The value's symbol ("ENOSPC", "EACCES"); "errno 1234" for one without a symbol here.
std::string ErrnoName(int error);

// The platform's own code as the HID backends report it (errno on POSIX systems, GetLastError() on
// Windows): its text as ErrnoText words it, and its symbol ("EBUSY", "ERROR_ACCESS_DENIED").
std::string PlatformErrorText(int code);
std::string PlatformErrorName(int code);

} // namespace tandrel::containers
