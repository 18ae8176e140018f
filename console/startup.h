// The console's start-up, which the live program and the offline renderer
// share once the instrument has started (InstrumentStart): the displays'
// records, and the first screen (cleared, the static items, the pages).
// Nothing plays yet. Main thread.
#pragma once

#include "instrument/instrument.h"

// privateDisplayNoise: the displays draw noise from a generator of their own
// (the live program, whose renderer runs on another thread); false keeps
// them on the instrument's (the offline renderer, see console/displays.h).
void ConsoleStart(Instrument& instrument, bool privateDisplayNoise);

// After a change of the patch that no page edit made (a patch loaded from a
// file or the library, a Program Change): every page shown and the output
// level drawn again, so the screen shows what plays.
void ConsoleRedrawPatch(Instrument& instrument);
