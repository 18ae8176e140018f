#include "engine/envelope.h"

// Filled by BuildSharedTables with the other shared tables.
float attackOvershoot;
float decayUndershoot;

void EnvelopeGate(EnvelopeState& state, const EnvelopeConfig& config, bool gate) {
    if (gate == state.gate) return;
    state.gate = gate;
    if (gate) {
        if (config.enabled && config.attack != 0.0f) {
            state.stage = Attack;  // from the current level
        } else if (config.enabled && config.decay != 0.0f) {
            state.stage = Decay;
            state.level = 1.0f;
        } else {
            state.stage = Sustain;
            state.level = config.sustain;
        }
    } else {
        if (config.enabled && config.release != 0.0f) {
            state.stage = Release;
        } else {
            state.stage = Off;  // the level is kept
        }
    }
}

// One explicit step of each exponential approach, the level stored in single
// precision between steps. A step longer than the time constant overshoots;
// the end tests clamp to the segment's end value.
float EnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt) {
    if (!config.enabled) {
        // Switched off during a release: the envelope follows the gate, which
        // is off, so the stage ends as a release of a disabled envelope does.
        // Left in Release, the voice would stay active, silent, forever.
        if (!state.gate) state.stage = Off;
        return state.gate ? 1.0f : 0.0f;
    }
    float s = config.sustain;
    float level = state.level;
    switch (state.stage) {
    case Attack:
        level += (1.0f + attackOvershoot - level) * config.attackRate * dt;
        if (level >= 1.0f) {
            level = 1.0f;
            state.stage = s >= 1.0f ? Sustain : Decay;
        }
        break;
    case Decay:
        level += (s + (1.0f - s) * decayUndershoot - level) * config.decayRate * dt;
        if (level <= s) {
            level = s;
            state.stage = Sustain;
        }
        break;
    case Release: {
        // At or above the sustain level the faster of the two rates applies.
        float rate = (s > level || config.releaseRate > config.decayRate) ? config.releaseRate
                                                                          : config.decayRate;
        level += (decayUndershoot - level) * rate * dt;
        if (level <= 0.0f) {
            level = 0.0f;
            state.stage = Off;
        }
        break;
    }
    case Sustain:
    case Off:
        break;
    }
    state.level = level;
    return level;
}
