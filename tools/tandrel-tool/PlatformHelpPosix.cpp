#include "tools/tandrel-tool/PlatformHelp.h"

namespace tandrel::tool {

const TPlatformHelp& PlatformHelp() {
    static const TPlatformHelp help{"VERZEICHNIS", "Verzeichnis des virtuellen HID-Busses (Simulator)",
                                    "Keine hidraw-Geräte durchsuchen",
                                    "abgebrochen (Strg+C, SIGTERM, SIGHUP)"};
    return help;
}

} // namespace tandrel::tool
