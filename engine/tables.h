// The sequence waveforms: the noise-hold table and the eight polynomial-
// counter tables made by linear-feedback shift registers, the band-limited
// table reader and the waveform functions 5 to 13.
//
// The tables are filled once per process (BuildSharedTables, engine/synth.h)
// before any instance plays and are read-only afterwards, so every thread of
// every instance reads them without locks. One
// phase unit is one table entry; the generator's `cycle` is the entry index.
#pragma once

#include <cstdint>

#include "engine/synth.h"

constexpr int noiseTableLength = 65536;
constexpr int poly4Length = 15;
constexpr int poly5Length = 31;
constexpr int period93Length = 93;
constexpr int poly9Length = 511;
constexpr int poly17Length = 131071;
constexpr int pulsePoly5Length = 62;
constexpr int poly4Poly5Length = 465;
constexpr int poly17Poly5Length = 4063201;

extern float noiseTable[noiseTableLength];  // uniform in [-1, 1)
extern uint8_t poly4Table[poly4Length];
extern uint8_t poly5Table[poly5Length];  // inverted
extern uint8_t period93Table[period93Length];
extern uint8_t poly9Table[poly9Length];
extern uint8_t poly17Table[poly17Length];
extern uint8_t pulsePoly5Table[pulsePoly5Length];
extern uint8_t poly4Poly5Table[poly4Poly5Length];
extern uint8_t poly17Poly5Table[poly17Poly5Length];

// One period of a right-shifting LFSR whose new top bit is bit 0 XOR bit
// `tap`, from `seed` until it returns to it, written as (bit 0) XOR invert.
// Stops at `capacity` entries as well. Returns the number written.
int LfsrSequence(uint8_t* table, int capacity, uint32_t bits, uint32_t tap, uint32_t seed,
                 uint32_t invert);

// Fills the eight byte tables.
void BuildPolyTables();
// noiseTable[i] = 2 x Random(state) - 1 for i = 0..65535, from `state` on.
void FillNoiseTable(uint32_t& state);

// Band-limited value of a 0/1 table for a generator's phase: 2 v - 1 with a
// scaled step residual at every level change within the window.
float TableWave(const WavePhase& phase, const uint8_t* table, int length, float x, bool antialias);

float WaveNoiseHold(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly4(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly5(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePeriod93(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly9(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly17(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePulsePoly5(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly4Poly5(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
float WavePoly17Poly5(const WaveConfig& config, const WavePhase& phase, float x, const WaveContext& context);
