// The small readouts around the pages. So far the three of row 10 that only
// their keys change: the output level, the computer keyboard's octave and
// the antialias switch, each with the hot-key labels beside it. Main thread
// only.
#pragma once

#include <cstdint>

// Attributes of the hot-key labels: the lowering key ("-", "[") light grey on
// red, the raising key ("+", "]") light grey on blue.
constexpr uint8_t lowerKeyAttr = 0x47;
constexpr uint8_t raiseKeyAttr = 0x17;

// "-" and "+", then "Output: %5.1f%%" from column 5 of row 10.
void DrawOutputLevel();
// "[" and "]", then "Key Octave: %d" from column 25 of row 10.
void DrawKeyOctave();
// "F12 Antialias:" from column 41 of row 10, then " ON" in green or "OFF"
// in red at column 56.
void DrawAntialias();
