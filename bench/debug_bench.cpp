// The cost of one MIDI message's log line on the MIDI service thread: written
// to a file (/dev/null here, so the disk is not measured), and past the
// log's bound in a flood, where the line is only counted.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "base/debug.h"

namespace {

const char* const noteLine = "  61.005s #10 Note On:        note=60 velocity=64\n";

void BM_LogLineWritten(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "w");
    DebugSetSink(sink);
    int64_t ms = 0;
    for (auto _ : state) {
        // A new second for every line: always under the bound.
        DebugSetLogTime(ms += 1000);
        DebugPrint(noteLine);
    }
    DebugSetSink(nullptr);
    DebugSetLogTime(-1);
    std::fclose(sink);
}
BENCHMARK(BM_LogLineWritten);

void BM_LogLineInAFlood(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "w");
    DebugSetSink(sink);
    DebugSetLogTime(0);
    for (int i = 0; i < debugLinesPerSecond; i++) DebugPrint(noteLine);
    for (auto _ : state) DebugPrint(noteLine);
    DebugSetSink(nullptr);
    DebugSetLogTime(-1);
    std::fclose(sink);
}
BENCHMARK(BM_LogLineInAFlood);

}  // namespace
