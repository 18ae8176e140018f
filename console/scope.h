// The oscilloscope in rows 29..48: the waveform that the most recently
// started voice makes with the current patch, simulated on every frame from
// copies of both oscillators (with their sub-oscillators) and, with the
// filter on, through a private ladder filter, over a whole number of
// oscillator-1 cycles spread across the 80 columns. Every frame starts at the
// same phase, so a steady patch gives a still picture. It never reads the
// audio output and never touches the voices' own state. Main thread only.
//
// Only the private filter lives from frame to frame: it is run forward by the
// time since the previous frame (in whole displays, at most
// scopeCatchUpLimit of them), and reset when the observed voice changes or
// starts a new note.
#pragma once

#include <cstdint>

#include "console/displays.h"
#include "console/screen.h"
#include "engine/synth.h"

constexpr int scopeColumns = 80;
constexpr int scopeRows = 20;
constexpr int scopeTop = 29;

// The most whole displays (80 columns each) the private filter runs to catch
// up with the time since the previous frame. Without a limit the work grows
// with the frame interval and with oscillator 1's frequency: after a minute's
// pause (a suspended terminal) one frame at a high note would filter for
// seconds and freeze the screen and the keys, and at the highest note five
// octaves up even an ordinary frame would take 40 ms. Frames 17 ms apart stay
// under the limit up to 7.5 kHz (note 118 without a pitch offset) and are
// then exactly as without it. Beyond it the filter starts 128 displays back,
// where its memory has long decayed: one display is 2 pi x cutoff / note
// frequency time constants, 12 of them at a cutoff six octaves below the
// note. Each step costs about 45 ns of filtering (a chain of dependent
// operations), so the limit keeps a frame under 1 ms.
constexpr int32_t scopeCatchUpLimit = 128;

// Everything a frame's simulation reads, after the LFO's modulation, as
// 32-bit words (floats by their bits, so 0 and -0 differ, and a changed
// value is always a change): both oscillators' records, their advance per
// column and increment per sample, the filter's record, its cutoff
// relative to the note, the column step, the amplifier scale, the catch-up
// steps, the antialias switch and the private filter as the simulation
// starts. The same words give the same trace and leave the filter the same.
constexpr int scopeInputWords = 72;
struct ScopeInputs {
    uint32_t words[scopeInputWords];
    int count;
};

// The oscilloscope's record, kept between frames; all zero or false at start.
struct ScopeState {
    FilterState scopeFilterState;  // the preview's ladder filter
    uint32_t scopeLastTime;        // clock at the previous frame, ms
    int32_t scopeVoice;            // voice observed at the previous frame
    bool scopeVoiceActive;         // whether it was sounding then
    bool started;                  // false until the first frame
    int32_t catchUpSteps;          // filter steps the last frame ran to catch up (or, redrawn, would have)
    // The last simulated frame: what it read, what it drew, where it left
    // the filter. A frame that reads the same draws the same and leaves the
    // filter the same, so it is drawn from here; unless the simulation drew
    // random numbers (a noise waveform), which a redraw would not.
    bool traceKept;
    ScopeInputs traceInputs;
    CharInfo trace[scopeRows][scopeColumns];
    FilterState traceFilterAfter;
};
extern ScopeState scopeState;

// The record to its start values.
void ScopeReset();

// Displays to catch up after `elapsedMs` of an oscillator-1 at `cycleHz`
// (multiplier x note frequency): floor(cycleHz x elapsed x 0.001 - 1) — the
// whole cycles elapsed, less the one on screen — limited to
// 0..scopeCatchUpLimit.
int32_t ScopeCatchUpDisplays(float cycleHz, uint32_t elapsedMs);

// One column of the simulated voice: for each enabled oscillator o the
// sub-oscillator (when its mode is not 0) and the waveform function at
// phases[o] with the per-sample increment b[o], summed with their amplitudes,
// then each phase advanced by the column advance a[o]. Refreshes a synced
// oscillator's syncPeriod. The sum goes through the private filter when
// filter.enabled.
float ScopeVoiceStep(OscillatorConfig configs[2], WavePhase phases[2], const float a[2], const float b[2],
                     const FilterConfig& filter, const WaveContext& context);

// Draws the trace of one column value s into column x of the 20-row block:
// centre between rows 9 and 10, +-1 the full height, a half-block glyph on
// the trace (grey) and the rows between it and the centre filled blue above,
// red below. Values beyond about +-1.026 draw no glyph and fill the whole
// half; a NaN draws nothing.
void ScopeDrawColumn(CharInfo (&block)[scopeRows][scopeColumns], int x, float s);

// One frame at the output rate (Hz) and the millisecond clock value nowMs.
// The waveforms read `context` (the displays' noise generator). Only a
// frame whose inputs changed since the last simulated one is simulated
// (the patch, the voice followed, its envelopes, the LFO's modulation, the
// filter's state or its catch-up); the others draw the kept trace, the
// same cells: a steady patch costs a comparison per frame.
void DrawScope(const DisplayState& state, uint32_t rate, uint32_t nowMs, const WaveContext& context);
