// Four-stage ladder filter with saturated resonance feedback, run at twice
// the sample rate, its output a weighted mix of its five taps (25 modes).
// Coefficients come from FilterSetup at control rate; FilterProcess filters
// one sample, FilterProcessBlocks many filters side by side. Runs on the
// thread that renders, and in the oscilloscope's private filter on the main
// thread. Cutoff in Hz, dt in seconds, signals in fractions of full scale.
#pragma once

#include <cstdint>

#include "engine/simd.h"
#include "engine/softclip.h"

struct FilterConfig {
    bool enabled;
    int32_t mode;       // 0..24 into the filter mode table
    float mix[5];       // always a copy of filterModes[mode].mix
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

// The mode table: a filter in mode m mixes its taps by row m (SetFilterMode
// copies it into FilterConfig::mix).
struct FilterMode {
    const char* name;
    float mix[5];  // weights of y[0] .. y[4]
};
constexpr int filterModeCount = 25;
extern const FilterMode filterModes[];  // filterModeCount rows, checked where defined

// Writes the four coefficients of state from the cutoff and resonance; leaves
// the taps alone.
void FilterSetup(FilterState& state, float cutoff, float resonance, float dt);

// Filters one sample with the coefficients in state and the weights of
// config.mix, updating the taps (FilterProcessBlocks for one float).
float FilterProcess(FilterState& state, const FilterConfig& config, float x);

namespace {  // internal linkage: engine/simd.h says why

// n blocks of filters, each lane of each block one filter (one voice): the
// fields of FilterState, and this sample's input.
template <typename T, int n> struct FilterBlocks {
    T feedback[n], gain[n], zeroGain[n], pole[n];
    T y[5][n];  // the taps, updated
    T x[n];     // the input, replaced by the output
};

// FilterSetup in two halves around its exponential, one text for every lane
// type (engine/simd.h), so the lane renderers set up all their voices at once
// and call exp lane by lane between the halves: the argument -pi x cutoff x
// dt, then the coefficients from e = exp(argument) rounded to float.
constexpr float filterPi = 3.14159274f;
template <typename T> [[gnu::always_inline]] inline T FilterSetupArgument(T cutoff, float dt) {
    return -filterPi * cutoff * dt;
}
template <typename T>
[[gnu::always_inline]] inline void FilterSetupCoefficients(T e, float resonance, T& feedback, T& gain, T& zeroGain,
                                                           T& pole) {
    feedback = Splat<T>(4.0f * resonance);
    // Written as 1 - (1 - e) on purpose: in single precision it differs from e.
    pole = 1.0f - (1.0f - e);
    gain = (1.0f - e) * 0.769231f;
    zeroGain = gain * 0.3f;
}

// A voice's cutoff in octaves above its frequency on a control tick, from its
// filter envelope and velocity (/ 64) and the LFO.
template <typename T>
[[gnu::always_inline]] inline T FilterCutoffOctaves(const FilterConfig& fc, T fenv, T vel, float lfo) {
    return fenv * (fc.cutoffEnv + fc.cutoffVel * vel) + (fc.cutoff + fc.cutoffLfo * lfo);
}

// The ladder, one text for every lane type (engine/simd.h): one sample
// through every filter of f, mixed by `mix` (FilterConfig::mix). The blocks'
// chains of dependent operations (two saturations with their divisions and
// eight stages) are written side by side so the processor overlaps them.
template <typename T, int n>
[[gnu::always_inline]] inline void FilterProcessBlocks(FilterBlocks<T, n>& f, const float* mix) {
    // Unrolled, so that the taps stay in registers between the passes.
    T half[n];
#pragma GCC unroll 4
    for (int b = 0; b < n; b++) half[b] = 0.5f * f.x[b];
    // Two passes with the input held (2x oversampling); only the second
    // pass's taps form the output.
#pragma GCC unroll 2
    for (int pass = 0; pass < 2; pass++) {
#pragma GCC unroll 4
        for (int b = 0; b < n; b++) {
            T fb = f.feedback[b], g = f.gain[b], zg = f.zeroGain[b], pole = f.pole[b];
            T y0 = f.y[0][b], y1 = f.y[1][b], y2 = f.y[2][b], y3 = f.y[3][b], y4 = f.y[4][b];
            T t = SoftClip(y4);
            T u = f.x[b] - fb * (t - half[b]);
            T s1 = g * u + zg * y0 + pole * y1;
            T s2 = g * s1 + zg * y1 + pole * y2;
            T s3 = g * s2 + zg * y2 + pole * y3;
            T s4 = g * s3 + zg * y3 + pole * y4;
            f.y[0][b] = u, f.y[1][b] = s1, f.y[2][b] = s2, f.y[3][b] = s3, f.y[4][b] = s4;
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < n; b++)
        f.x[b] = mix[0] * f.y[0][b] + mix[1] * f.y[1][b] + mix[2] * f.y[2][b] + mix[3] * f.y[3][b] +
                 mix[4] * f.y[4][b];
}

}  // namespace
