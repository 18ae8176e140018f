// The generic wave generator that serves the LFO and both oscillators of
// every voice: the waveform table, waveform selection, stepping, phase
// advance with cycle counting, LFO modulation, the random generator, and the
// band-limited classic waveforms with their residuals and the sub-oscillator.
//
// Phase units: one cycle for waveforms 0 to 4, one table entry for 5 to 13.
// Runs on the audio thread (voices, LFO) and on the main thread (the LFO
// indicator and the oscilloscope's private copies).
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/simd.h"

struct WaveConfig;
struct WavePhase;

// What a waveform function reads besides its generator: the band-limiting
// switch and the noise generator to draw from (the instance's own, or a
// display's private one).
struct WaveContext {
    bool antialias;
    uint32_t* randomState;
};

// A waveform function: (generator settings, phase, phase increment of this
// step in phase units, context) -> sample.
typedef float (*WaveFunc)(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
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

// The waveform table: a generator that selects row `wave` copies its func,
// period and pitchFactor (WaveSelect).
struct Waveform {
    const char* name;
    WaveFunc func;
    int32_t period;     // cycle-counter modulus; 2147483647 for periodic waves
    float pitchFactor;  // phase-increment factor
};
constexpr int waveCount = 14;
// Declared without its bound so that the definition's own count meets the
// static_assert beside it: a missing row cannot become a null function.
extern const Waveform waveforms[];  // waveCount rows

constexpr float twoPi = 6.2831855f;  // 2 pi rounded to single precision

// Sets `wave` and copies func, period and pitchFactor from the table row.
// Nothing else changes; callers reset the affected phases themselves.
void WaveSelect(WaveConfig& config, int32_t index);

// Defaults of an oscillator: disabled, Sawtooth, unit values, no LFO depth,
// no sub-oscillator.
void OscillatorReset(OscillatorConfig& osc);

// Adds x to the phase, wraps it into [0, syncPeriod) and counts the wraps
// into `cycle`, kept within [0, period) for increments of any size or sign.
void WaveWrap(WavePhase& phase, const WaveConfig& config, float p);
inline void WaveAdvance(WavePhase& phase, const WaveConfig& config, float x) {
    float p = phase.phase + x;
    phase.phase = p;
    if (p >= config.syncPeriod || p < 0.0f) WaveWrap(phase, config, p);
}

// One step: returns func(config, phase, x) x amplitude at the phase before the
// step and advances by x = pitchFactor x frequency x a x b. A disabled
// generator returns 0 and does not move.
inline float WaveStep(WavePhase& phase, const WaveConfig& config, float a, float b, const WaveContext& context) {
    if (!config.enabled) return 0.0f;
    float x = config.pitchFactor * config.frequency * a * b;
    float v = config.func(config, phase, x, context) * config.amplitude;
    WaveAdvance(phase, config, x);
    return v;
}

// width, frequency and amplitude from the base values, depths and lfo.
void WaveModulate(OscillatorConfig& osc, float lfo);

// Marsaglia's xorshift32 (13, 17, 5) as a float in [0, 1), advancing
// `state` (nonzero).
float Random(uint32_t& state);

// The waveform functions 0 to 4 (5 to 13 are in engine/tables.h).
float WaveSine(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePulse(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WaveSawtooth(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WaveTriangle(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WaveNoise(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);

// Sub-oscillator sample of an oscillator: a square or pulse following the
// cycle counter (mode 1: one octave down, 2: two octaves, 3: 25 % pulse two
// octaves down), always band-limited. a x b is the increment the oscillator
// would have at multiplier 1 and pitch factor 1. Call before WaveStep moves
// the phase.
float SubOscillator(const OscillatorConfig& osc, const WavePhase& phase, float a, float b);

// The context of the instance's own renderer: its switch and its generator.
struct Synth;
WaveContext SynthWaveContext(Synth& synth);

namespace {  // internal linkage: engine/simd.h says why

// Band-limited residuals, one text for every lane type (engine/simd.h); each
// is 0 for |t| >= dt, most of the time in every lane: the division is then
// skipped.
// Unit step of height +2 (-1 to +1).
template <typename T> [[gnu::always_inline]] inline T PolyBlep(T t, T dt) {
    LaneMask<T> far = Abs(t) >= dt;
    if (All(far)) return T{};
    T u = t / dt;
    T r = u >= 0.0f ? 2.0f * u - (u * u + 1.0f) : 2.0f * u + (u * u + 1.0f);
    return far ? T{} : r;
}

// Step of height m (positive upwards).
template <typename T> [[gnu::always_inline]] inline T PolyBlepScaled(T t, T dt, T m) {
    LaneMask<T> far = Abs(t) >= dt;
    if (All(far)) return T{};
    T u = t / dt;
    T h = (u * u + 1.0f) / 2.0f;
    T r = u >= 0.0f ? m * (u - h) : m * (u + h);
    return far ? T{} : r;
}

// Change of slope by m (value per phase unit, positive when it increases).
template <typename T> [[gnu::always_inline]] inline T PolyBlamp(T t, T dt, T m) {
    LaneMask<T> far = Abs(t) >= dt;
    if (All(far)) return T{};
    T a = Abs(t) / dt;
    T a2 = a * a;
    T r = dt * (0.375f - a + 0.75f * a2 - 0.125f * (a2 * a2)) * m * 0.5f;
    return far ? T{} : r;
}

}  // namespace
