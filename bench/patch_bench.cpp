// Patch files: writing a whole patch as text (each number's shortest exact
// digits are searched), reading it back, and applying it to an instance
// under the engine lock (the time the renderer may wait on a load).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "patch/factory_patches.h"
#include "patch/patch_file.h"
#include "tests/support/patches.h"

namespace {

// A factory patch with movement everywhere: many numbers that are not round.
Patch BusyPatch() {
    Patch p;
    std::string error;
    PatchRead(factoryPatches[0].text, "bench", p, error);
    for (int i = 0; i < paramCount; i++)
        if (params[i].kind == ParamKind::Number && IsPatchParam(params[i]))
            p.values[i] = params[i].lo + (params[i].hi - params[i].lo) * (float)(i + 1) / 61.0f;
    p.values[FindParam("output.level") - params] = 0.123456789f;
    return p;
}

void BM_PatchWrite(benchmark::State& state) {
    Patch p = BusyPatch();
    for (auto _ : state) benchmark::DoNotOptimize(PatchWrite(p));
}
BENCHMARK(BM_PatchWrite);

void BM_PatchRead(benchmark::State& state) {
    std::string text = PatchWrite(BusyPatch()), error;
    Patch p;
    for (auto _ : state) benchmark::DoNotOptimize(PatchRead(text, "bench", p, error));
}
BENCHMARK(BM_PatchRead);

void BM_PatchApply(benchmark::State& state) {
    auto s = std::make_unique<Synth>();
    SetUpEngine(*s, 48000);
    Patch a = BusyPatch(), b;
    PatchDefaults(b);
    bool flip = false;
    for (auto _ : state) {
        PatchApply(*s, flip ? a : b);
        flip = !flip;
    }
}
BENCHMARK(BM_PatchApply);

}  // namespace
