#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "engine/synth.h"
#include "engine/tables.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

std::string Bits(const uint8_t* t, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (char)('0' + t[i]);
    return s;
}

int Ones(const uint8_t* t, int n) { return std::accumulate(t, t + n, 0); }

class Tables : public ::testing::Test {
protected:
    void SetUp() override { SetUpEngine(48000); }
};

}  // namespace

TEST_F(Tables, Sequences) {
    EXPECT_EQ(Bits(poly4Table, 15), "111100010011010");
    EXPECT_EQ(Bits(poly5Table, 31), "0000011100100010101111011010011");
    EXPECT_EQ(Bits(period93Table, 24), "111111111111111000000000");
    EXPECT_EQ(Bits(pulsePoly5Table, 16), "0000010111000011");
    EXPECT_EQ(Bits(poly4Poly5Table, 16), "0000001000111111");
    for (int i = 0; i < 31; i++) EXPECT_EQ(pulsePoly5Table[i + 31], 1 - pulsePoly5Table[i]);

    struct Count { const char* name; const uint8_t* table; int length; int ones; } counts[] = {
        {"poly5", poly5Table, poly5Length, 15},
        {"period93", period93Table, period93Length, 48},
        {"poly9", poly9Table, poly9Length, 256},
        {"poly17", poly17Table, poly17Length, 65536},
        {"poly4poly5", poly4Poly5Table, poly4Poly5Length, 243},
        {"poly17poly5", poly17Poly5Table, poly17Poly5Length, 2031611},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ones(c.table, c.length), c.ones);
    }
}

TEST_F(Tables, ShiftRegisterPeriods) {
    static uint8_t scratch[poly17Length + 10];
    struct Case { uint32_t bits, tap, seed, invert; int period; } cases[] = {
        {4, 1, 15, 0, 15}, {5, 2, 31, 1, 31}, {15, 6, 0x7fff, 0, 93}, {9, 4, 511, 0, 511}, {17, 5, 0x1ffff, 0, 131071},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(LfsrSequence(scratch, (int)sizeof scratch, c.bits, c.tap, c.seed, c.invert), c.period);
    }
    // A generalised register stops at the table's capacity as well.
    EXPECT_EQ(LfsrSequence(scratch, 10, 17, 5, 0x1ffff, 0), 10);
}

TEST_F(Tables, NoiseTableIsTheFirstDraws) {
    EXPECT_NEAR(noiseTable[0], -0.6631074f, 5e-7f);
    EXPECT_NEAR(noiseTable[1], 0.1629269f, 5e-7f);
    for (float v : noiseTable) ASSERT_TRUE(v >= -1.0f && v < 1.0f);
}

TEST_F(Tables, TableWaveValues) {
    WaveConfig poly4{};
    WaveSelect(poly4, 6);
    poly4.syncPeriod = 1.0f;
    struct Case { bool aa; int cycle; float p; float x; float expect; } cases[] = {
        {false, 4, 0.3f, 0.1f, -1.0f},
        {false, 0, 0.9f, 0.1f, 1.0f},
        {true, 3, 0.95f, 0.1f, 0.5556f},
        {true, 3, 0.5f, 0.1f, 1.0f},
        {true, 3, 0.5f, 7.6f, 0.0f},  // above Poly4's limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        SCOPED_TRACE(c.p);
        synth.antialias = c.aa;
        EXPECT_NEAR(poly4.func(poly4, WavePhase{c.p, c.cycle}, c.x, SynthWaveContext(synth)), c.expect, 1e-4f);
    }
    synth.antialias = true;
}

TEST_F(Tables, SyncedPhaseBeyondTheTableStaysInside) {
    // With hard sync the phase runs up to syncPeriod, far past one entry; the
    // window must wrap around the table rather than read past it.
    for (int wave = 5; wave < waveCount; wave++) {
        SCOPED_TRACE(wave);
        WaveConfig g{};
        WaveSelect(g, wave);
        g.sync = true;
        g.syncPeriod = 40.0f;
        for (float p : {0.0f, 15.5f, 30.2f, 39.9f}) {
            float v = g.func(g, WavePhase{p, g.period - 1}, 6.0f, SynthWaveContext(synth));
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_LE(std::fabs(v), 3.0f);
        }
    }
}

TEST_F(Tables, WindowIsAtMostEightEntries) {
    // Poly9 at x = 10: w = min(15, 8). Evaluating far from any change in the
    // middle of a run of equal entries gives the plain level.
    WaveConfig g{};
    WaveSelect(g, 9);
    g.syncPeriod = 1.0f;
    // poly9Table starts with nine ones (the all-ones seed state).
    float v = g.func(g, WavePhase{0.5f, 4}, 2.0f, SynthWaveContext(synth));  // w = 3: entries 1..7, all ones
    EXPECT_EQ(v, 1.0f);
}
