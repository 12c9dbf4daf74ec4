// The tool's word on the station engine's flags note (station/FlagsNote.h): a note that a hard stop
// left behind is restored by the next command that opens the station, and the tool says so.
#pragma once

#include "station/FlagsNote.h"
#include "station/Station.h"

namespace tandrel::tool {

using station::TStation;

// When a note for the open station is left: puts its value back (program mode only), checks it,
// says so and removes the note. True when nothing was left or it was restored; false (with the
// message printed) when it could not be, and the note stays for the next time.
bool RestoreLeftFlags(TStation& station);

} // namespace tandrel::tool
