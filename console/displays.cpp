#include "console/displays.h"

#include <time.h>

#include "console/scope.h"
#include "console/spectrum.h"
#include "console/status.h"
#include "engine/wave.h"

void GatherDisplayState(Synth& s, DisplayState& state) {
    EngineEditLock lock(s);
    EngineGetView(s, state.view);  // takes the same lock again, re-entrantly
    state.oscConfig[0] = s.oscConfig[0];
    state.oscConfig[1] = s.oscConfig[1];
    state.lfoConfig = s.lfoConfig;
    state.filterConfig = s.filterConfig;
    state.ampEnvelope = s.ampEnvelope;
    state.pitchBend = s.pitchBend;
    state.keyOctave = s.keyOctave;
    state.antialias = s.antialias;
}

// Any nonzero seed will do: the displays' noise only has to look like noise.
constexpr uint32_t displayRandomSeed = 0x2f6b3a91u;

// The displays' own noise generator, when they have one.
static bool displayRandomPrivate;
static uint32_t displayRandomState;

void DisplaysInit(bool privateRandom) {
    ScopeReset();
    displayRandomPrivate = privateRandom;
    displayRandomState = displayRandomSeed;
}

void DrawLiveDisplays(Synth& synth, const OutputFeed& feed, float baseFrequency, uint32_t nowMs) {
    DisplayState state;
    GatherDisplayState(synth, state);
    WaveContext context{state.antialias, displayRandomPrivate ? &displayRandomState : &synth.randomState};
    uint32_t rate = synth.sampleRate;
    DrawSpectrum(feed.latest, rate, baseFrequency);
    DrawKeyboard(state.view, state.keyOctave);
    DrawScope(state, rate, nowMs, context);
    if (state.oscConfig[0].enabled) DrawFrequency(0, state);
    if (state.oscConfig[1].enabled) DrawFrequency(1, state);
    DrawLfoIndicator(state.lfoConfig, state.view.lfoPhase, context);
    DrawCpuLoad(feed.cpuLoad);
}

void DrawLiveDisplays(Synth& synth, const OutputFeed& feed) {
    int octave = synth.keyOctave >= 0 && synth.keyOctave <= 8 ? synth.keyOctave : 4;
    DrawLiveDisplays(synth, feed, noteFrequency[12 * octave], MillisecondClock());
}

uint32_t MillisecondClock() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
}
