/*
 * Supplies the POSIX wording of the simulator's help as one constant record, with the
 * kernel-device options marked for listing.
 */
#include "sim/SimPlatformHelp.h"

namespace tandrel::sim {

const TSimPlatformHelp& SimPlatformHelp() {
    // Initialised by position, so the values must follow the member order of TSimPlatformHelp.
    static const TSimPlatformHelp help{
        "Stellt eine simulierte Vostrum-Zentrale mit ihren Tandrels auf den virtuellen HID-Bus (mit --uhid "
        "dem Kernel als HID-Gerät, mit --gadget als USB-Gerät), bis SIGINT oder SIGTERM kommt; entfernt sie "
        "dann und gibt eine Zusammenfassung aus.",
        "VERZEICHNIS", "Verzeichnis des Busses (Vorgabe: das des Benutzers)",
        "Gerätename im Dateinamen des Sockets (Vorgabe: vostrum)", true};
    return help;
}

} // namespace tandrel::sim
