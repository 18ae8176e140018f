// The LV2 plugin's run() on a lilv host: 480-frame blocks at 48000 Hz with
// 16 held notes of the heavy patch, reported as ns_per_voice_sample like
// BM_RenderHeavy16 of the same run, which it should match: the shell around
// the engine only converts the samples and splits the block into control
// periods.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "patch/params.h"
#include "plugin/ports.h"
#include "tests/support/lv2_host.h"
#include "tests/support/patches.h"

namespace {

void BM_PluginHeavy16(benchmark::State& state) {
    constexpr uint32_t blockFrames = 480;
    Lv2Instance plugin(48000.0, blockFrames);
    if (!plugin.Ok()) {
        state.SkipWithError("the plugin did not load");
        return;
    }
    static Synth heavy;
    SetUpEngine(heavy, 48000);
    SetHeavyPatch(heavy);
    for (int i = 0; i < paramCount; i++) plugin.Control(i) = PortFromStored(params[i], params[i].get(heavy));
    std::vector<Lv2Midi> notes;
    for (int v = 0; v < 16; v++) notes.push_back({0, {0x90, (uint8_t)(40 + v * 2), 100}, 3});
    plugin.Run(blockFrames, notes);
    const std::vector<Lv2Midi> none;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        plugin.Run(blockFrames, none);
        benchmark::DoNotOptimize(plugin.Left());
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_voice_sample"] = ns / ((double)blockFrames * 16.0 * (double)state.iterations());
}
BENCHMARK(BM_PluginHeavy16);

}  // namespace
