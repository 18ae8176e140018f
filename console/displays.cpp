#include "console/displays.h"

#include <time.h>

#include "audio/device.h"
#include "console/scope.h"
#include "console/spectrum.h"
#include "console/status.h"
#include "engine/wave.h"

void GatherDisplayState(DisplayState& state) {
    EngineEditLock lock;
    EngineGetView(state.view);  // takes the same lock again, re-entrantly
    state.oscConfig[0] = oscConfig[0];
    state.oscConfig[1] = oscConfig[1];
    state.lfoConfig = lfoConfig;
    state.filterConfig = filterConfig;
    state.ampEnvelope = ampEnvelope;
    state.pitchBend = pitchBend;
    state.keyOctave = keyOctave;
}

// Any nonzero seed will do: the displays' noise only has to look like noise.
constexpr uint32_t displayRandomSeed = 0x2f6b3a91u;

void DisplaysInit(bool privateRandom) {
    ScopeReset();
    if (privateRandom) RandomUsePrivateState(displayRandomSeed);
}

void DrawLiveDisplays(const DeviceInfo& info, float baseFrequency, uint32_t nowMs) {
    DisplayState state;
    GatherDisplayState(state);
    DrawSpectrum(info.freq, baseFrequency);
    DrawKeyboard(state.view, state.keyOctave);
    DrawScope(state, info.freq, nowMs);
    if (state.oscConfig[0].enabled) DrawFrequency(0, state);
    if (state.oscConfig[1].enabled) DrawFrequency(1, state);
    DrawLfoIndicator(state.lfoConfig, state.view.lfoPhase);
    DrawCpuLoad(AudioCpuLoad());
}

void DrawLiveDisplays() {
    int octave = keyOctave >= 0 && keyOctave <= 8 ? keyOctave : 4;
    DrawLiveDisplays(deviceInfo, noteFrequency[12 * octave], MillisecondClock());
}

uint32_t MillisecondClock() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
}
