// Value stepping for the page edits: pitch offsets on a grid of 1/1200
// octave (a cent), fractions and gains on 1/256, times on 1 ms. The modifier
// keys of the key event choose the step: Alt finest, then Ctrl, no modifier,
// Shift coarsest; with several held, the first of Alt, Ctrl, Shift decides.
// A value off the grid is pulled onto it before the step. Main thread only.
#pragma once

#include <cstdint>

#include "base/key_codes.h"

// The three grids. None: a value the keys do not step on a grid.
enum class StepGrid : uint8_t { None, Pitch, Fraction, Time };
constexpr int stepGridCount = 4;

// One grid: units per whole value, the single-precision unit 1/U, and the
// step in units for Alt, Ctrl, Shift and no modifier.
struct StepSizes {
    float unitsPerWhole;
    float unit;
    int32_t alt;
    int32_t ctrl;
    int32_t shift;
    int32_t plain;
};
// By StepGrid; None steps by nothing.
extern const StepSizes stepSizes[];  // stepGridCount rows, checked where defined

// One press on `grid`; clamped to lo..hi (Time: also within 0..10 s).
void StepOnGrid(StepGrid grid, float& value, int delta, uint32_t controlKeyState, float lo, float hi);
// One press with these step sizes, as on a grid; clamped to lo..hi.
void StepWithSizes(const StepSizes& sizes, float& value, int delta, uint32_t controlKeyState, float lo, float hi);

// Steps of 1, 10, 1200 (Shift) or 100 cents; the result is clamped to lo..hi.
void StepPitch(float& value, int delta, uint32_t controlKeyState, float lo, float hi);
// Steps of 1, 4, 64 (Shift) or 16 / 256; clamped to lo..hi.
void StepFraction(float& value, int delta, uint32_t controlKeyState, float lo, float hi);
// Steps of 1, 10, 1000 (Shift) or 100 ms; clamped to 0..10 seconds.
void StepTime(float& value, int delta, uint32_t controlKeyState);
