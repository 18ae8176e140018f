#include "engine/voice.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/envelope.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/fpenv.h"
#include "engine/wave.h"

int NoteOn(int note, int velocity) {
    int chosen = -1;
    int quietest = -1;
    float lowest = FLT_MAX;
    for (int v = 0; v < voiceCount; v++) {
        if (voiceNote[v] == note || ampEnvState[v].stage == Off) {
            chosen = v;
            break;
        }
        if (ampEnvState[v].level < lowest) {
            lowest = ampEnvState[v].level;
            quietest = v;
        }
    }
    if (chosen < 0) chosen = quietest;
    if (chosen < 0) return -1;  // only with levels that are not finite
    int v = chosen;
    voiceNote[v] = (uint8_t)note;
    noteVoice[note] = (uint8_t)v;
    lastVoice = v;
    voiceVelocity[v] = (uint8_t)velocity;
    filterState[v] = FilterState{0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    EnvelopeGate(ampEnvState[v], ampEnvelope, true);
    EnvelopeGate(filterEnvState[v], filterEnvelope, true);
    return v;
}

int NoteOff(int voice) {
    EnvelopeGate(ampEnvState[voice], ampEnvelope, false);
    EnvelopeGate(filterEnvState[voice], filterEnvelope, false);
    return voice;
}

int ReleaseNote(int note) {
    if (note < 0 || note >= noteCount) return -1;
    int v = noteVoice[note];
    if (voiceNote[v] != note) return -1;
    return NoteOff(v);
}

void ReleaseAllVoices() {
    for (int v = 0; v < voiceCount; v++) NoteOff(v);
}

// The renderer's copy of the patch; see engine/events.h.
static RenderPatch patch;
static bool patchReady = false;

static inline int16_t ToSample(float out) {
    float s = out * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return (int16_t)s;  // truncation toward zero
}

// One voice's frame after its amplifier envelope: sub-oscillator 1,
// oscillator 1, sub-oscillator 2, oscillator 2, then the filter (with its
// envelope and coefficients on a tick).
static inline float VoiceFrame(RenderPatch& rp, int v, float f, float vel, float lfo, bool tick,
                               float dt, float controlStep) {
    float x = 0.0f;
    for (int o = 0; o < 2; o++) {
        const OscillatorConfig& osc = rp.oscConfig[o];
        if (osc.enabled && osc.subOscMode != 0 && osc.subOscAmplitude != 0.0f)
            x += SubOscillator(osc, oscPhase[v][o], f, dt) * osc.subOscAmplitude;
        x += WaveStep(oscPhase[v][o], osc, f, dt);
    }
    if (rp.filterConfig.enabled) {
        if (tick) {
            float fenv = EnvelopeStep(filterEnvState[v], rp.filterEnvelope, controlStep);
            const FilterConfig& fc = rp.filterConfig;
            float octaves = fenv * (fc.cutoffEnv + fc.cutoffVel * vel) + (fc.cutoff + fc.cutoffLfo * lfo);
            float cutoff = (float)((double)f * std::pow(2.0, (double)octaves));
            FilterSetup(filterState[v], cutoff, fc.resonance, dt);
        }
        x = FilterProcess(filterState[v], rp.filterConfig, x);
    }
    return x;
}

uint32_t RenderStream(uint32_t, void* buffer, uint32_t length, void*) {
    if (!patchReady) {
        CopyRenderPatch(patch);
        patchReady = true;
    }
    EngineBeginRender(patch);
    RenderPatch& rp = patch;

    int activeVoices[voiceCount];
    int active = 0;
    for (int v = 0; v < voiceCount; v++)
        if (ampEnvState[v].stage != Off) activeVoices[active++] = v;

    uint32_t frames = length / 4;
    float rate = (float)sampleRate;
    if (active == 0) {
        // The LFO advances by the whole buffer in one step.
        std::memset(buffer, 0, length);
        float lfo = WaveStep(lfoPhase, rp.lfoConfig, 1.0f, (float)frames / rate);
        WaveModulate(rp.oscConfig[0], lfo);
        WaveModulate(rp.oscConfig[1], lfo);
        EngineEndRender(rp);
        return length;
    }

    uint64_t fpSaved = FlushDenormalsBegin();
    float dt = 1.0f / rate;
    float controlStep = 16.0f * dt;
    float lfo = 0.0f;
    int16_t* out = (int16_t*)buffer;
    for (uint32_t i = 0; i < frames; i++) {
        bool tick = (i & 15u) == 0;
        if (tick) {
            lfo = WaveStep(lfoPhase, rp.lfoConfig, 1.0f, controlStep);
            WaveModulate(rp.oscConfig[0], lfo);
            WaveModulate(rp.oscConfig[1], lfo);
            if (rp.oscConfig[1].sync)
                rp.oscConfig[1].syncPeriod = rp.oscConfig[1].frequency / rp.oscConfig[0].frequency;
        }
        float sum = 0.0f;
        for (int n = 0; n < active;) {
            int v = activeVoices[n];
            float env = EnvelopeStep(ampEnvState[v], rp.ampEnvelope, dt);
            if (ampEnvState[v].stage == Off) {
                activeVoices[n] = activeVoices[--active];
                continue;
            }
            float f = noteFrequency[voiceNote[v]] * rp.pitchBend;
            float vel = (float)voiceVelocity[v] * 0.015625f;
            float x = VoiceFrame(rp, v, f, vel, lfo, tick, dt, controlStep);
            sum += x * env * (rp.ampLevelEnv + rp.ampLevelVel * vel);
            n++;
        }
        int16_t sample = ToSample(SoftClip(sum * rp.outputLevel));
        out[2 * i] = sample;
        out[2 * i + 1] = sample;
    }
    FlushDenormalsEnd(fpSaved);
    EngineEndRender(rp);
    return length;
}
