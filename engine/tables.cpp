#include "engine/tables.h"

#include <cmath>

#include "engine/wave.h"

float noiseTable[noiseTableLength];
uint8_t poly4Table[poly4Length];
uint8_t poly5Table[poly5Length];
uint8_t period93Table[period93Length];
uint8_t poly9Table[poly9Length];
uint8_t poly17Table[poly17Length];
uint8_t pulsePoly5Table[pulsePoly5Length];
uint8_t poly4Poly5Table[poly4Poly5Length];
uint8_t poly17Poly5Table[poly17Poly5Length];

// s' = (s >> 1) | (((s ^ (s >> tap)) & 1) << (bits - 1)), emitting bit 0 of
// each state before the step.
int LfsrSequence(uint8_t* table, int capacity, uint32_t bits, uint32_t tap, uint32_t seed,
                 uint32_t invert) {
    uint32_t s = seed;
    int i = 0;
    do {
        table[i++] = (uint8_t)((s & 1u) ^ invert);
        s = (s >> 1) | (((s ^ (s >> tap)) & 1u) << (bits - 1));
    } while (s != seed && i < capacity);
    return i;
}

// Holds `source` (period m) sampled whenever the 5-bit sequence gives a 1.
static void SampleAndHold(uint8_t* out, int length, const uint8_t* source, int m) {
    uint8_t level = 0;
    int j = 0, k = 0;
    for (int i = 0; i < length; i++) {
        k = (k + 1) % m;
        if (poly5Table[j] == 1) level = source[k];
        out[i] = level;
        j = (j + 1) % poly5Length;
    }
}

void BuildPolyTables() {
    // Every seed is the all-ones state; 15 bits with tap 6 cycle through 93
    // states from it, the other four are maximal-length.
    LfsrSequence(poly4Table, poly4Length, 4, 1, 15, 0);
    LfsrSequence(poly5Table, poly5Length, 5, 2, 31, 1);
    LfsrSequence(period93Table, period93Length, 15, 6, 0x7fff, 0);
    LfsrSequence(poly9Table, poly9Length, 9, 4, 511, 0);
    LfsrSequence(poly17Table, poly17Length, 17, 5, 0x1ffff, 0);

    // A square toggled by the 5-bit sequence; its odd count of ones makes the
    // second 31 entries the complement of the first.
    uint8_t level = 0;
    int j = 0;
    for (int i = 0; i < pulsePoly5Length; i++) {
        if (poly5Table[j] == 1) level = 1 - level;
        pulsePoly5Table[i] = level;
        j = (j + 1) % poly5Length;
    }
    SampleAndHold(poly4Poly5Table, poly4Poly5Length, poly4Table, poly4Length);
    SampleAndHold(poly17Poly5Table, poly17Poly5Length, poly17Table, poly17Length);
}

void FillNoiseTable(uint32_t& state) {
    for (int i = 0; i < noiseTableLength; i++) noiseTable[i] = 2.0f * Random(state) - 1.0f;
}

// Window of at most 8 entries each side: lo >= -8 and hi <= p + 8. With hard
// sync the phase of oscillator 2 runs up to syncPeriod, so k + lo can pass the
// table's end by more than one length: the index is a true modulo.
static inline int TableIndex(int64_t k, int length) {
    int64_t i = k % length;
    if (i < 0) i += length;
    return (int)i;
}

float TableWave(const WavePhase& phase, const uint8_t* table, int length, float x, bool antialias) {
    int k = phase.cycle;
    float v = table[k];
    if (!antialias) return 2.0f * v - 1.0f;
    float p = phase.phase;
    float w = (1.5f * x < 8.0f ? 1.5f * x : 8.0f);
    float lo = std::floor(p - w);
    float hi = std::floor(p + w);
    if (hi <= lo) return 2.0f * v - 1.0f;
    int i = TableIndex((int64_t)k + (int64_t)lo, length);
    uint8_t prev = table[i];
    float t = p - lo;
    for (int n = (int)(hi - lo); n > 0; n--) {
        i = i + 1 == length ? 0 : i + 1;
        t = t - 1.0f;
        uint8_t next = table[i];
        if (next != prev) v = v + PolyBlepScaled(t, w, (float)next - (float)prev);
        prev = next;
    }
    return 2.0f * v - 1.0f;
}

float WaveNoiseHold(const WaveConfig&, const WavePhase& phase, float x, const WaveContext& context) {
    if (x > 32768.0f) return 0.0f;
    int k = phase.cycle;
    float v = noiseTable[k];
    if (!context.antialias) return v;
    float p = phase.phase;
    float w = (1.5f * x < 8.0f ? 1.5f * x : 8.0f);
    float lo = std::floor(p - w);
    float hi = std::floor(p + w);
    if (hi <= lo) return v;
    int i = TableIndex((int64_t)k + (int64_t)lo, noiseTableLength);
    float prev = noiseTable[i];
    float t = p - lo;
    for (int n = (int)(hi - lo); n > 0; n--) {
        i = (i + 1) & (noiseTableLength - 1);
        t = t - 1.0f;
        float next = noiseTable[i];
        if (next != prev) v = v + PolyBlepScaled(t, w, next - prev);
        prev = next;
    }
    return v;
}

#define ORVA_TABLE_WAVE(name, limit, table, length)                          \
    float name(const WaveConfig&, const WavePhase& phase, float x, const WaveContext& context) { \
        if (x > limit) return 0.0f;                                                        \
        return TableWave(phase, table, length, x, context.antialias);                      \
    }

ORVA_TABLE_WAVE(WavePoly4, 7.5f, poly4Table, poly4Length)
ORVA_TABLE_WAVE(WavePoly5, 15.5f, poly5Table, poly5Length)
ORVA_TABLE_WAVE(WavePeriod93, 46.5f, period93Table, period93Length)
ORVA_TABLE_WAVE(WavePoly9, 255.5f, poly9Table, poly9Length)
ORVA_TABLE_WAVE(WavePoly17, 65535.5f, poly17Table, poly17Length)
ORVA_TABLE_WAVE(WavePulsePoly5, 31.0f, pulsePoly5Table, pulsePoly5Length)
ORVA_TABLE_WAVE(WavePoly4Poly5, 232.5f, poly4Poly5Table, poly4Poly5Length)
ORVA_TABLE_WAVE(WavePoly17Poly5, 2031600.5f, poly17Poly5Table, poly17Poly5Length)
