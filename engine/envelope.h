// ADSR envelope: exponential segments aimed just beyond their end points, so
// an attack from 0 reaches 1 after exactly `attack` seconds, a decay reaches
// the sustain level after 3 x `decay` seconds and a release from 1 reaches 0
// after 3 x `release` seconds. Each voice has two (amplifier and filter),
// driven by the shared settings ampEnvelope and filterEnvelope.
// All of it runs on the thread that renders. Times in seconds, rates per
// second, levels 0..1.
#pragma once

#include <cstdint>

struct EnvelopeConfig {
    bool enabled;      // off: the envelope follows the gate (1 held, 0 released)
    float attack;      // seconds, 0..10
    float attackRate;  // 1 / max(attack, 0.0001), per second
    float decay;       // seconds, 0..10
    float decayRate;
    float sustain;     // level, 0..1
    float release;     // seconds, 0..10
    float releaseRate;
};

// The numeric values matter: a stage indexes the keyboard display's colours.
enum EnvelopeStage : int32_t { Off = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct EnvelopeState {
    bool gate;            // key held
    EnvelopeStage stage;
    float level;          // current output level
};

// Where the segments aim, beyond their ends: the attack at 1 +
// attackOvershoot, the decay at sustain + (1 - sustain) x decayUndershoot and
// the release at decayUndershoot (decayUndershoot is below 0). Set once per
// process by BuildSharedTables (engine/synth.h).
extern float attackOvershoot;  // 1 / (1 - e^-1) - 1
extern float decayUndershoot;  // 1 - 1 / (1 - e^-3)

// Key pressed (true) or released. A gate equal to the current one changes
// nothing (no retrigger).
void EnvelopeGate(EnvelopeState& state, const EnvelopeConfig& config, bool gate);

// Advances by dt seconds and returns the level; a disabled envelope returns
// the gate (1 or 0), and with the gate off ends its stage (a release that
// was running when the envelope was switched off ends there).
float EnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt);
