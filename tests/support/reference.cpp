#include "tests/support/reference.h"

#include <cmath>
#include <cstring>

#include "engine/envelope.h"
#include "engine/filter.h"
#include "engine/fpenv.h"
#include "engine/synth.h"
#include "engine/wave.h"

namespace {

// The units as the design states them, written out here once more, so that
// the engine's own texts (one per unit, shared by the scalar and the lane
// renderers) are checked against an independent copy, not against
// themselves.
float ModelSoftClip(float x) {
    if (x < -3.0f) return -1.0f;
    if (x > 3.0f) return 1.0f;
    float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

float ModelEnvelopeStep(EnvelopeState& state, const EnvelopeConfig& config, float dt) {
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

float ModelFilterProcess(FilterState& state, const FilterConfig& config, float x) {
    float half = 0.5f * x;
    float fb = state.feedback, g = state.gain, zg = state.zeroGain, pole = state.pole;
    float y0 = state.y[0], y1 = state.y[1], y2 = state.y[2], y3 = state.y[3], y4 = state.y[4];
    // Two passes with the input held (2x oversampling); only the second
    // pass's taps form the output.
    for (int pass = 0; pass < 2; pass++) {
        float t = ModelSoftClip(y4);
        float u = x - fb * (t - half);
        float s1 = g * u + zg * y0 + pole * y1;
        float s2 = g * s1 + zg * y1 + pole * y2;
        float s3 = g * s2 + zg * y2 + pole * y3;
        float s4 = g * s3 + zg * y3 + pole * y4;
        y0 = u, y1 = s1, y2 = s2, y3 = s3, y4 = s4;
    }
    state.y[0] = y0, state.y[1] = y1, state.y[2] = y2, state.y[3] = y3, state.y[4] = y4;
    const float* m = config.mix;
    return m[0] * y0 + m[1] * y1 + m[2] * y2 + m[3] * y3 + m[4] * y4;
}

// A voice's frequency before the bend at a control tick, then its glide
// moved on by the tick: the glide a straight line in semitones from where
// its stretch began, a whole number of steps of glideRate x the control
// step each; the detune the voice's share of the width, in cents.
float ModelVoicePitch(Synth& synth, int v, float step) {
    VoicePitch& p = synth.voicePitch[v];
    int note = synth.voiceNote[v];
    float octaves = p.offset * 0.0833333358f + synth.unisonDetune * p.spread * 0.000833333354f;
    float f = (float)((double)noteFrequency[note] * std::pow(2.0, (double)octaves));
    if (p.offset != 0.0f) {
        if (!(synth.glideRate > 0.0f)) {
            p.offset = 0.0f;
        } else {
            float perTick = synth.glideRate * step;
            if (perTick != p.step) {
                p.from = p.offset;
                p.step = perTick;
                p.ticks = 0;
            }
            p.ticks++;
            float left = std::fabs(p.from) - (float)p.ticks * perTick;
            if (left <= 0.0f) p.offset = 0.0f;
            else p.offset = p.from < 0.0f ? -left : left;
        }
    }
    return f;
}

}  // namespace


uint32_t ReferenceRenderStream(Synth& synth, void* buffer, uint32_t length) {
    WaveContext context{synth.antialias, &synth.randomState};
    int list[voiceCount];
    int active = 0;
    for (int v = 0; v < voiceCount; v++)
        if (synth.ampEnvState[v].stage != Off) list[active++] = v;
    uint32_t frames = length / 4;
    float rate = (float)synth.sampleRate;
    if (active == 0) {
        std::memset(buffer, 0, length);
        float lfo = WaveStep(synth.lfoPhase, synth.lfoConfig, 1.0f, (float)frames / rate, context);
        WaveModulate(synth.oscConfig[0], lfo);
        WaveModulate(synth.oscConfig[1], lfo);
        return length;
    }
    uint64_t saved = FlushDenormalsBegin();
    float dt = 1.0f / rate;
    float step = 16.0f * dt;
    float lfo = 0.0f;
    int16_t* out = (int16_t*)buffer;
    float pitch[voiceCount] = {};
    for (uint32_t i = 0; i < frames; i++) {
        bool tick = i % 16 == 0;
        if (tick) {
            lfo = WaveStep(synth.lfoPhase, synth.lfoConfig, 1.0f, step, context);
            WaveModulate(synth.oscConfig[0], lfo);
            WaveModulate(synth.oscConfig[1], lfo);
            if (synth.oscConfig[1].sync)
                synth.oscConfig[1].syncPeriod = synth.oscConfig[1].frequency / synth.oscConfig[0].frequency;
        }
        float sum = 0.0f;
        for (int n = 0; n < active;) {
            int v = list[n];
            float env = ModelEnvelopeStep(synth.ampEnvState[v], synth.ampEnvelope, dt);
            if (synth.ampEnvState[v].stage == Off) {
                list[n] = list[--active];
                continue;
            }
            if (tick) pitch[v] = ModelVoicePitch(synth, v, step);
            float f = pitch[v] * synth.pitchBend;
            float vel = synth.voiceVelocity[v] * 0.015625f;
            float x = 0.0f;
            for (int o = 0; o < 2; o++) {
                OscillatorConfig& osc = synth.oscConfig[o];
                if (osc.enabled && osc.subOscMode != 0 && osc.subOscAmplitude != 0.0f)
                    x += SubOscillator(osc, synth.oscPhase[v][o], f, dt) * osc.subOscAmplitude;
                x += WaveStep(synth.oscPhase[v][o], osc, f, dt, context);
            }
            if (synth.filterConfig.enabled) {
                if (tick) {
                    float fenv = ModelEnvelopeStep(synth.filterEnvState[v], synth.filterEnvelope, step);
                    const FilterConfig& fc = synth.filterConfig;
                    float octaves = fenv * (fc.cutoffEnv + fc.cutoffVel * vel) + (fc.cutoff + fc.cutoffLfo * lfo);
                    FilterSetup(synth.filterState[v], (float)((double)f * std::pow(2.0, (double)octaves)),
                                synth.filterConfig.resonance, dt);
                }
                x = ModelFilterProcess(synth.filterState[v], synth.filterConfig, x);
            }
            sum += x * env * ((synth.ampLevelEnv + synth.ampLevelVel * vel) * synth.voiceGain[v]);
            n++;
        }
        float y = ModelSoftClip(sum * synth.outputLevel) * 32768.0f;
        int16_t s = y >= 32767.0f ? 32767 : y <= -32768.0f ? -32768 : (int16_t)y;
        out[2 * i] = out[2 * i + 1] = s;
    }
    FlushDenormalsEnd(saved);
    return length;
}

struct EngineSnapshot {
    float outputLevel, ampLevelEnv, ampLevelVel, lfoFrequencyLog2, pitchBend;
    bool antialias;
    int32_t keyOctave, pitchWheel, lastVoice;
    uint32_t randomState, sampleRate;
    EnvelopeConfig ampEnvelope, filterEnvelope;
    FilterConfig filterConfig;
    WaveConfig lfoConfig;
    OscillatorConfig oscConfig[2];
    uint8_t voiceNote[voiceCount], voiceVelocity[voiceCount], noteVoice[noteCount];
    EnvelopeState ampEnvState[voiceCount], filterEnvState[voiceCount];
    FilterState filterState[voiceCount];
    WavePhase oscPhase[voiceCount][2];
    WavePhase lfoPhase;
    VoiceMode voiceMode;
    float glideTime, glideRate, unisonDetune;
    int32_t unisonVoices;
    VoicePitch voicePitch[voiceCount];
    float voiceGain[voiceCount];
    uint32_t voiceStrike[voiceCount];
    uint32_t strikeCount, monoStrike;
    bool notePlayed, sustainDown;
    bool voiceSustained[voiceCount];
    HeldNotes held;
};

#define ORVA_SNAPSHOT_FIELDS(X)                                                                       \
    X(outputLevel) X(ampLevelEnv) X(ampLevelVel) X(lfoFrequencyLog2) X(pitchBend) X(antialias)         \
    X(keyOctave) X(pitchWheel) X(lastVoice) X(randomState) X(sampleRate) X(ampEnvelope)                \
    X(filterEnvelope) X(filterConfig) X(lfoConfig) X(oscConfig) X(voiceNote) X(voiceVelocity)          \
    X(noteVoice) X(ampEnvState) X(filterEnvState) X(filterState) X(oscPhase) X(lfoPhase) X(voiceMode)      \
    X(glideTime) X(glideRate) X(unisonDetune) X(unisonVoices) X(voicePitch) X(voiceGain) X(voiceStrike)    \
    X(strikeCount) X(monoStrike) X(notePlayed) X(sustainDown) X(voiceSustained) X(held)

EngineSnapshot* SaveEngine(const Synth& synth) {
    EngineSnapshot* s = new EngineSnapshot;
#define SAVE(name) std::memcpy(&s->name, &synth.name, sizeof s->name);
    ORVA_SNAPSHOT_FIELDS(SAVE)
#undef SAVE
    return s;
}

void RestoreEngine(Synth& synth, const EngineSnapshot* s) {
#define RESTORE(name) std::memcpy(&synth.name, &s->name, sizeof s->name);
    ORVA_SNAPSHOT_FIELDS(RESTORE)
#undef RESTORE
}

void FreeEngineSnapshot(EngineSnapshot* s) { delete s; }
