// ADSR envelope: exponential segments aimed just beyond their end points, so
// an attack from 0 reaches 1 after exactly `attack` seconds, a decay reaches
// the sustain level after 3 x `decay` seconds and a release from 1 reaches 0
// after 3 x `release` seconds. Each voice has two (amplifier and filter),
// driven by the shared settings ampEnvelope and filterEnvelope.
// Both calls run on the thread that renders.
#pragma once

#include "engine/synth.h"

// Key pressed (true) or released. A gate equal to the current one changes
// nothing (no retrigger).
void EnvelopeGate(EnvelopeState& state, const EnvelopeConfig& config, bool gate);

// Advances by dt seconds and returns the level; a disabled envelope returns
// the gate (1 or 0), and with the gate off ends its stage (a release that
// was running when the envelope was switched off ends there).
float EnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt);
