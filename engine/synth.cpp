#include "engine/synth.h"

#include <cmath>
#include <cstring>

#include "engine/filter.h"
#include "engine/tables.h"
#include "engine/wave.h"

float outputLevel;
std::atomic<bool> antialias{true};
int32_t keyOctave;
float ampLevelEnv;
float ampLevelVel;
EnvelopeConfig ampEnvelope;
EnvelopeConfig filterEnvelope;
FilterConfig filterConfig;
WaveConfig lfoConfig;
float lfoFrequencyLog2;
OscillatorConfig oscConfig[2];

float pitchBend;
int32_t pitchWheel;

uint8_t voiceNote[voiceCount];
uint8_t voiceVelocity[voiceCount];
uint8_t noteVoice[noteCount];
int32_t lastVoice;
EnvelopeState ampEnvState[voiceCount];
EnvelopeState filterEnvState[voiceCount];
FilterState filterState[voiceCount];
WavePhase oscPhase[voiceCount][2];
WavePhase lfoPhase;

float noteFrequency[noteCount];
float attackOvershoot;
float decayUndershoot;

uint32_t sampleRate = 44100;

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

void InitSynthState() {
    outputLevel = 0.25f;
    antialias.store(true, std::memory_order_relaxed);
    keyOctave = 4;
    randomState = 0x92d68ca2u;
    ampLevelEnv = 0.0f;
    ampLevelVel = 1.0f;
    ampEnvelope = DefaultEnvelope(1.0f);
    filterEnvelope = DefaultEnvelope(0.0f);

    filterConfig.enabled = false;
    filterConfig.mode = 4;
    std::memcpy(filterConfig.mix, filterModeMix[4], sizeof filterConfig.mix);
    filterConfig.resonance = 0.0f;
    filterConfig.cutoff = 0.0f;
    filterConfig.cutoffLfo = 0.0f;
    filterConfig.cutoffEnv = 0.0f;
    filterConfig.cutoffVel = 0.0f;

    lfoConfig.enabled = false;
    WaveSelect(lfoConfig, 0);
    lfoConfig.width = 0.5f;
    lfoConfig.frequency = 1.0f;
    lfoConfig.amplitude = 1.0f;
    lfoConfig.sync = false;
    lfoConfig.syncPeriod = 1.0f;
    lfoFrequencyLog2 = 0.0f;
    OscillatorReset(oscConfig[0]);
    OscillatorReset(oscConfig[1]);

    pitchBend = 1.0f;
    pitchWheel = 0;

    std::memset(voiceNote, 0, sizeof voiceNote);
    std::memset(voiceVelocity, 0, sizeof voiceVelocity);
    std::memset(noteVoice, 0, sizeof noteVoice);
    lastVoice = 0;
    for (int v = 0; v < voiceCount; v++) {
        ampEnvState[v] = EnvelopeState{false, Off, 0.0f};
        filterEnvState[v] = EnvelopeState{false, Off, 0.0f};
        filterState[v] = FilterState{0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
        oscPhase[v][0] = WavePhase{0.0f, 0};
        oscPhase[v][1] = WavePhase{0.0f, 0};
    }
    lfoPhase = WavePhase{0.0f, 0};

    attackOvershoot = (float)(1.0 / (1.0 - std::exp(-1.0)) - 1.0);
    decayUndershoot = (float)(1.0 - 1.0 / (1.0 - std::exp(-3.0)));
}

// noteFrequency[n] = 440 x 2^((n - 69) x s), s = 1/12 rounded to single
// precision (0.0833333358); product and power in double, rounded once.
void InitNoteFrequency() {
    const double step = (double)0.0833333358f;
    for (int n = 0; n < noteCount; n++)
        noteFrequency[n] = (float)(440.0 * std::pow(2.0, (double)(n - 69) * step));
}

void EngineStartup() {
    InitSynthState();
    BuildPolyTables();
    FillNoiseTable();
    InitNoteFrequency();
    oscConfig[0].enabled = true;
    pitchWheel = 0;
    pitchBend = 1.0f;
}
