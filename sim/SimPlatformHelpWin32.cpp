/*
 * Supplies the Windows wording of the simulator's help, where the bus consists of named pipes and
 * the kernel-device options stay unlisted.
 */
#include "sim/SimPlatformHelp.h"

namespace tandrel::sim {

const TSimPlatformHelp& SimPlatformHelp() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const TSimPlatformHelp help{
        "Stellt eine simulierte Vostrum-Zentrale mit ihren Tandrels auf den virtuellen HID-Bus (benannte "
        "Pipes), bis Strg+C oder Strg+Pause kommt, die Konsole geschlossen wird oder die Sitzung endet; "
        "entfernt sie dann und gibt eine Zusammenfassung aus.",
        "PRÄFIX", "Namensanfang der Pipes des Busses (Vorgabe: der des Benutzers)",
        "Gerätename im Namen der Pipe (Vorgabe: vostrum)", false};
    return help;
}

} // namespace tandrel::sim
