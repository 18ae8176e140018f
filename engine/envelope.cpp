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

float EnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt) {
    int32_t stage = state.stage;
    float out = EnvelopeStepLanes(config, state.level, stage, state.gate, true, dt);
    state.stage = (EnvelopeStage)stage;
    return out;
}
