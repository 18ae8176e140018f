// Patch files: writing a whole patch as text (each number's shortest exact
// digits are searched), reading it back, and applying it to an instance
// under the engine lock (the time the renderer may wait on a load); and a
// Program Change with a large library.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "console/patch_keys.h"
#include "instrument/instrument.h"
#include "patch/library.h"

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

// A library of 2000 user patches (some 3 KB each) in a folder of its own,
// written once; its folder dated a minute back, as a library is between
// the player's saves.
class LargeLibrary {
public:
    LargeLibrary() {
        char name[] = "/tmp/orva-bench-library-XXXXXX";
        if (!mkdtemp(name)) return;
        dir = name;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        Patch p = BusyPatch();
        std::string error;
        for (int i = 0; i < 2000; i++) SaveUserPatch("user " + std::to_string(i), p, error);
        timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        utimensat(AT_FDCWD, (dir + "/orva/patches").c_str(), times, 0);
    }
    ~LargeLibrary() {
        std::string command = "rm -rf '" + dir + "'";
        if (!dir.empty() && std::system(command.c_str()) != 0) std::perror("rm");
        unsetenv("XDG_DATA_HOME");
    }
    std::string dir;
};

// A Program Change on the main thread: the library's list as it stands,
// and the one patch loaded and applied.
void BM_ProgramChange(benchmark::State& state) {
    LargeLibrary library;
    auto instrument = std::make_unique<Instrument>();
    InstrumentStart(*instrument, 48000);
    PatchSession session;
    int program = factoryPatchCount;
    for (auto _ : state) {
        PatchProgramChange(session, *instrument, program);
        program = program == 127 ? factoryPatchCount : program + 1;
    }
}
BENCHMARK(BM_ProgramChange)->Unit(benchmark::kMillisecond);

// What every Program Change cost before its list was kept (twice): the
// whole library read, each file for its description.
void BM_ListLibraryRead(benchmark::State& state) {
    LargeLibrary library;
    for (auto _ : state) benchmark::DoNotOptimize(ListLibrary());
}
BENCHMARK(BM_ListLibraryRead)->Unit(benchmark::kMillisecond);
