// The engine's state: the patch the pages edit, the performance state, the
// per-voice running state of the 16 voices and the tables made at start-up.
//
// Everything is static and lives for the whole run; nothing is allocated.
// Pitch offsets are in octaves, levels, widths and depths are fractions,
// times are seconds (each stored with its rate 1 / max(time, 0.0001)).
// Which thread may touch what is set out in engine/events.h.
#pragma once

#include <atomic>
#include <cstdint>

struct WaveConfig;
struct WavePhase;

// A waveform function: (generator settings, phase, phase increment of this
// step in phase units) -> sample. Reads the global `antialias` switch.
typedef float (*WaveFunc)(const WaveConfig& config, const WavePhase& phase, float x);

// Settings of one wave generator. The LFO is a bare WaveConfig; each audio
// oscillator is an OscillatorConfig, which begins with one.
struct WaveConfig {
    bool enabled;       // off: outputs 0 and its phase does not advance
    int32_t wave;       // waveform index 0..13 into the waveform table
    float width;        // live pulse width / shape, after LFO modulation
    float frequency;    // live multiplier of the note frequency (LFO: Hz)
    float amplitude;    // live output gain, after LFO modulation
    bool sync;          // hard sync requested (acted on for oscillator 2)
    float syncPeriod;   // phase at which the phase wraps; 1.0 unless synced
    // The waveform table's row `wave`; whoever changes `wave` copies these
    // three with it (WaveSelect).
    WaveFunc func;
    int32_t period;     // cycle-counter modulus; 2147483647 for periodic waves
    float pitchFactor;  // phase-increment factor
};

struct OscillatorConfig : WaveConfig {
    float baseWidth;        // fraction, 0..1
    float baseFrequency;    // octaves, -5..+5 (shown x12 as semitones)
    float baseAmplitude;    // gain, -10..+10
    float widthLfo;         // fraction per LFO unit
    float frequencyLfo;     // octaves per LFO unit
    float amplitudeLfo;     // gain per LFO unit
    int32_t subOscMode;     // 0 none, 1..3 (see SubOscillator)
    float subOscAmplitude;  // gain, -10..+10
};

// The running position of one wave generator instance.
struct WavePhase {
    float phase;    // in cycles (table waves: entries), within [0, syncPeriod)
    int32_t cycle;  // completed cycles modulo the generator's period
};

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

struct FilterConfig {
    bool enabled;
    int32_t mode;       // 0..24 into the filter mode table
    float mix[5];       // always a copy of filterModeMix[mode]
    float resonance;    // 0..4; the feedback gain is 4 x resonance
    float cutoff;       // octaves above the note frequency, -10..+10
    float cutoffLfo;    // octaves per LFO unit
    float cutoffEnv;    // octaves of filter-envelope depth
    float cutoffVel;    // octaves of envelope depth, scaled by velocity / 64
};

struct FilterState {
    float feedback;  // 4 x resonance
    float gain;      // stage input gain
    float zeroGain;  // 0.3 x gain, on the previous stage's previous output
    float pole;      // stage feedback coefficient
    float y[5];      // y[0] input after feedback, y[1]..y[4] stage outputs
};

constexpr int voiceCount = 16;
constexpr int noteCount = 132;  // MIDI reaches 127, the computer keyboard 131

// Patch. Written by the main thread (pages, global keys) under the engine
// lock, read by the renderer through its per-call copy (engine/events.h).
extern float outputLevel;
extern std::atomic<bool> antialias;  // read by the waveform functions on any thread
extern int32_t keyOctave;            // 0..8, owned by the keyboard handling
extern float ampLevelEnv;
extern float ampLevelVel;
extern EnvelopeConfig ampEnvelope;
extern EnvelopeConfig filterEnvelope;
extern FilterConfig filterConfig;
extern WaveConfig lfoConfig;
extern float lfoFrequencyLog2;       // -8..+14; lfoConfig.frequency = 2^this Hz
extern OscillatorConfig oscConfig[2];

// Performance state, written by the MIDI thread under the engine lock.
extern float pitchBend;   // frequency multiplier of every voice
extern int32_t pitchWheel;  // -8192..8191

// Per-voice state, owned by the renderer (written by NoteOn, NoteOff and
// RenderStream on the thread that renders).
extern uint8_t voiceNote[voiceCount];
extern uint8_t voiceVelocity[voiceCount];
extern uint8_t noteVoice[noteCount];  // never cleared: may name a reused voice
extern int32_t lastVoice;
extern EnvelopeState ampEnvState[voiceCount];
extern EnvelopeState filterEnvState[voiceCount];
extern FilterState filterState[voiceCount];
extern WavePhase oscPhase[voiceCount][2];
extern WavePhase lfoPhase;

// Tables and constants computed once at start-up.
extern float noteFrequency[noteCount];
extern float attackOvershoot;  // 1 / (1 - e^-1) - 1
extern float decayUndershoot;  // 1 - 1 / (1 - e^-3)

// The output rate in Hz the renderer assumes (the device's rate; 44100 when
// the device reports none). Set before the stream starts.
extern uint32_t sampleRate;

// Start-up steps 1 and 2: every global to its default, attackOvershoot and
// decayUndershoot computed, the filter mix copied from mode 4, the LFO on
// Sine, both oscillators reset (which leaves both disabled). Resets the
// random generator to its seed, so it may be called again by tests.
void InitSynthState();

// noteFrequency[n] = 440 x 2^((n - 69) x 0.0833333358), in double, rounded.
void InitNoteFrequency();

// The whole start-up of the engine as the live program and the renderer run
// it: InitSynthState, the sequence and noise tables, the note table, then
// oscillator 1 on, pitch wheel 0 and pitch bend 1.0.
void EngineStartup();

inline float SoftClip(float x) {
    if (x < -3.0f) return -1.0f;
    if (x > 3.0f) return 1.0f;
    float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}
