// What the station engine says about a station that could not be opened: the reason the platform
// gave (another program holds it, this user may not open it, it went), with the system's own reason,
// and what the user can do about it (on Linux the udev rule and plugging the station in again). Every
// face that opens stations by path (the tool) words an open failure with these; scripts read the keys.
#pragma once

#include <string>

#include "usb/HidBackend.h"

namespace tandrel::station {

// The reason as a stable key: "none", "not_found", "access_denied", "busy", "refused", "failed".
const char* OpenErrorKey(usb::HidOpenError reason);
// The system's code as a stable key ("EACCES", "ERROR_SHARING_VIOLATION"); empty when there is none.
std::string SystemErrorKey(int code);

// "Die Zentrale /dev/hidraw3 ist belegt: ..." with the system's reason where it gave one (German).
std::string OpenFailureText(const std::string& path, const usb::HidOpenFailure& failure);
// What to do next (German); empty when the engine knows nothing better than trying again. It depends
// on the reason and on the kind of backend that tried to open the station, never on its path.
std::string OpenFailureHint(const usb::HidOpenFailure& failure);
// The same; the path is not looked at (the form older callers use).
std::string OpenFailureHint(const std::string& path, const usb::HidOpenFailure& failure);

} // namespace tandrel::station
