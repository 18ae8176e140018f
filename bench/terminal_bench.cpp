// Bytes the terminal presenter sends per frame: a steady picture (nothing
// sounding) and a moving one (a chord with an LFO: the spectrum, the scope
// and the key row change every frame). Frames are 16 ms of rendered audio
// apart, as in the live loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "console/displays.h"
#include "console/pages.h"
#include "console/screen.h"
#include "console/spectrum.h"
#include "console/terminal.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "tests/support/patches.h"

namespace {

void RunFrames(benchmark::State& state, bool moving) {
    SetUpInstrument(48000);
    DisplaysInit(false);
    ClearScreen();
    PagesInit();
    DrawPages(instrument);
    if (moving) {
        SetHeavyPatch();
        for (int n : {48, 55, 60, 64}) NoteOn(synth, n, 100);
    }
    static int16_t block[768 * 2];
    static Screen last;
    std::vector<char> out(frameBytesMax);
    uint32_t now = 0;
    // The latest output, as the device keeps it for the spectrum.
    static float latest[spectrumSamples];
    int written = 0;
    auto frame = [&] {
        InstrumentRender(instrument, block, 768);
        for (int k = 0; k < 768; k++) latest[(written + k) % spectrumSamples] = block[2 * k] / 32768.0f;
        written += 768;
        now += 16;
        DrawLiveDisplays(synth, OutputFeed{latest, 0.0f}, noteFrequency[12 * synth.keyOctave], now);
        size_t n = EncodeFrame(screen, &last, out.data());
        last = screen;
        return n;
    };
    for (int i = 0; i < 30; i++) frame();  // past the first full picture
    size_t bytes = 0;
    for (auto _ : state) bytes += frame();
    state.counters["bytes_per_frame"] = (double)bytes / (double)state.iterations();
}

void BM_PresenterSteadyPicture(benchmark::State& state) { RunFrames(state, false); }
BENCHMARK(BM_PresenterSteadyPicture);

void BM_PresenterMovingPicture(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_PresenterMovingPicture);

}  // namespace
