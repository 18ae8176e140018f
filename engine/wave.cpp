#include "engine/wave.h"

#include <cmath>
#include <cstring>

#include "engine/synth.h"
#include "engine/tables.h"

// Periods equal the table lengths, so the cycle counter always indexes inside.
// Table steps per cycle: the sequence of period P repeats every P / factor
// cycles (Poly4 every 8, Poly5 every 16, ...); Poly17 and Poly17/Poly5 are
// exactly 2.
const Waveform waveforms[] = {
    {"Sine", WaveSine, 2147483647, 1.0f},
    {"Pulse", WavePulse, 2147483647, 1.0f},
    {"Sawtooth", WaveSawtooth, 2147483647, 1.0f},
    {"Triangle", WaveTriangle, 2147483647, 1.0f},
    {"Noise", WaveNoise, 2147483647, 1.0f},
    {"Noise Hold", WaveNoiseHold, noiseTableLength, 1.0f},
    {"Poly4", WavePoly4, poly4Length, 1.875f},
    {"Poly5", WavePoly5, poly5Length, 1.9375f},
    {"Period-93", WavePeriod93, period93Length, 1.453125f},
    {"Poly9", WavePoly9, poly9Length, 1.99609375f},
    {"Poly17", WavePoly17, poly17Length, 2.0f},
    {"Pulse/Poly5", WavePulsePoly5, pulsePoly5Length, 1.9375f},
    {"Poly4/Poly5", WavePoly4Poly5, poly4Poly5Length, 1.81640625f},
    {"Poly17/Poly5", WavePoly17Poly5, poly17Poly5Length, 2.0f},
};
static_assert(sizeof waveforms / sizeof waveforms[0] == waveCount, "one row per waveform");

void WaveSelect(WaveConfig& config, int32_t index) {
    const Waveform& w = waveforms[index];
    config.wave = index;
    config.func = w.func;
    config.period = w.period;
    config.pitchFactor = w.pitchFactor;
}

void OscillatorReset(OscillatorConfig& osc) {
    osc.enabled = false;
    osc.width = 0.5f;
    osc.frequency = 1.0f;
    osc.amplitude = 1.0f;
    osc.sync = false;
    osc.syncPeriod = 1.0f;
    WaveSelect(osc, 2);
    osc.baseWidth = 0.5f;
    osc.baseFrequency = 0.0f;
    osc.baseAmplitude = 1.0f;
    osc.widthLfo = 0.0f;
    osc.frequencyLfo = 0.0f;
    osc.amplitudeLfo = 0.0f;
    osc.subOscMode = 0;
    osc.subOscAmplitude = 0.0f;
}

// The counter sum is formed in 64 bits: the free-running period 2147483647
// leaves no headroom in 32.
static int32_t WrapCycle(int64_t cycle, int32_t period) {
    int64_t c = cycle % period;
    if (c < 0) c += period;
    return (int32_t)c;
}

void WaveWrap(WavePhase& phase, const WaveConfig& config, float p) {
    float s = config.syncPeriod;
    float n = std::floor(p / s);
    phase.phase = p - n * s;
    // n is bounded by any realistic increment; the clamp only keeps the
    // conversion defined for absurd ones.
    double nd = (double)n;
    if (!(nd > -4.0e18 && nd < 4.0e18)) nd = 0.0;
    phase.cycle = WrapCycle((int64_t)phase.cycle + (int64_t)nd, config.period);
}

void WaveModulate(OscillatorConfig& osc, float lfo) {
    osc.width = osc.widthLfo * lfo + osc.baseWidth;
    float octaves = osc.frequencyLfo * lfo + osc.baseFrequency;
    osc.frequency = (float)std::pow(2.0, (double)octaves);
    osc.amplitude = osc.amplitudeLfo * lfo + osc.baseAmplitude;
}

float Random(uint32_t& state) {
    uint32_t s = state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    state = s;
    uint32_t bits = (s >> 9) | 0x3f800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

float WaveSine(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context) {
    if (x > 0.5f) return 0.0f;
    float p = phase.phase;
    float v = std::sin(twoPi * p);
    if (!context.antialias || !config.sync) return v;
    // At a reset the sine jumps from sin(theta) to 0 and its slope changes
    // from 2 pi cos(theta) to 2 pi.
    float s = config.syncPeriod;
    float w = Smaller(1.5f * x, 1.0f);
    float theta = twoPi * s;
    float jump = std::sin(theta);
    float bend = twoPi * std::cos(theta) - twoPi;
    if (p < w) {
        v = v - PolyBlepScaled(p, w, jump);
        v = v - PolyBlamp(p, w, bend);
    }
    float d = p - s;
    if (d > -w) {
        v = v - PolyBlepScaled(d, w, jump);
        v = v - PolyBlamp(d, w, bend);
    }
    return v;
}

float WavePulse(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context) {
    if (x > 0.5f) return 0.0f;
    float width = config.width;
    if (width <= 0.0f) return -1.0f;
    if (width >= 1.0f) return 1.0f;
    float p = phase.phase;
    float v = Frac(p) < width ? 1.0f : -1.0f;
    if (!context.antialias) return v;
    float w = Smaller(1.5f * x, 0.5f);
    float r = std::floor(p + 0.5f);                  // nearest rising edge
    float e = std::floor(p - width + 0.5f) + width;  // nearest falling edge
    if (!config.sync) return v + PolyBlep(p - r, w) - PolyBlep(p - e, w);

    float s = config.syncPeriod;
    if (width > s) return 1.0f;  // never falls within a synced cycle
    float q = std::ceil(s) - 1.0f;  // start of the last pulse cycle before the reset
    float f = q + width;             // its falling edge
    if (f < s) {
        // Low at the reset: the reset is a rising jump of 2.
        v = v - PolyBlep(p - (f - s), w);
        v = v + PolyBlep(p, w);
    } else {
        v = v + PolyBlep(p - (q - s), w);
    }
    if (0.0f < r && r <= q) v = v + PolyBlep(p - r, w);
    if (0.0f < e && e < s) v = v - PolyBlep(p - e, w);
    if (f < s) v = v + PolyBlep(p - s, w);
    return v;
}

float WaveSawtooth(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context) {
    if (x > 0.5f) return 0.0f;
    float p = phase.phase;
    float v = 1.0f - 2.0f * Frac(p);
    if (!context.antialias) return v;
    float w = Smaller(1.5f * x, 0.5f);
    float r = std::floor(p + 0.5f);
    if (!config.sync) return v + PolyBlep(p - r, w);

    float s = config.syncPeriod;
    v = v + PolyBlep(p - (std::floor(s) - s), w);
    if (0.0f < r && r <= s) v = v + PolyBlep(p - r, w);
    float e = 1.0f - 2.0f * Frac(s);  // value reached when the reset comes
    // Below 2^-15 of jump (frac(S) <= 2^-16) the reset coincides with the
    // whole-phase jump already corrected, or is too small to matter.
    if (e < 0.999969482421875f) {
        float j = 1.0f - e;
        return v + PolyBlepScaled(p, w, j) + PolyBlepScaled(p - s, w, j);
    }
    return v;
}

float WaveTriangle(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context) {
    if (x > 0.5f) return 0.0f;
    float p = phase.phase;
    float v = std::fabs(4.0f * (p - std::floor(p - 0.25f)) - 3.0f) - 1.0f;
    if (!context.antialias) return v;
    float w = Smaller(x, 0.5f);
    float pk = std::floor(p + 0.25f) + 0.25f;  // nearest peak: slope -8
    float tr = std::floor(p - 0.25f) + 0.75f;  // nearest trough: slope +8
    if (!config.sync) return v - PolyBlamp(p - pk, w, 8.0f) + PolyBlamp(p - tr, w, 8.0f);

    float s = config.syncPeriod;
    float f = Frac(s);
    float e = std::fabs(4.0f * (s - std::floor(s - 0.25f)) - 3.0f) - 1.0f;
    // Just before the reset the slope is -4 when 0.25 < f < 0.75, so the reset
    // bends it by +8; otherwise the slope does not change there.
    bool bent = 0.25f < f && f < 0.75f;
    if (p < w) {
        if (bent) v = v + PolyBlamp(p, w, 8.0f);
        v = v - PolyBlepScaled(p, w, e);
    }
    if (0.0f < pk && pk < s) v = v - PolyBlamp(p - pk, w, 8.0f);
    if (0.0f < tr && tr < s) v = v + PolyBlamp(p - tr, w, 8.0f);
    if (bent) v = v + PolyBlamp(p - s, w, 8.0f);
    v = v - PolyBlepScaled(p - s, w, e);
    return v;
}

float WaveNoise(const WaveConfig&, const WavePhase&, float, const WaveContext& context) {
    return 2.0f * Random(*context.randomState) - 1.0f;
}

static inline float SubLevel(int32_t mode, int32_t k) { return (mode & k) != 0 ? -1.0f : 1.0f; }

float SubOscillator(const OscillatorConfig& osc, const WavePhase& phase, float a, float b) {
    int32_t mode = osc.subOscMode;
    float s0 = SubLevel(mode, phase.cycle);
    float w = 1.5f * a * b;
    float p = phase.phase;
    if (p < 0.5f) {
        float prev = SubLevel(mode, phase.cycle - 1);
        if (prev == s0) return s0;
        return s0 + PolyBlepScaled(p, w, s0 - prev);
    }
    float next = SubLevel(mode, phase.cycle + 1);
    if (next == s0) return s0;
    return s0 + PolyBlepScaled(p - 1.0f, w, next - s0);
}

WaveContext SynthWaveContext(Synth& synth) { return WaveContext{synth.antialias, &synth.randomState}; }
