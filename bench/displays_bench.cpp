// One frame of the live displays at 48000 Hz with the heavy patch (two
// oscillators with sub-oscillators, hard sync, Low-Pass 4 with resonance,
// filter envelope), frames 17 ms apart (the 16 ms sleep plus drawing). At the
// highest note (131) the oscilloscope's catch-up runs at its limit, its
// worst case; note 60 is an ordinary frame. Each case reports the time per
// frame; catch_up_steps is the oscilloscope's filter steps per frame before
// its 80 columns. The parts: the spectrum (the FFT of the output ring and
// the bar graph) and the oscilloscope alone. Every frame here is simulated
// afresh, as one whose inputs moved (a live LFO moves them every frame):
// the oscilloscope's kept trace is dropped before each (idle_bench.cpp has
// the frame with nothing changing).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "console/displays.h"
#include "console/scope.h"
#include "console/spectrum.h"
#include "console/screen.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

constexpr uint32_t frameMs = 17;

// The latest output the displays are handed, as the device keeps it.
float latest[spectrumSamples];

// The engine sounding `note` with the heavy patch, the spectrum ring full of
// its output, the displays at their start values.
void SetUpNote(int note) {
    SetUpInstrument(48000);
    SetHeavyPatch();
    PostNoteOn(synth, note, 100);
    static int16_t block[480 * 2];
    int written = 0;
    for (int i = 0; i < 20; i++) {
        InstrumentRender(instrument, block, 480);
        for (int k = 0; k < 480; k++) latest[(written + k) % spectrumSamples] = block[2 * k] / 32768.0f;
        written += 480;
    }
    DisplaysInit(true);
}

void BM_LiveDisplaysFrame(benchmark::State& state) {
    SetUpNote((int)state.range(0));
    float base = noteFrequency[12 * synth.keyOctave];
    uint32_t now = 1000;
    OutputFeed feed{latest, 0.0f};
    DrawLiveDisplays(synth, feed, base, now);
    for (auto _ : state) {
        now += frameMs;
        scopeState.traceKept = false;
        DrawLiveDisplays(synth, feed, base, now);
        benchmark::DoNotOptimize(screen);
    }
    state.counters["catch_up_steps"] = scopeState.catchUpSteps;
}
BENCHMARK(BM_LiveDisplaysFrame)->Arg(131)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_Spectrum(benchmark::State& state) {
    SetUpNote(131);
    for (auto _ : state) {
        DrawSpectrum(latest, 48000, noteFrequency[48]);
        benchmark::DoNotOptimize(screen);
    }
}
BENCHMARK(BM_Spectrum)->Unit(benchmark::kMicrosecond);

void BM_Scope(benchmark::State& state) {
    SetUpNote(131);
    DisplayState live;
    GatherDisplayState(synth, live);
    uint32_t now = 1000;
    DrawScope(live, 48000, now, SynthWaveContext(synth));
    for (auto _ : state) {
        now += frameMs;
        scopeState.traceKept = false;
        DrawScope(live, 48000, now, SynthWaveContext(synth));
        benchmark::DoNotOptimize(screen);
    }
    state.counters["catch_up_steps"] = scopeState.catchUpSteps;
}
BENCHMARK(BM_Scope)->Unit(benchmark::kMicrosecond);

}  // namespace
