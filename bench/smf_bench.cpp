// Reading a Standard MIDI File into a score: 16 tracks of 32768 notes each
// (1 M channel messages, 3.3 MB), note-on and note-off with running status
// and small deltas, so many messages of different tracks share a tick and
// the merge by time works at every step. Reports ns_per_message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "offline/smf.h"

namespace {

constexpr int trackCount = 16;
constexpr int notesPerTrack = 32768;

void Put32(std::vector<uint8_t>& f, uint32_t v) {
    for (int i = 3; i >= 0; i--) f.push_back((uint8_t)(v >> (8 * i)));
}

std::vector<uint8_t> MakeFile() {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, trackCount, 0, 96};
    for (int t = 0; t < trackCount; t++) {
        std::vector<uint8_t> track = {0x00, (uint8_t)(0x90 | t), 60, 100};
        uint32_t seed = 12345u + (uint32_t)t;
        for (int n = 0; n < notesPerTrack; n++) {
            seed = seed * 1103515245u + 12345u;
            uint8_t note = (uint8_t)(36 + (seed >> 16) % 48);
            track.insert(track.end(), {(uint8_t)((seed >> 8) & 3), note, 100, (uint8_t)((seed >> 12) & 3), note, 0});
        }
        track.insert(track.end(), {0x00, 0xff, 0x2f, 0x00});
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        Put32(f, (uint32_t)track.size());
        f.insert(f.end(), track.begin(), track.end());
    }
    return f;
}

void BM_ReadSmf(benchmark::State& state) {
    std::vector<uint8_t> file = MakeFile();
    size_t messages = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Score score;
        ScoreError error;
        if (!ReadSmf(file.data(), file.size(), score, error)) state.SkipWithError("the file does not read");
        messages = score.events.size();
        benchmark::DoNotOptimize(score.events.data());
    }
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["ns_per_message"] = ns / ((double)messages * (double)state.iterations());
}
BENCHMARK(BM_ReadSmf)->Unit(benchmark::kMillisecond);

}  // namespace
