// Fuzz target: MIDI short messages with the engine behind them. The input is
// a stream of byte triples, each packed into one message word as the MIDI
// service delivers it (a shorter last group arrives with its missing bytes
// 0), time-stamped 10 ms apart. The engine runs direct (no renderer thread):
// every fourth message a short block is rendered so note events reach the
// voices and their envelopes and filters move, and one more at the end
// renders the last events. (Blocks are kept short: rendering is most of
// the time per input under the sanitizers.) The whole stream is played through three patches:
// the start-up patch, a heavy one (sync, sub-oscillators, resonant filter,
// envelopes, LFO on pitch) and one at the ends of the pages' ranges.
// Afterwards no engine value may be NaN or infinite, the performance state
// must be within its documented range, and All Notes Off must leave no
// voice gated on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/debug.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "input/midi_message.h"
#include "tests/support/patches.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t shortBlockFrames = 16;  // one control tick
constexpr uint32_t endBlockFrames = 64;    // four control ticks
constexpr int patchCount = 3;

// The generator's state after start-up filled the noise table, so every
// input starts from the engine exactly as EngineStartup leaves it.
uint32_t startupRandomState;

void Check(bool ok) {
    if (!ok) std::abort();
}

void Finite(float x) { Check(std::isfinite(x)); }

// Times with their rates as the envelope pages set them, the envelope on.
void SetTimes(EnvelopeConfig& env, float attack, float decay, float sustain, float release) {
    SetEnvelopeTimes(env, attack, decay, sustain, release);
    env.enabled = true;
}

void SetFilterMode(int mode) {
    filterConfig.mode = mode;
    std::memcpy(filterConfig.mix, filterModeMix[mode], sizeof filterConfig.mix);
}

void ResetEngine(int patch) {
    InitSynthState();
    InitNoteFrequency();
    oscConfig[0].enabled = true;
    pitchWheel = 0;
    pitchBend = 1.0f;
    randomState = startupRandomState;
    sampleRate = rate;

    if (patch == 1) {
        for (int o = 0; o < 2; o++) {
            oscConfig[o].enabled = true;
            WaveSelect(oscConfig[o], o == 0 ? 2 : 1);
            oscConfig[o].subOscMode = 1 + o;
            oscConfig[o].subOscAmplitude = 0.5f;
            oscConfig[o].frequencyLfo = 0.02f;
        }
        oscConfig[1].baseFrequency = 7.0f / 12.0f;
        oscConfig[1].sync = true;
        filterConfig.enabled = true;
        SetFilterMode(4);
        filterConfig.resonance = 1.0f;
        filterConfig.cutoff = 1.0f;
        filterConfig.cutoffEnv = 3.0f;
        SetTimes(filterEnvelope, 0.01f, 0.5f, 0.3f, 0.4f);
        SetTimes(ampEnvelope, 0.005f, 0.3f, 0.7f, 0.3f);
        lfoConfig.enabled = true;
        lfoFrequencyLog2 = 2.0f;
        lfoConfig.frequency = 4.0f;
    } else if (patch == 2) {
        // Table waves, a pitch five octaves up, gains and resonance at their
        // limits, times of 0.
        static const int waves[2] = {13, 4};  // Poly17/Poly5, Noise
        for (int o = 0; o < 2; o++) {
            oscConfig[o].enabled = true;
            WaveSelect(oscConfig[o], waves[o]);
            oscConfig[o].baseFrequency = 5.0f;
            oscConfig[o].baseAmplitude = 10.0f;
            oscConfig[o].subOscMode = 3;
            oscConfig[o].subOscAmplitude = -10.0f;
            oscConfig[o].widthLfo = 1.0f;
            oscConfig[o].amplitudeLfo = 1.0f;
        }
        oscConfig[1].sync = true;
        filterConfig.enabled = true;
        SetFilterMode(filterModeCount - 1);
        filterConfig.resonance = 4.0f;
        filterConfig.cutoff = 10.0f;
        filterConfig.cutoffLfo = 1.0f;
        filterConfig.cutoffVel = 1.0f;
        SetTimes(filterEnvelope, 0.0f, 0.0f, 1.0f, 0.0f);
        SetTimes(ampEnvelope, 0.0f, 0.0f, 1.0f, 0.0f);
        lfoConfig.enabled = true;
        WaveSelect(lfoConfig, 4);
        lfoFrequencyLog2 = 14.0f;
        lfoConfig.frequency = 16384.0f;
    }
    // Takes the renderer's copy of this patch and applies events at once.
    EngineSetThreaded(false);
}

void RenderBlock(uint32_t frames) {
    static int16_t buffer[2 * endBlockFrames];
    RenderStream(0, buffer, frames * 4, nullptr);
}

void CheckWave(const WaveConfig& c) {
    Finite(c.width);
    Finite(c.frequency);
    Finite(c.amplitude);
    Finite(c.syncPeriod);
    Check(c.syncPeriod > 0.0f);
}

void CheckEngine() {
    Check(pitchWheel >= -8192 && pitchWheel <= 8191);
    Finite(pitchBend);
    // 2^(-8192 / 49152) .. 2^(8191 / 49152): two semitones either way.
    Check(pitchBend >= 0.8908f && pitchBend <= 1.1225f);
    for (int v = 0; v < voiceCount; v++) {
        Check(voiceNote[v] < 128);  // MIDI brings notes 0..127 only
        for (const EnvelopeState* e : {&ampEnvState[v], &filterEnvState[v]}) {
            Finite(e->level);
            Check(e->stage >= Off && e->stage <= Release);
        }
        const FilterState& f = filterState[v];
        Finite(f.feedback);
        Finite(f.gain);
        Finite(f.zeroGain);
        Finite(f.pole);
        for (float y : f.y) Finite(y);
        for (const WavePhase& p : oscPhase[v]) Finite(p.phase);
    }
    Finite(lfoPhase.phase);
    CheckWave(lfoConfig);
    CheckWave(oscConfig[0]);
    CheckWave(oscConfig[1]);
    Check(DroppedEngineEvents() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DebugSetSink(nullptr);
    EngineStartup();
    startupRandomState = randomState;
    EngineSetThreaded(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int patch = 0; patch < patchCount; patch++) {
        ResetEngine(patch);
        uint32_t timeMs = 0;
        size_t index = 0;
        for (size_t at = 0; at < size; at += 3, index++) {
            uint32_t msg = MidiPackMessage(data + at, size - at);
            MidiShortMessage(msg, timeMs);
            timeMs += 10;
            Check(pitchWheel >= -8192 && pitchWheel <= 8191);
            if ((index & 3) == 3) RenderBlock(shortBlockFrames);
        }
        RenderBlock(endBlockFrames);
        CheckEngine();
        // All Notes Off gates every voice off, whatever came before.
        MidiShortMessage(0xB0u | 123u << 8, timeMs);
        for (int v = 0; v < voiceCount; v++) Check(!ampEnvState[v].gate && !filterEnvState[v].gate);
    }
    return 0;
}
