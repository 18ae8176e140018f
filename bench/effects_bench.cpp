// EffectsProcess on 480-frame blocks at 48000 Hz (one 10 ms device period),
// all nine effects at once and each alone, fed one second of a tone with
// noise on it in a loop. Each case reports us_per_audio_second: microseconds of
// processing per second of sound (1000000 would be all of one core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/effects.h"

namespace {

constexpr int rate = 48000;
constexpr int blockFrames = 480;

// A 220 Hz tone with noise on it at about -6 dBFS, so the compressor works
// and every delay line carries sound.
std::vector<int16_t> MakeSource() {
    std::vector<int16_t> s(2 * (size_t)rate);
    uint32_t noise = 1;
    for (int i = 0; i < rate; i++) {
        noise = noise * 1664525u + 1013904223u;
        double v = 0.4 * std::sin(2.0 * M_PI * 220.0 * i / rate) + 0.1 * ((double)(noise >> 8) / 8388608.0 - 1.0);
        s[2 * i] = s[2 * i + 1] = (int16_t)std::lrint(v * 32767.0);
    }
    return s;
}

void RunEffects(benchmark::State& state, int first, int last) {
    static const std::vector<int16_t> source = MakeSource();
    static EffectsChain chain;
    EffectsInit(chain, rate);
    for (int t = first; t <= last; t++) ChannelSetFx(chain, t);
    int16_t buffer[blockFrames * 2];
    size_t at = 0;
    auto next = [&] {
        std::memcpy(buffer, source.data() + at * 2, sizeof buffer);
        at = (at + blockFrames) % (size_t)rate;
        EffectsProcess(chain, buffer, blockFrames);
    };
    for (int i = 0; i < 10; i++) next();  // past the fade-in
    for (auto _ : state) {
        next();
        benchmark::DoNotOptimize(buffer);
    }
    double audioSeconds = (double)blockFrames / rate;
    state.counters["us_per_audio_second"] = benchmark::Counter(
        (double)state.iterations() * audioSeconds * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EffectsAllNine(benchmark::State& state) { RunEffects(state, 0, fxCount - 1); }
BENCHMARK(BM_EffectsAllNine);

void BM_EffectsOne(benchmark::State& state) {
    int t = (int)state.range(0);
    state.SetLabel(fxNames[t]);
    RunEffects(state, t, t);
}
BENCHMARK(BM_EffectsOne)->DenseRange(0, fxCount - 1);

}  // namespace
