// What both platforms' Ctrl-C handlers share: the stop request, the latched signal that wakes waits,
// and the count of interrupts (the second one ends the process). Every call here is safe inside a
// signal handler (atomics and the signal's one write).
#pragma once

#include "usb/Signal.h"

namespace tandrel::tool {

// Counts one more interrupt; returns how many there have been, this one included.
int CountInterrupt();
// Sets the stop request and the signal.
void NoteStopRequest();
// The signal (made at the first call; call once before installing a handler).
usb::TSignal& InterruptSignalState();

} // namespace tandrel::tool
