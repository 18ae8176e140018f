// RenderStream on 480-frame buffers at 48000 Hz (one 10 ms device period).
// Each case reports ns_per_voice_sample: time per buffer / (480 x voices),
// for the idle case per sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "engine/events.h"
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

void BM_RenderIdle(benchmark::State& state) {
    SetUpEngine(48000);
    RunRender(state, 0);
}
BENCHMARK(BM_RenderIdle);

void BM_RenderDefault1(benchmark::State& state) {
    SetUpEngine(48000);
    NoteOn(synth, 60, 64);
    RunRender(state, 1);
}
BENCHMARK(BM_RenderDefault1);

void BM_RenderHeavy16(benchmark::State& state) {
    SetUpEngine(48000);
    SetHeavyPatch();
    for (int v = 0; v < 16; v++) NoteOn(synth, 40 + v * 2, 100);
    RunRender(state, 16);
}
BENCHMARK(BM_RenderHeavy16);

}  // namespace
