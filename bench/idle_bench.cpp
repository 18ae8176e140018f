// What ORVA costs while nothing plays, at 48000 Hz. The idle callback: the
// instrument's render of one 10 ms device period (480 frames) with no voice
// sounding, with nothing on the effects chain (effects:0), with the reverb on
// (1) and with the chorus on (2), each long after its last note (30 s of
// silence rendered first, so every tail is over). The idle display frame:
// one frame of the live displays with the start-up patch, no note and a
// silent output, frames 16 ms apart, diffed against the frame before as the
// terminal presenter diffs it; bytes_sent is what it would write. Compare
// builds with the same cases (the figures move with the machine).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "console/displays.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "console/terminal.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "instrument/instrument.h"
#include "patch/params.h"
#include "tests/support/patches.h"

namespace {

constexpr int blockFrames = 480;
int16_t buffer[blockFrames * 2];

void SetParam(const char* name, float value) { InstrumentSetParam(instrument, *FindParam(name), value); }

void BM_IdleCallback(benchmark::State& state) {
    SetUpInstrument(48000);
    const char* effect = state.range(0) == 1 ? "fx.reverb" : state.range(0) == 2 ? "fx.chorus" : nullptr;
    if (effect) {
        SetParam("fx.enabled", 1.0f);
        SetParam(effect, 1.0f);
        state.SetLabel(effect);
    }
    PostNoteOn(synth, 60, 100);
    for (int i = 0; i < 50; i++) InstrumentRender(instrument, buffer, blockFrames);
    PostReleaseNote(synth, 60);
    for (int i = 0; i < 30 * 100; i++) InstrumentRender(instrument, buffer, blockFrames);
    for (auto _ : state) {
        InstrumentRender(instrument, buffer, blockFrames);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_IdleCallback)->ArgName("effects")->DenseRange(0, 2);

void BM_IdleDisplayFrame(benchmark::State& state) {
    SetUpInstrument(48000);
    DisplaysInit(true);
    ClearScreen();
    static float silence[spectrumSamples];
    static char bytes[frameBytesMax];
    static Screen shown;
    OutputFeed feed{silence, 0.0f};
    uint32_t now = 1000;
    DrawLiveDisplays(synth, feed, noteFrequency[48], now);
    shown = screen;
    size_t sent = 0;
    for (auto _ : state) {
        now += 16;
        DrawLiveDisplays(synth, feed, noteFrequency[48], now);
        sent += EncodeFrame(screen, &shown, bytes);
        shown = screen;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes_sent"] = benchmark::Counter((double)sent, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdleDisplayFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
