#include "station/OpenFailureText.h"

#include "containers/SystemError.h"

namespace tandrel::station {

namespace {

using usb::HidOpenError;

// " (Betriebssystem: keine Berechtigung, EACCES)", or empty when the platform gave no code.
std::string SystemReason(int code) {
    if (code == 0) {
        return {};
    }
    // The leading space is part of the result, so callers append it directly and an empty reason
    // leaves no stray blank before the full stop.
    return " (Betriebssystem: " + containers::PlatformErrorText(code) + ", " +
           containers::PlatformErrorName(code) + ")";
}

} // namespace

const char* OpenErrorKey(HidOpenError reason) {
    switch (reason) {
    case HidOpenError::None:
        return "none";
    case HidOpenError::NotFound:
        return "not_found";
    case HidOpenError::AccessDenied:
        return "access_denied";
    case HidOpenError::Busy:
        return "busy";
    case HidOpenError::Refused:
        return "refused";
    // Shares the return below with values outside the enumeration, so the key is never null.
    case HidOpenError::Failed:
        break;
    }
    return "failed";
}

std::string SystemErrorKey(int code) {
    return code == 0 ? std::string() : containers::PlatformErrorName(code);
}

std::string OpenFailureText(const std::string& path, const usb::HidOpenFailure& failure) {
    const std::string station = "Die Zentrale " + path;
    const std::string system = SystemReason(failure.SystemCode);
    switch (failure.Reason) {
    case HidOpenError::Busy:
        // The virtual bus gives no system code: its device closes every connection but one.
        return station + " ist belegt: ein anderes Programm hat sie geöffnet" +
               (system.empty() ? " (sie nimmt keine zweite Verbindung an)" : system) + ".";
    case HidOpenError::AccessDenied:
        return station + " darf von diesem Benutzer nicht geöffnet werden" + system + ".";
    case HidOpenError::NotFound:
        return station + " ist nicht mehr angeschlossen" + system + ".";
    // The one clause that leaves out the system's reason, even when a code is set.
    case HidOpenError::Refused:
        return station + " hat sich beim Öffnen nicht wie eine Zentrale gemeldet.";
    case HidOpenError::None:
    case HidOpenError::Failed:
        break;
    }
    // None ends here too: the function words a failure whatever it is given, so call it only after
    // an open that failed.
    return station + " konnte nicht geöffnet werden" + system + ".";
}

std::string OpenFailureHint(const std::string& /*path*/, const usb::HidOpenFailure& failure) {
    return OpenFailureHint(failure);
}

std::string OpenFailureHint(const usb::HidOpenFailure& failure) {
    switch (failure.Reason) {
    case HidOpenError::Busy:
        return "Das Programm beenden, das sie benutzt (etwa den Assistenten oder ein zweites tandrel-tool), "
               "und den Befehl wiederholen.";
    case HidOpenError::AccessDenied:
#ifdef _WIN32
        return "Die Zentrale aus- und wieder einstecken; verweigert Windows den Zugriff weiterhin, den "
               "Befehl "
               "als Administrator wiederholen.";
#else
        // The udev rule is for a station behind the kernel's hidraw driver, not one on the virtual bus.
        if (failure.Backend == usb::HidBackendKind::Platform) {
            return "Zugriff ohne root gibt die udev-Regel 70-tandrel-station.rules dem angemeldeten "
                   "Benutzer: "
                   "Das Paket installiert sie nach /usr/lib/udev/rules.d; ohne Paket die Datei aus "
                   "resources/linux nach /etc/udev/rules.d kopieren und „sudo udevadm control "
                   "--reload-rules“ ausführen. Danach die Zentrale aus- und wieder einstecken.";
        }
        return "Die Zentrale gehört zum virtuellen Bus eines anderen Benutzers: den Befehl als der Benutzer "
               "ausführen, der tandrel-sim gestartet hat.";
#endif
    case HidOpenError::NotFound:
        return "Die Zentrale wieder anschließen und den Befehl wiederholen.";
    case HidOpenError::Refused:
    case HidOpenError::None:
    case HidOpenError::Failed:
        break;
    }
    return {};
}

} // namespace tandrel::station
