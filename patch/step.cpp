/*
 * Moves a value by one key press on a grid of even units. The public functions differ in the step
 * sizes and limits they choose, and all hand over to Step, which picks the step by modifier, snaps
 * to the grid, moves and clamps.
 */
#include "patch/step.h"

#include <cmath>

const StepSizes stepSizes[] = {
    {1.0f, 1.0f, 0, 0, 0, 0},
    {1200.0f, 0.000833333354f, 1, 10, 1200, 100},
    {256.0f, 0.00390625f, 1, 4, 64, 16},
    {1000.0f, 0.00100000005f, 1, 10, 1000, 100},
};
static_assert(sizeof stepSizes / sizeof stepSizes[0] == stepGridCount, "one row per grid");
static const StepSizes& pitchGrid = stepSizes[(int)StepGrid::Pitch];
static const StepSizes& fractionGrid = stepSizes[(int)StepGrid::Fraction];
static const StepSizes& timeGrid = stepSizes[(int)StepGrid::Time];

static void Step(float& value, int delta, uint32_t keys, const StepSizes& grid, float lo,
                 float hi) {
    // With several modifiers held, Alt wins over Ctrl and Ctrl over Shift.
    int32_t step = (keys & altKeysMask)    ? grid.alt
                   : (keys & ctrlKeysMask) ? grid.ctrl
                   : (keys & shiftKeyMask) ? grid.shift
                                           : grid.plain;
    // The product rounded to single precision first, then to the nearest
    // grid point with halves away from zero.
    float scaled = value * grid.unitsPerWhole;
    // A value between grid points is snapped first, then moved: at 256 units per whole, 0.3 scales
    // to 76.8, snaps to 77, and one unit up gives 78 / 256, about 0.3047.
    long n = std::lround(scaled) + (long)delta * step;
    double result = (double)n * (double)grid.unit;
    if (result < lo) {
        result = lo;
    } else if (result > hi) {
        result = hi;
    }
    value = (float)result;
}

void StepPitch(float& value, int delta, uint32_t controlKeyState, float lo, float hi) {
    Step(value, delta, controlKeyState, pitchGrid, lo, hi);
}

void StepFraction(float& value, int delta, uint32_t controlKeyState, float lo, float hi) {
    Step(value, delta, controlKeyState, fractionGrid, lo, hi);
}

void StepTime(float& value, int delta, uint32_t controlKeyState) {
    Step(value, delta, controlKeyState, timeGrid, 0.0f, 10.0f);
}

void StepOnGrid(StepGrid grid, float& value, int delta, uint32_t controlKeyState, float lo, float hi) {
    switch (grid) {
    case StepGrid::Pitch: Step(value, delta, controlKeyState, pitchGrid, lo, hi); break;
    case StepGrid::Fraction: Step(value, delta, controlKeyState, fractionGrid, lo, hi); break;
    // The caller's range can narrow the 0 to 10 that StepTime uses but not widen it.
    case StepGrid::Time: Step(value, delta, controlKeyState, timeGrid, lo < 0.0f ? 0.0f : lo, hi > 10.0f ? 10.0f : hi); break;
    // No grid, no step: the value stays as it was, not even clamped.
    case StepGrid::None: break;
    }
}

void StepWithSizes(const StepSizes& sizes, float& value, int delta, uint32_t controlKeyState, float lo, float hi) {
    Step(value, delta, controlKeyState, sizes, lo, hi);
}
