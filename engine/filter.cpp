#include "engine/filter.h"

#include <cmath>

// Weights of y[0] (input after feedback) and the four stage outputs.
const FilterMode filterModes[] = {
    {"Peak", {1, 0, 0, 0, 0}},
    {"Low-Pass 1", {0, 1, 0, 0, 0}},
    {"Low-Pass 2", {0, 0, 1, 0, 0}},
    {"Low-Pass 3", {0, 0, 0, 1, 0}},
    {"Low-Pass 4", {0, 0, 0, 0, 1}},
    {"High-Pass 1", {1, -1, 0, 0, 0}},
    {"High-Pass 2", {1, -2, 1, 0, 0}},
    {"High-Pass 3", {1, -3, 3, -1, 0}},
    {"High-Pass 4", {1, -4, 6, -4, 1}},
    {"Band-Pass 1", {0, 2, -2, 0, 0}},
    {"Band 1 + Low 1", {0, 0, 2, -2, 0}},
    {"Band 1 + Low 2", {0, 0, 0, 2, -2}},
    {"Band 1 + High 1", {0, 2, -4, 2, 0}},
    {"Band 1 + High 2", {0, 2, -6, 6, -2}},
    {"Band-Pass 2", {0, 0, 4, -8, 4}},
    {"Notch 1", {1, -2, 2, 0, 0}},
    {"Notch 1 + Low 1", {0, 1, -2, 2, 0}},
    {"Notch 1 + Low 2", {0, 0, 1, -2, 2}},
    {"Notch 1 + High 1", {1, -3, 4, -2, 0}},
    {"Notch 1 + High 2", {1, -4, 7, -6, 2}},
    {"Notch 2", {1, -4, 8, -8, 4}},
    {"Phase Shift 1", {1, -2, 0, 0, 0}},
    {"Phase Shift 2", {1, -4, 4, 0, 0}},
    {"Phase Shift 3", {1, -6, 12, -8, 0}},
    {"Phase Shift 4", {1, -8, 24, -32, 16}},
};
static_assert(sizeof filterModes / sizeof filterModes[0] == filterModeCount, "one row per filter mode");

// e = exp(-2 pi cutoff / (2 rate)): the cutoff at the doubled internal rate.
// Each stage is y = gain (input + 0.3 previous input) + pole y, unity gain at
// DC to the rounding of 0.769231 (1 / 1.3).
void FilterSetup(FilterState& state, float cutoff, float resonance, float dt) {
    float arg = FilterSetupArgument(cutoff, dt);
    float e = (float)std::exp((double)arg);
    FilterSetupCoefficients(e, resonance, state.feedback, state.gain, state.zeroGain, state.pole);
}

float FilterProcess(FilterState& state, const FilterConfig& config, float x) {
    FilterBlocks<float, 1> f{{state.feedback}, {state.gain}, {state.zeroGain}, {state.pole},
                             {{state.y[0]}, {state.y[1]}, {state.y[2]}, {state.y[3]}, {state.y[4]}}, {x}};
    FilterProcessBlocks(f, config.mix);
    for (int k = 0; k < 5; k++) state.y[k] = f.y[k][0];
    return f.x[0];
}
