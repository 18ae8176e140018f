// Engine set-up and patches shared by the tests and the benchmarks.
#pragma once

#include <cstdint>

#include "engine/synth.h"
#include "instrument/instrument.h"

// The instrument of a test program (each test sets it up afresh), and its
// engine.
extern Instrument instrument;
extern Synth& synth;

// The engine's start-up at `rate` Hz: defaults, the shared tables, oscillator
// 1 on, unthreaded. Nothing renders concurrently.
void SetUpEngine(Synth& s, uint32_t rate);
inline void SetUpEngine(uint32_t rate) { SetUpEngine(synth, rate); }
// SetUpEngine of the test instrument's engine, and the rest of the
// instrument at start: its effects chain empty at `rate` and offered, no
// effect on it, no key held, every MIDI channel played, no switch on.
void SetUpInstrument(uint32_t rate);

// Both oscillators sawtooth, oscillator 2 hard-synced and 7 semitones up,
// both sub-oscillators on, filter on in Low-Pass 4 with resonance 1 and
// envelope depth, amplifier envelope on with sustain, LFO on pitch.
void SetHeavyPatch(Synth& s);
inline void SetHeavyPatch() { SetHeavyPatch(synth); }

// Sets an envelope's times with their rates and its sustain level.
void SetEnvelopeTimes(struct EnvelopeConfig& env, float attack, float decay, float sustain,
                      float release);
