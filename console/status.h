// The small readouts around the pages: the three of row 10 that only their
// keys change (output level, the computer keyboard's octave, the antialias
// switch, each with its hot-key labels), and the live ones redrawn every
// frame from the frame's DisplayState: the key row and voice indicators by
// amplifier envelope stage, the LFO position bar, the oscillator frequency
// in its page title and the audio callback's CPU load. Main thread only.
#pragma once

#include <cstdint>

#include "console/displays.h"
#include "console/screen.h"
#include "engine/synth.h"

// Attributes of the hot-key labels: the lowering key ("-", "[") light grey on
// red, the raising key ("+", "]") light grey on blue.
constexpr uint8_t lowerKeyAttr = 0x47;
constexpr uint8_t raiseKeyAttr = 0x17;

// The colour of a key and a voice indicator by amplifier envelope stage,
// indexed by EnvelopeStage: idle grey on black, attack black on light green,
// decay black on light red, sustain black on light grey, release black on
// dark grey.
constexpr int envStageCount = 5;
extern const uint8_t envStageAttr[envStageCount];

// "-" and "+", then "Output: %5.1f%%" from column 5 of row 10.
void DrawOutputLevel(const Synth& synth);
// "[" and "]", then "Key Octave: %d" from column 25 of row 10.
void DrawKeyOctave(const Synth& synth);
// "F12 Antialias:" from column 41 of row 10, then " ON" in green or "OFF"
// in red at column 56.
void DrawAntialias(const Synth& synth);

// Attributes only: row 8 from column 0, column c showing note
// 12 x keyOctave + c, up to note 131 (80 cells at octaves 0..4, 36 at 8; the
// cells beyond are left alone), and the 16 voice indicators of row 49 from
// column 57. A sounding voice colours itself and its note by its stage; the
// higher voice decides a note two voices hold.
void DrawKeyboard(const EngineView& view, int32_t keyOctave);

// The 18-cell LFO bar at row 16, columns 41..58: red half, green half, and a
// half block at the LFO's present value (-1 at the left edge, 0 at the left
// of cell 9, 17/18 and above at the right of cell 17). The LFO is evaluated
// on a copy of its phase with a zero increment; its state is not touched.
void DrawLfoIndicator(const WaveConfig& lfoConfig, WavePhase lfoPhase, const WaveContext& context);

// The frequency of oscillator osc (0 or 1) in its page's title row, columns
// X + 8..X + 17: the note of the last allocated voice x pitchBend x the
// oscillator's live multiplier, "%8.2f" and "Hz" below 20 kHz, else "%7.2f"
// and "kHz"; figures green, unit grey on the title's background (light green
// and white when the page is current). The caller draws it only while the
// oscillator is enabled.
void DrawFrequency(int osc, const DisplayState& state);

// "%6.2f%%" of `percent` at row 49, column 73, attributes left as they are:
// the cells cpuLoadAt .. cpuLoadAt + cpuLoadCells - 1 of that row.
constexpr Coord cpuLoadAt{73, 49};
constexpr int cpuLoadCells = 7;
void DrawCpuLoad(float percent);
