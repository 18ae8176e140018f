// Fuzz target: MIDI short messages with the engine behind them. The input is
// a stream of byte triples, each packed into one message word as the MIDI
// service delivers it (a shorter last group arrives with its missing bytes
// 0), time-stamped 10 ms apart. The engine runs direct (no renderer thread):
// every fourth message a short block is rendered so note events reach the
// voices and their envelopes and filters move, and one more at the end
// renders the last events. (Blocks are kept short: rendering is most of
// the time per input under the sanitizers.) The whole stream is played through three patches:
// the start-up patch, a heavy one (sync, sub-oscillators, resonant filter,
// envelopes, LFO on pitch) and one at the ends of the pages' ranges, set
// through the parameter table.
// The heavy patch plays with the keyboard switches on (sustain pedal, a bend
// range of 24 with RPN 0, the mod wheel on the LFO depths).
// Afterwards no engine value may be NaN or infinite, the performance state
// must be within its documented range, and All Notes Off (with the pedal
// lifted after it) must leave no voice gated on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/debug.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "patch/params.h"
#include "instrument/midi_message.h"
#include "tests/support/patches.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t shortBlockFrames = 16;  // one control tick
constexpr uint32_t endBlockFrames = 64;    // four control ticks
constexpr int patchCount = 3;

void Check(bool ok) {
    if (!ok) std::abort();
}

void Finite(float x) { Check(std::isfinite(x)); }

// Patch 2, through the parameter table: table waves and noise, a pitch five
// octaves up, gains and resonance at their limits, times of 0.
const struct {
    const char* name;
    float value;
} rangeEndsPatch[] = {
    {"osc2.enabled", 1}, {"osc1.wave", 13}, {"osc2.wave", 4}, {"osc2.sync", 1},
    {"osc1.frequency", 5}, {"osc2.frequency", 5}, {"osc1.amplitude", 10}, {"osc2.amplitude", 10},
    {"osc1.sub.mode", 3}, {"osc2.sub.mode", 3}, {"osc1.sub.amplitude", -10}, {"osc2.sub.amplitude", -10},
    {"osc1.width.lfo", 1}, {"osc2.width.lfo", 1}, {"osc1.amplitude.lfo", 1}, {"osc2.amplitude.lfo", 1},
    {"filter.enabled", 1}, {"filter.mode", filterModeCount - 1}, {"filter.resonance", 4},
    {"filter.cutoff", 10}, {"filter.cutoff.lfo", 1}, {"filter.cutoff.vel", 1},
    {"filter.attack", 0}, {"filter.decay", 0}, {"filter.sustain", 1}, {"filter.release", 0},
    {"amp.enabled", 1}, {"amp.attack", 0}, {"amp.decay", 0}, {"amp.sustain", 1}, {"amp.release", 0},
    {"lfo.enabled", 1}, {"lfo.wave", 4}, {"lfo.frequency", 14},
};

void ResetEngine(int patch) {
    EngineStartup(synth);
    synth.sampleRate = rate;
    if (patch == 1) {
        SetHeavyPatch(synth);
        SetOscWave(synth, 1, 1);
        MidiSwitches switches;
        switches.sustainPedal = true;
        switches.bendRange = 24;
        switches.modWheel = true;
        MidiApplySwitches(instrument, switches);
    } else if (patch == 2) {
        for (const auto& p : rangeEndsPatch) ParamSet(*FindParam(p.name), synth, p.value);
    }
    // Takes the renderer's copy of this patch and applies events at once.
    EngineSetThreaded(synth, false);
}

void RenderBlock(uint32_t frames) {
    static int16_t buffer[2 * endBlockFrames];
    RenderStream(0, buffer, frames * 4, &synth);
}

void CheckWave(const WaveConfig& c) {
    Finite(c.width);
    Finite(c.frequency);
    Finite(c.amplitude);
    Finite(c.syncPeriod);
    Check(c.syncPeriod > 0.0f);
}

void CheckEngine() {
    Check(synth.pitchWheel >= -8192 && synth.pitchWheel <= 8191);
    Finite(synth.pitchBend);
    // 2^(-8192 / 49152) .. 2^(8191 / 49152): two semitones either way, or
    // the bend range's (at most 24 semitones: 2^-2 .. 2^2).
    if (synth.bendRangeOn) {
        Check(synth.bendRange >= 1 && synth.bendRange <= 24);
        Check(synth.pitchBend >= 0.2499f && synth.pitchBend <= 4.0001f);
        Check(synth.modWheel >= 0.0f && synth.modWheel <= 1.0f);
    } else {
        Check(synth.pitchBend >= 0.8908f && synth.pitchBend <= 1.1225f);
    }
    for (int v = 0; v < voiceCount; v++) {
        Check(synth.voiceNote[v] < 128);  // MIDI brings notes 0..127 only
        for (const EnvelopeState* e : {&synth.ampEnvState[v], &synth.filterEnvState[v]}) {
            Finite(e->level);
            Check(e->stage >= Off && e->stage <= Release);
        }
        const FilterState& f = synth.filterState[v];
        Finite(f.feedback);
        Finite(f.gain);
        Finite(f.zeroGain);
        Finite(f.pole);
        for (float y : f.y) Finite(y);
        for (const WavePhase& p : synth.oscPhase[v]) Finite(p.phase);
    }
    Finite(synth.lfoPhase.phase);
    CheckWave(synth.lfoConfig);
    CheckWave(synth.oscConfig[0]);
    CheckWave(synth.oscConfig[1]);
    Check(DroppedEngineEvents(synth) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    DebugSetSink(nullptr);
    BuildSharedTables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int patch = 0; patch < patchCount; patch++) {
        ResetEngine(patch);
        uint32_t timeMs = 0;
        size_t index = 0;
        for (size_t at = 0; at < size; at += 3, index++) {
            uint32_t msg = MidiPackMessage(data + at, size - at);
            MidiShortMessage(instrument, msg, timeMs);
            timeMs += 10;
            Check(synth.pitchWheel >= -8192 && synth.pitchWheel <= 8191);
            if ((index & 3) == 3) RenderBlock(shortBlockFrames);
        }
        RenderBlock(endBlockFrames);
        CheckEngine();
        // All Notes Off gates every voice off, whatever came before; under
        // the pedal once it goes up.
        MidiShortMessage(instrument, 0xB0u | 123u << 8, timeMs);
        MidiShortMessage(instrument, 0xB0u | 64u << 8, timeMs);
        for (int v = 0; v < voiceCount; v++) Check(!synth.ampEnvState[v].gate && !synth.filterEnvState[v].gate);
    }
    return 0;
}
