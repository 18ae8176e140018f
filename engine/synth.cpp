#include "engine/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/tables.h"
#include "engine/wave.h"

float noteFrequency[noteCount];

static uint32_t randomAfterNoise;

// Attack 0, decay 1 s, release 0.1 s, with their rates 1 / max(t, 0.0001).
static EnvelopeConfig DefaultEnvelope(float sustain) {
    EnvelopeConfig e;
    e.enabled = false;
    e.attack = 0.0f;
    e.attackRate = 10000.0f;
    e.decay = 1.0f;
    e.decayRate = 1.0f;
    e.sustain = sustain;
    e.release = 0.1f;
    e.releaseRate = 10.0f;
    return e;
}

Synth::Synth() {
    InitSynthState(*this);
    sampleRate = 44100;
}

void InitSynthState(Synth& s) {
    s.outputLevel = 0.25f;
    s.antialias = true;
    s.keyOctave = 4;
    s.randomState = randomSeed;
    s.ampLevelEnv = 0.0f;
    s.ampLevelVel = 1.0f;
    s.ampEnvelope = DefaultEnvelope(1.0f);
    s.filterEnvelope = DefaultEnvelope(0.0f);

    s.filterConfig.enabled = false;
    s.filterConfig.mode = 4;
    std::memcpy(s.filterConfig.mix, filterModes[4].mix, sizeof s.filterConfig.mix);
    s.filterConfig.resonance = 0.0f;
    s.filterConfig.cutoff = 0.0f;
    s.filterConfig.cutoffLfo = 0.0f;
    s.filterConfig.cutoffEnv = 0.0f;
    s.filterConfig.cutoffVel = 0.0f;

    s.lfoConfig.enabled = false;
    WaveSelect(s.lfoConfig, 0);
    s.lfoConfig.width = 0.5f;
    s.lfoConfig.frequency = 1.0f;
    s.lfoConfig.amplitude = 1.0f;
    s.lfoConfig.sync = false;
    s.lfoConfig.syncPeriod = 1.0f;
    s.lfoFrequencyLog2 = 0.0f;
    OscillatorReset(s.oscConfig[0]);
    OscillatorReset(s.oscConfig[1]);
    for (bool& on : s.fxEnabled) on = false;
    s.fxMasterEnabled = false;
    InitFxSettings(s.fxSettings);
    s.dcBlock = false;

    s.pitchBend = 1.0f;
    s.pitchWheel = 0;
    s.sustainPedalOn = false;
    s.bendRangeOn = false;
    s.modWheelOn = false;
    s.bendRange = 2;
    s.modWheel = 0.0f;
    std::memset(s.rpnSelected, 127, sizeof s.rpnSelected);

    std::memset(s.voiceNote, 0, sizeof s.voiceNote);
    std::memset(s.voiceVelocity, 0, sizeof s.voiceVelocity);
    std::memset(s.noteVoice, 0, sizeof s.noteVoice);
    s.lastVoice = 0;
    for (int v = 0; v < voiceCount; v++) {
        s.ampEnvState[v] = EnvelopeState{false, Off, 0.0f};
        s.filterEnvState[v] = EnvelopeState{false, Off, 0.0f};
        s.filterState[v] = FilterState{0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
        s.oscPhase[v][0] = WavePhase{0.0f, 0};
        s.oscPhase[v][1] = WavePhase{0.0f, 0};
        s.cutoffCache[v] = CutoffCache{};
    }
    s.lfoPhase = WavePhase{0.0f, 0};
    s.sustainDown = false;
    for (bool& held : s.voiceSustained) held = false;
    s.soundOffFrames = 0;
    s.soundOffLength = 0;
    s.soundOffVoices = 0;
    s.renderedSilence = false;
    std::memset(&s.lanes, 0, sizeof s.lanes);
    std::memset(&s.voiceLanes, 0, sizeof s.voiceLanes);
    // Its pole is set for the rate at the first render that needs it.
    s.dcBlocker = DcBlocker{1.0f, 0, 0.0f, 0.0f};

    s.voiceMode = VoiceMode::Poly;
    SetGlideTime(s, 0.0f);
    s.unisonVoices = 1;
    s.unisonDetune = 0.0f;
    for (int v = 0; v < voiceCount; v++) {
        s.voicePitch[v] = VoicePitch{0.0f, 0.0f, 0.0f, 0, 0.0f, -1, 0.0f, 0.0f};
        s.voiceGain[v] = 1.0f;
        s.voiceStrike[v] = 0;
    }
    s.strikeCount = 0;
    s.notePlayed = false;
    s.held.count = 0;
    std::memset(s.held.note, 0, sizeof s.held.note);
    std::memset(s.held.velocity, 0, sizeof s.held.velocity);
    s.monoStrike = 0;
}

// noteFrequency[n] = 440 x 2^((n - 69) x s), s = 1/12 rounded to single
// precision (0.0833333358); product and power in double, rounded once.
void InitNoteFrequency() {
    const double step = (double)0.0833333358f;
    for (int n = 0; n < noteCount; n++)
        noteFrequency[n] = (float)(440.0 * std::pow(2.0, (double)(n - 69) * step));
}

void BuildSharedTables() {
    static std::once_flag built;
    std::call_once(built, [] {
        BuildPolyTables();
        uint32_t state = randomSeed;
        FillNoiseTable(state);
        randomAfterNoise = state;
        InitNoteFrequency();
        attackOvershoot = (float)(1.0 / (1.0 - std::exp(-1.0)) - 1.0);
        decayUndershoot = (float)(1.0 - 1.0 / (1.0 - std::exp(-3.0)));
    });
}

uint32_t RandomStateAfterNoiseTable() {
    BuildSharedTables();
    return randomAfterNoise;
}

void EngineStartup(Synth& s) {
    InitSynthState(s);
    BuildSharedTables();
    s.randomState = randomAfterNoise;
    s.oscConfig[0].enabled = true;
    s.pitchWheel = 0;
    s.pitchBend = 1.0f;
}

void SetOscWave(Synth& s, int osc, int32_t wave) {
    // Every voice restarts this oscillator at the start of the new wave; the
    // reset travels with the selection so the renderer sees both.
    EngineEditLock lock(s);
    WaveSelect(s.oscConfig[osc], wave);
    PostOscPhaseReset(s, osc);
}

void SetOscSync(Synth& s, int osc, bool on) {
    // Unsynced the phase wraps at 1 again at once; synced, the renderer
    // overwrites the period on its next control tick.
    s.oscConfig[osc].syncPeriod = 1.0f;
    s.oscConfig[osc].sync = on;
}

void SetLfoWave(Synth& s, int32_t wave) {
    EngineEditLock lock(s);
    WaveSelect(s.lfoConfig, wave);
    PostLfoPhaseReset(s);
}

void SetLfoFrequencyLog2(Synth& s, float exponent) {
    s.lfoFrequencyLog2 = exponent;
    s.lfoConfig.frequency = (float)std::pow(2.0, (double)exponent);
}

void SetFilterEnabled(Synth& s, bool on) {
    s.filterConfig.enabled = on;
    s.filterEnvelope.enabled = on;
}

void SetFilterMode(Synth& s, int32_t mode) {
    s.filterConfig.mode = mode;
    std::memcpy(s.filterConfig.mix, filterModes[mode].mix, sizeof s.filterConfig.mix);
}

// The floor 0.0001 s (9.99999975e-05 in single precision) keeps a time of 0
// at 10000 per second.
float EnvelopeRate(float seconds) { return (float)(1.0 / (double)std::max(seconds, 9.99999975e-05f)); }

void SetGlideTime(Synth& s, float seconds) {
    s.glideTime = seconds;
    s.glideRate = seconds > 0.0f ? (float)(12.0 / (double)seconds) : 0.0f;
}

void SetEnvelopeAttack(EnvelopeConfig& e, float seconds) {
    e.attack = seconds;
    e.attackRate = EnvelopeRate(seconds);
}

void SetEnvelopeDecay(EnvelopeConfig& e, float seconds) {
    e.decay = seconds;
    e.decayRate = EnvelopeRate(seconds);
}

void SetEnvelopeRelease(EnvelopeConfig& e, float seconds) {
    e.release = seconds;
    e.releaseRate = EnvelopeRate(seconds);
}
