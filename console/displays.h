// The live displays as one frame: what they read of the engine, gathered
// once per frame, and the frame itself in its fixed order (spectrum, key row
// and voice indicators, oscilloscope, frequency readouts, LFO bar, CPU load).
//
// Main thread only. The renderer's per-voice state is read only through
// EngineGetView, and the patch (whose live oscillator fields the renderer
// writes back under the engine lock) only under that lock, so a frame never
// reads a half-written value; a frame may still mix two render blocks.
#pragma once

#include <cstdint>

#include "engine/events.h"
#include "engine/synth.h"

// Everything the displays of one frame read of the engine.
struct DisplayState {
    EngineView view;                // the renderer's latest per-voice state
    OscillatorConfig oscConfig[2];  // with the live width, frequency, amplitude
    WaveConfig lfoConfig;
    FilterConfig filterConfig;
    EnvelopeConfig ampEnvelope;
    float pitchBend;
    int32_t keyOctave;
    bool antialias;
};

// What the displays are handed of the output each frame.
struct OutputFeed {
    const float* latest;  // the latest spectrumSamples of the output, oldest first; null before any
    float cpuLoad;        // the audio callback's share of its period, percent
};

// Copies the view and the patch into `state`, under the engine lock.
void GatherDisplayState(Synth& synth, DisplayState& state);

// Start values of the displays' own records (the oscilloscope's). With
// privateRandom the displays draw their noise (the scope's noise
// oscillators, a noise LFO on the bar) from a generator of their own, so
// the renderer's generator is never advanced by drawing: the live program
// passes true. The offline renderer renders on this very thread and draws
// from the instance's generator, as the one generator of a live run would,
// so it passes false (it draws only after its last block).
void DisplaysInit(bool privateRandom);

// One frame of the live displays onto `screen`, in the order of the main
// loop: DrawSpectrum of the feed at baseFrequency (noteFrequency[12 x
// keyOctave]), DrawKeyboard, DrawScope with the clock value nowMs,
// DrawFrequency for each enabled oscillator, DrawLfoIndicator, DrawCpuLoad
// of the feed. The rate is the instance's sampleRate.
void DrawLiveDisplays(Synth& synth, const OutputFeed& feed, float baseFrequency, uint32_t nowMs);
// The live loop's frame: the above with the key octave's base frequency and
// MillisecondClock().
void DrawLiveDisplays(Synth& synth, const OutputFeed& feed);

// The oscilloscope's clock: CLOCK_MONOTONIC in milliseconds as a wrapping
// 32-bit count.
uint32_t MillisecondClock();
