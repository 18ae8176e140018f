// The oscillator pages OSC1 and OSC2: the page index is the oscillator
// index. Rows: title and switch, waveform, width, pitch offset (shown in
// semitones), amplitude, the three LFO depths, sub-oscillator mode and gain,
// and on OSC2 only hard sync. Percentages are the stored fraction x 100,
// semitones the stored octaves x 12. Main thread only.
#pragma once

#include <cstdint>

#include "console/pages.h"

constexpr int subOscModeCount = 4;
// Labels of the sub-oscillator modes, right-aligned in 10 cells: "None", then
// pictures in half blocks of one square cycle, a slower square, a narrow
// pulse.
extern const char* const subOscNames[subOscModeCount];

void EditOscPage(int page, int row, int delta, uint32_t controlKeyState);
void DrawOscPage(int page, int row, Coord position, RowState state);
