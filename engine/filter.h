// Four-stage ladder filter with saturated resonance feedback, run at twice
// the sample rate, its output a weighted mix of its five taps (25 modes).
// Coefficients come from FilterSetup at control rate; FilterProcess filters
// one sample. Cutoff in Hz, dt in seconds.
#pragma once

#include "engine/synth.h"

constexpr int filterModeCount = 25;
extern const char* const filterModeNames[filterModeCount];
extern const float filterModeMix[filterModeCount][5];

// Writes the four coefficients of state from the cutoff and resonance; leaves
// the taps alone.
void FilterSetup(FilterState& state, float cutoff, float resonance, float dt);

// Filters one sample with the coefficients in state and the weights of
// config.mix, updating the taps.
float FilterProcess(FilterState& state, const FilterConfig& config, float x);
