#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/filter.h"
#include "engine/synth.h"

namespace {

FilterConfig Mode(int mode) {
    FilterConfig c{};
    c.enabled = true;
    c.mode = mode;
    std::memcpy(c.mix, filterModes[mode].mix, sizeof c.mix);
    return c;
}

float Settle(int mode, float resonance, float cutoff, float input, int steps = 20000) {
    FilterState st{};
    FilterSetup(st, cutoff, resonance, 1.0f / 48000);
    FilterConfig c = Mode(mode);
    float y = 0;
    for (int i = 0; i < steps; i++) y = FilterProcess(st, c, input);
    return y;
}

}  // namespace

TEST(Filter, SteadyStateOfConstantInput) {
    struct Case { const char* what; int mode; float resonance; float cutoff; float expect; float tol; } cases[] = {
        {"low-pass 4 passes DC", 4, 0.0f, 1000.0f, 1.0f, 1e-3f},
        {"high-pass 4 blocks DC", 8, 0.0f, 1000.0f, 0.0f, 1e-4f},
        {"cutoff far above the rate: unit gain", 4, 0.0f, 1e7f, 1.0f, 1e-3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Settle(c.mode, c.resonance, c.cutoff, 1.0f), c.expect, c.tol);
    }
}

TEST(Filter, PeakModeWithoutResonanceIsTheInput) {
    FilterState st{};
    FilterSetup(st, 500.0f, 0.0f, 1.0f / 48000);
    FilterConfig c = Mode(0);
    for (float x : {0.3f, -0.7f, 0.01f, 1.0f}) EXPECT_EQ(FilterProcess(st, c, x), x);
}

TEST(Filter, PoleIsComputedAsOneMinusOneMinusE) {
    FilterState st{};
    FilterSetup(st, 1000.0f, 0.5f, 1.0f / 48000);
    float e = (float)std::exp((double)(-3.14159274f * 1000.0f * (1.0f / 48000)));
    EXPECT_EQ(st.pole, 1.0f - (1.0f - e));
    EXPECT_EQ(st.gain, (1.0f - e) * 0.769231f);
    EXPECT_EQ(st.zeroGain, st.gain * 0.3f);
    EXPECT_EQ(st.feedback, 2.0f);
}

TEST(Filter, SaturatedFeedbackIsExactlyOne) {
    // A pole of 1 with no input gain holds y[4] at 5 through both passes, so
    // each pass feeds back t = SoftClip(5) = 1 exactly.
    FilterState st{};
    st.feedback = 2.0f;
    st.pole = 1.0f;
    st.y[4] = 5.0f;
    FilterConfig c = Mode(0);
    EXPECT_EQ(FilterProcess(st, c, 0.2f), 0.2f - 2.0f * (1.0f - 0.1f));
    st.y[4] = -5.0f;
    EXPECT_EQ(FilterProcess(st, c, 0.2f), 0.2f - 2.0f * (-1.0f - 0.1f));
}

TEST(Filter, ZeroCoefficientsPassMixZeroTimesInput) {
    FilterState st{};
    FilterConfig c = Mode(18);
    EXPECT_EQ(FilterProcess(st, c, 0.5f), 0.5f);
    for (int i = 1; i < 5; i++) EXPECT_EQ(st.y[i], 0.0f);
}

TEST(Filter, ResonanceRingsAtTheCutoff) {
    // High resonance near self-oscillation: an impulse rings at about the
    // cutoff frequency and stays finite.
    FilterState st{};
    const float rate = 48000, cutoff = 1000;
    FilterSetup(st, cutoff, 0.9f, 1.0f / rate);
    FilterConfig c = Mode(4);
    int crossings = 0;
    float prev = 0;
    for (int i = 0; i < 48000; i++) {
        float y = FilterProcess(st, c, i == 0 ? 1.0f : 0.0f);
        ASSERT_TRUE(std::isfinite(y));
        if (i > 100 && i < 4900 && (prev < 0) != (y < 0)) crossings++;
        prev = y;
    }
    double hz = crossings / 2.0 / (4800.0 / rate);
    EXPECT_NEAR(hz, cutoff, cutoff * 0.35);
}

TEST(Filter, SaturatorHeldAtFullScaleBeyondThreeOnEveryLaneType) {
    // Beyond +-3 the rational part may overflow (to a NaN at infinity); the
    // output is +-1 regardless, and the lanes give the float's bits.
    const float inf = INFINITY;
    struct Case { float x; float expect; } cases[] = {
        {-inf, -1.0f}, {-1e30f, -1.0f}, {-3.0001f, -1.0f}, {-3.0f, -1.0f}, {3.0f, 1.0f},
        {3.0001f, 1.0f}, {1e20f, 1.0f}, {inf, 1.0f}, {0.0f, 0.0f}, {-0.0f, -0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        float y = SoftClip(c.x);
        EXPECT_EQ(std::memcmp(&y, &c.expect, sizeof y), 0) << y;
        Lane4 lanes = SoftClip(Lane4{c.x, -c.x, c.x, 0.25f});
        float negated = SoftClip(-c.x), quarter = SoftClip(0.25f);
        EXPECT_EQ(std::memcmp(&lanes[0], &y, sizeof y), 0);
        EXPECT_EQ(std::memcmp(&lanes[1], &negated, sizeof y), 0);
        EXPECT_EQ(std::memcmp(&lanes[3], &quarter, sizeof y), 0);
    }
}
