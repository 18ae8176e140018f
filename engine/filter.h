// Four-stage ladder filter with saturated resonance feedback, run at twice
// the sample rate, its output a weighted mix of its five taps (25 modes).
// Coefficients come from FilterSetup at control rate; FilterProcess filters
// one sample. Runs on the thread that renders, and in the oscilloscope's
// private filter on the main thread. Cutoff in Hz, dt in seconds, signals in
// fractions of full scale.
#pragma once

#include <cstdint>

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
// config.mix, updating the taps.
float FilterProcess(FilterState& state, const FilterConfig& config, float x);
