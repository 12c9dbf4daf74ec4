#include "containers/SystemError.h"

namespace tandrel::containers {

// On POSIX systems the platform's codes are errno values.
std::string PlatformErrorText(int code) {
    return ErrnoText(code);
}

std::string PlatformErrorName(int code) {
    return ErrnoName(code);
}

} // namespace tandrel::containers
