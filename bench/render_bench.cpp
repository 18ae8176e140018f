// RenderStream on 480-frame buffers at 48000 Hz (one 10 ms device period).
// Each case reports ns_per_voice_sample: time per buffer / (480 x voices),
// for the idle case per sample. The 16-voice cases run on each voice
// renderer this processor has (path 0 scalar, 1 four lanes, 2 eight lanes,
// 3 the one RenderStream picks).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

constexpr int blockFrames = 480;
int16_t buffer[blockFrames * 2];

void RunRender(benchmark::State& state, int voices) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        RenderStream(0, buffer, sizeof buffer, &synth);
        benchmark::DoNotOptimize(buffer);
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    double perBuffer = voices > 0 ? (double)blockFrames * voices : (double)blockFrames;
    state.counters["ns_per_voice_sample"] = ns / (perBuffer * (double)state.iterations());
}

const RenderPath paths[] = {RenderPath::Scalar, RenderPath::Lanes4, RenderPath::Lanes8, RenderPath::Auto};

// False (and the case skipped) when the processor lacks the path.
bool UsePath(benchmark::State& state) {
    RenderPath path = paths[state.range(0)];
    if (SetRenderPath(synth, path)) return true;
    state.SkipWithError("this processor cannot run the path");
    return false;
}

void Play16() {
    for (int v = 0; v < 16; v++) NoteOn(synth, 40 + v * 2, 100);
}

void BM_RenderIdle(benchmark::State& state) {
    SetUpEngine(48000);
    SetRenderPath(synth, RenderPath::Auto);
    RunRender(state, 0);
}
BENCHMARK(BM_RenderIdle);

// One voice on the renderer RenderStream picks (path 3, Auto) and on each.
void BM_RenderDefault1(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    NoteOn(synth, 60, 64);
    RunRender(state, 1);
}
BENCHMARK(BM_RenderDefault1)->ArgName("path")->DenseRange(0, 3);

void BM_RenderHeavy1(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    SetHeavyPatch();
    NoteOn(synth, 60, 100);
    RunRender(state, 1);
}
BENCHMARK(BM_RenderHeavy1)->ArgName("path")->DenseRange(0, 3);

void BM_RenderHeavy16(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    SetHeavyPatch();
    Play16();
    RunRender(state, 16);
}
BENCHMARK(BM_RenderHeavy16)->ArgName("path")->DenseRange(0, 3);

// The heavy patch in unison: two notes of eight voices each, detuned over
// 25 cents (each voice's pitch from its cache, no power per tick).
void BM_RenderUnison8(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    SetHeavyPatch();
    synth.unisonVoices = 8;
    synth.unisonDetune = 25.0f;
    NoteOn(synth, 48, 100);
    NoteOn(synth, 55, 100);
    RunRender(state, 16);
}
BENCHMARK(BM_RenderUnison8)->ArgName("path")->DenseRange(0, 3);

// The heavy patch with both oscillators on one waveform.
void BM_RenderWave16(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    SetHeavyPatch();
    for (int o = 0; o < 2; o++) WaveSelect(synth.oscConfig[o], (int32_t)state.range(1));
    Play16();
    RunRender(state, 16);
}
BENCHMARK(BM_RenderWave16)->ArgNames({"path", "wave"})->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, waveCount - 1, 1)});

// The heavy patch with the filter off (-1) or in one mode of each kind:
// low-pass, high-pass, band-pass, notch, phase shift.
void BM_RenderFilter16(benchmark::State& state) {
    SetUpEngine(48000);
    if (!UsePath(state)) return;
    SetHeavyPatch();
    int mode = (int)state.range(1);
    if (mode < 0) SetFilterEnabled(synth, false);
    else SetFilterMode(synth, mode);
    Play16();
    RunRender(state, 16);
}
BENCHMARK(BM_RenderFilter16)->ArgNames({"path", "mode"})->ArgsProduct({{0, 1, 2}, {-1, 4, 8, 14, 20, 24}});

}  // namespace
