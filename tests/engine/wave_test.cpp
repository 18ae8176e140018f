#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/synth.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

WaveConfig Generator(int wave) {
    WaveConfig c{};
    c.enabled = true;
    WaveSelect(c, wave);
    c.width = 0.5f;
    c.frequency = 1.0f;
    c.amplitude = 1.0f;
    c.syncPeriod = 1.0f;
    return c;
}

float Eval(const WaveConfig& c, float p, float x, int cycle = 0) {
    WavePhase ph{p, cycle};
    return c.func(c, ph, x, SynthWaveContext(synth));
}

}  // namespace

TEST(Random, FirstValueAndState) {
    uint32_t state = 0x92d68ca2u;
    EXPECT_NEAR(Random(state), 0.1684463f, 5e-8f);
    EXPECT_EQ(state, 0x2b1f4d63u);
}

TEST(Random, NoiseDrawsFromItsContextsGeneratorOnly) {
    uint32_t drawn = 0x92d68ca2u, other = 0x92d68ca2u;
    WaveConfig c = Generator(4);
    WaveContext context{true, &drawn};
    for (int i = 0; i < 10; i++) c.func(c, WavePhase{0.0f, 0}, 0.01f, context);
    EXPECT_NE(drawn, 0x92d68ca2u);
    EXPECT_EQ(other, 0x92d68ca2u);
}

TEST(WaveStep, DisabledGeneratorIsSilentAndStill) {
    WaveConfig c = Generator(2);
    c.enabled = false;
    WavePhase ph{0.3f, 5};
    EXPECT_EQ(WaveStep(ph, c, 441.0f, 1.0f / 44100.0f, SynthWaveContext(synth)), 0.0f);
    EXPECT_EQ(ph.phase, 0.3f);
    EXPECT_EQ(ph.cycle, 5);
}

TEST(WaveStep, ZeroStepEvaluatesWithoutMoving) {
    WaveConfig c = Generator(0);
    WavePhase ph{0.25f, 3};
    EXPECT_NEAR(WaveStep(ph, c, 1.0f, 0.0f, SynthWaveContext(synth)), 1.0f, 1e-6f);
    EXPECT_EQ(ph.phase, 0.25f);
    EXPECT_EQ(ph.cycle, 3);
}

TEST(WaveAdvance, StepsAndCountsCycles) {
    WaveConfig c = Generator(2);
    WavePhase ph{0.0f, 0};
    float x = 1.0f * 1.0f * 441.0f * (1.0f / 44100.0f);
    for (int i = 0; i < 250; i++) WaveStep(ph, c, 441.0f, 1.0f / 44100.0f, SynthWaveContext(synth));
    EXPECT_EQ(ph.cycle, 2);
    EXPECT_NEAR(ph.phase, 0.5f, 1e-4f);
    EXPECT_NEAR(x, 0.01f, 1e-9f);
}

TEST(WaveAdvance, KeepsTheCounterInRange) {
    struct Case { int wave; float start; int cycle; float x; int expectCycle; float expectPhase; } cases[] = {
        {6, 0.0f, 0, 40.0f, 40 % 15, 0.0f},       // several periods in one step
        {6, 0.5f, 0, -1.0f, 14, 0.5f},            // backwards through 0
        {6, 0.25f, 2, -3.0f, 14, 0.25f},
        {2, 0.5f, 2147483646, 1.0f, 0, 0.5f},      // free-running counter wraps without overflow
        {2, 0.5f, 2147483640, 20.0f, 13, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        SCOPED_TRACE(c.x);
        WaveConfig g = Generator(c.wave);
        WavePhase ph{c.start, c.cycle};
        WaveAdvance(ph, g, c.x);
        EXPECT_EQ(ph.cycle, c.expectCycle);
        EXPECT_NEAR(ph.phase, c.expectPhase, 1e-6f);
    }
}

TEST(Waves, LimitsOnTheIncrement) {
    SetUpEngine(48000);
    struct Case { int wave; float atLimit; float above; } cases[] = {
        {0, 0.5f, 0.5000001f}, {1, 0.5f, 0.5000001f}, {2, 0.5f, 0.5000001f}, {3, 0.5f, 0.5000001f},
        {5, 32768.0f, 32769.0f}, {6, 7.5f, 7.5000005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        WaveConfig g = Generator(c.wave);
        // Phase 0.3 (0.1 for Sine) sounds at the limit; above it, silence.
        float p = c.wave == 0 ? 0.1f : 0.3f;
        EXPECT_NE(Eval(g, p, c.atLimit, 4), 0.0f);
        EXPECT_EQ(Eval(g, p, c.above, 4), 0.0f);
    }
}

TEST(Waves, PlainValues) {
    synth.antialias = false;
    struct Case { int wave; float width; float p; float expect; } cases[] = {
        {2, 0.5f, 0.0f, 1.0f},   {2, 0.5f, 0.75f, -0.5f}, {3, 0.5f, 0.0f, 0.0f},
        {3, 0.5f, 0.25f, 1.0f},  {3, 0.5f, 0.5f, 0.0f},   {3, 0.5f, 0.75f, -1.0f},
        {1, 0.5f, 0.2f, 1.0f},   {1, 0.5f, 0.7f, -1.0f},  {1, 0.0f, 0.2f, -1.0f},
        {1, 1.0f, 0.7f, 1.0f},   {1, 1.5f, 0.7f, 1.0f},   {0, 0.5f, 0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        SCOPED_TRACE(c.p);
        WaveConfig g = Generator(c.wave);
        g.width = c.width;
        EXPECT_NEAR(Eval(g, c.p, 0.1f), c.expect, 1e-6f);
    }
    synth.antialias = true;
}

TEST(Residuals, GoldenValues) {
    EXPECT_EQ(PolyBlep(0.0f, 0.3f), -1.0f);
    EXPECT_EQ(PolyBlep(0.3f, 0.3f), 0.0f);
    EXPECT_EQ(PolyBlep(-0.3f, 0.3f), 0.0f);
    EXPECT_EQ(PolyBlepScaled(0.0f, 0.3f, 1.5f), -0.75f);
    EXPECT_FLOAT_EQ(PolyBlamp(0.0f, 0.2f, 8.0f), 0.1875f * 8.0f * 0.2f);
    EXPECT_EQ(PolyBlamp(0.2f, 0.2f, 8.0f), 0.0f);
    for (float t : {-0.25f, -0.1f, 0.05f, 0.2f}) {
        SCOPED_TRACE(t);
        EXPECT_FLOAT_EQ(PolyBlep(t, 0.3f), PolyBlepScaled(t, 0.3f, 2.0f));
        EXPECT_FLOAT_EQ(PolyBlamp(t, 0.3f, 2.0f), PolyBlamp(-t, 0.3f, 2.0f));
    }
}

TEST(Waves, BandLimitedValues) {
    synth.antialias = true;
    struct Case { const char* what; int wave; bool sync; float s; float width; float p; float x; float expect; float tol; } cases[] = {
        {"saw at the jump", 2, false, 1.0f, 0.5f, 0.0f, 0.1f, 0.0f, 1e-6f},
        {"saw just before the jump", 2, false, 1.0f, 0.5f, 0.9999f, 0.1f, 0.0f, 2e-3f},
        {"pulse at the rise", 1, false, 1.0f, 0.5f, 0.0f, 0.1f, 0.0f, 1e-6f},
        {"pulse mid-high", 1, false, 1.0f, 0.5f, 0.25f, 0.1f, 1.0f, 0.0f},
        {"triangle peak", 3, false, 1.0f, 0.5f, 0.25f, 0.1f, 0.85f, 1e-6f},
        {"synced pulse wider than the cycle", 1, true, 0.4f, 0.5f, 0.1f, 0.1f, 1.0f, 0.0f},
        {"synced sine with S = 1", 0, true, 1.0f, 0.5f, 0.01f, 0.1f, std::sin(twoPi * 0.01f), 1e-5f},
        // S = 0.5: the sawtooth reaches 0 at the reset, a jump of +1 corrected
        // with height 1 on both sides: at p = 0, 1 + (-0.5) + 0.
        {"synced saw, S = 0.5, at the reset", 2, true, 0.5f, 0.5f, 0.0f, 0.1f, 0.5f, 1e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaveConfig g = Generator(c.wave);
        g.sync = c.sync;
        g.syncPeriod = c.s;
        g.width = c.width;
        EXPECT_NEAR(Eval(g, c.p, c.x), c.expect, c.tol);
    }
}

TEST(Waves, SyncedSawWithWholePeriodCorrectsOnlyOrdinaryJumps) {
    synth.antialias = true;
    WaveConfig synced = Generator(2), plain = Generator(2);
    synced.sync = true;
    synced.syncPeriod = 2.0f;
    for (float p : {0.0f, 0.05f, 0.5f, 0.95f, 1.0f, 1.05f, 1.95f}) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(Eval(synced, p, 0.1f), Eval(plain, std::fmod(p, 1.0f), 0.1f), 1e-5f);
    }
}

TEST(Waves, PlainWhenAntialiasOff) {
    synth.antialias = false;
    for (int wave : {1, 2, 3}) {
        SCOPED_TRACE(wave);
        WaveConfig g = Generator(wave);
        // Right at a discontinuity the band-limited value would differ.
        EXPECT_EQ(std::fabs(Eval(g, 0.0f, 0.2f)), wave == 3 ? 0.0f : 1.0f);
    }
    synth.antialias = true;
}

TEST(SubOscillator, CorrectsTheLevelChange) {
    OscillatorConfig osc{};
    OscillatorReset(osc);
    osc.subOscMode = 1;
    WavePhase ph{0.2f, 0};
    synth.antialias = false;  // the sub-oscillator is band-limited regardless
    EXPECT_NEAR(SubOscillator(osc, ph, 0.2f, 1.0f), 0.8889f, 1e-4f);
    synth.antialias = true;
}

TEST(SubOscillator, ModesFollowTheCounter) {
    OscillatorConfig osc{};
    OscillatorReset(osc);
    struct Case { int mode; float levels[4]; } cases[] = {
        {1, {1, -1, 1, -1}}, {2, {1, 1, -1, -1}}, {3, {1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        osc.subOscMode = c.mode;
        for (int k = 0; k < 4; k++) EXPECT_EQ(SubOscillator(osc, WavePhase{0.5f, k}, 0.001f, 1.0f), c.levels[k]);
    }
}

TEST(WaveModulate, AppliesDepthsAndPowerOfTwo) {
    OscillatorConfig osc{};
    OscillatorReset(osc);
    osc.baseFrequency = 1.0f;
    osc.frequencyLfo = 0.5f;
    osc.widthLfo = 0.25f;
    osc.amplitudeLfo = -1.0f;
    WaveModulate(osc, 2.0f);
    EXPECT_EQ(osc.frequency, 4.0f);
    EXPECT_EQ(osc.width, 1.0f);
    EXPECT_EQ(osc.amplitude, -1.0f);
}
