// ADSR envelope: exponential segments aimed just beyond their end points, so
// an attack from 0 reaches 1 after exactly `attack` seconds, a decay reaches
// the sustain level after 3 x `decay` seconds and a release from 1 reaches 0
// after 3 x `release` seconds. Each voice has two (amplifier and filter),
// driven by the shared settings ampEnvelope and filterEnvelope.
// All of it runs on the thread that renders. Times in seconds, rates per
// second, levels 0..1.
#pragma once

#include <cstdint>

#include "engine/simd.h"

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
// (EnvelopeStepLanes for one float.)
float EnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt);

namespace {  // internal linkage: engine/simd.h says why

// EnvelopeStep, one text for every lane type (engine/simd.h), each lane one
// voice's envelope: level and stage are its state (a stage as an
// EnvelopeStage number), gate its key, and only the lanes set in `live` move.
// Returns the output; a disabled envelope leaves the level alone.
//
// One explicit step of each exponential approach, the level stored in single
// precision between steps. A step longer than the time constant overshoots;
// the end tests clamp to the segment's end value. Each stage's step runs when
// a lane is in it (for float: the scalar switch), from the level and stage
// the lanes had before the step; the long stages are tested first.
template <typename T>
[[gnu::always_inline]] inline T EnvelopeStepLanes(const EnvelopeConfig& config, T& level, LaneInt<T>& stage,
                                                  LaneMask<T> gate, LaneMask<T> live, float dt) {
    if (!config.enabled) {
        // Switched off during a release: the envelope follows the gate, which
        // is off, so the stage ends as a release of a disabled envelope does.
        // Left in Release, the voice would stay active, silent, forever.
        stage = (live & Not(gate)) ? (int32_t)Off : stage;
        return gate ? Splat<T>(1.0f) : T{};
    }
    float s = config.sustain;
    LaneMask<T> decay = (stage == (int32_t)Decay) & live;
    LaneMask<T> release = (stage == (int32_t)Release) & live;
    LaneMask<T> attack = (stage == (int32_t)Attack) & live;
    T next = level;
    if (Any(decay)) {
        T down = level + (s + (1.0f - s) * decayUndershoot - level) * config.decayRate * dt;
        LaneMask<T> bottom = down <= s;
        next = decay ? (bottom ? Splat<T>(s) : down) : next;
        stage = (decay & bottom) ? (int32_t)Sustain : stage;
    }
    if (Any(release)) {
        // At or above the sustain level the faster of the two rates applies.
        T rate = config.releaseRate > config.decayRate ? Splat<T>(config.releaseRate)
                 : s > level                           ? Splat<T>(config.releaseRate)
                                                       : Splat<T>(config.decayRate);
        T down = level + (decayUndershoot - level) * rate * dt;
        LaneMask<T> end = down <= 0.0f;
        next = release ? (end ? T{} : down) : next;
        stage = (release & end) ? (int32_t)Off : stage;
    }
    if (Any(attack)) {
        T up = level + (1.0f + attackOvershoot - level) * config.attackRate * dt;
        LaneMask<T> top = up >= 1.0f;
        next = attack ? (top ? Splat<T>(1.0f) : up) : next;
        stage = (attack & top) ? (int32_t)(s >= 1.0f ? Sustain : Decay) : stage;
    }
    level = next;
    return next;
}

}  // namespace
