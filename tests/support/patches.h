// Engine set-up and patches shared by the tests and the benchmarks.
#pragma once

#include <cstdint>

// The engine's start-up at `rate` Hz: defaults, tables (built once per
// process), note table, oscillator 1 on. Nothing renders concurrently.
void SetUpEngine(uint32_t rate);

// Both oscillators sawtooth, oscillator 2 hard-synced and 7 semitones up,
// both sub-oscillators on, filter on in Low-Pass 4 with resonance 1 and
// envelope depth, amplifier envelope on with sustain, LFO on pitch.
void SetHeavyPatch();

// Sets an envelope time and its rate, as the pages do.
void SetEnvelopeTimes(struct EnvelopeConfig& env, float attack, float decay, float sustain,
                      float release);
