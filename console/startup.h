// The start-up both programs share, the live one and the offline renderer,
// once the output rate is known: the instance's engine start-up (defaults,
// the shared tables, oscillator 1 on, pitch bend 1.0), the FX page's chain
// handles, the displays' records, the key handling at rest, and the first
// screen (cleared, the static items, the pages). Nothing plays yet. Main
// thread.
#pragma once

#include "engine/synth.h"

// privateDisplayNoise: the displays draw noise from a generator of their own
// (the live program, whose renderer runs on another thread); false keeps
// them on the instance's (the offline renderer, see console/displays.h).
void StartInstrument(Synth& synth, bool privateDisplayNoise);
