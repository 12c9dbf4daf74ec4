#include "tools/tandrel-tool/PlatformHelp.h"

namespace tandrel::tool {

const TPlatformHelp& PlatformHelp() {
    // The option keeps its name on every platform (scripts use it); on Windows it leaves out the HID
    // devices the system lists.
    static const TPlatformHelp help{
        "PRÄFIX", "Namensanfang der Pipes des virtuellen HID-Busses (Simulator)",
        "Keine HID-Geräte von Windows durchsuchen (nur den virtuellen Bus)",
        "abgebrochen (Strg+C, Strg+Pause, Schließen der Konsole, Abmelden, Herunterfahren)"};
    return help;
}

} // namespace tandrel::tool
