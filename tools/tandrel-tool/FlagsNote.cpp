/*
 * Puts back station flags that a hard stop left changed and tells the user how that went. The
 * engine's function does the work; the code here turns its result into a notice or an error and
 * into the bool the caller gets.
 */
#include "tools/tandrel-tool/FlagsNote.h"

#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

bool RestoreLeftFlags(TStation& station) {
    // The parameter does not hide the namespace of the same name, since lookup before "::" ignores
    // variables.
    const station::TFlagsRestoreResult r = station::RestoreLeftFlags(station.Device(), station.Listing());
    switch (r.Result) {
    case station::TFlagsRestore::NothingLeft:
    case station::TFlagsRestore::AlreadyBack: // another program put them back: nothing to say
        return true;
    case station::TFlagsRestore::NotInFirmware:
        PrintNotice("Die Auto-Inform-Flags der Zentrale " + station.Name() +
                    " wurden bei einem harten Abbruch nicht zurückgesetzt (ursprünglich " + Hex(r.Original) +
                    "); das geschieht, sobald ihre Firmware wieder läuft.");
        // False although only a notice was printed: the flags are still changed, and restoring
        // them is put off.
        return false;
    case station::TFlagsRestore::Failed:
        PrintError(
            "Die Auto-Inform-Flags der Zentrale " + station.Name() +
            " sind seit einem harten Abbruch verändert und konnten nicht auf ihren ursprünglichen Wert " +
            Hex(r.Original) + " zurückgesetzt werden.");
        return false;
    case station::TFlagsRestore::Restored:
        // The one case that goes on to the message below the switch.
        break;
    }
    PrintNotice("Die Auto-Inform-Flags der Zentrale " + station.Name() +
                " standen nach einem harten Abbruch noch auf " + Hex(r.Left) + "; ihr ursprünglicher Wert " +
                Hex(r.Original) + " ist wiederhergestellt.");
    return true;
}

} // namespace tandrel::tool
