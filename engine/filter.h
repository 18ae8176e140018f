// Four-stage ladder filter with saturated resonance feedback, run at twice
// the sample rate, its output a weighted mix of its five taps (25 modes).
// Coefficients come from FilterSetup at control rate; FilterProcess filters
// one sample. Cutoff in Hz, dt in seconds.
#pragma once

#include "engine/synth.h"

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
