#include <gtest/gtest.h>

#include <cmath>

#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

TEST(SynthState, DefaultsAfterStartup) {
    SetUpEngine(48000);
    EXPECT_TRUE(oscConfig[0].enabled);
    EXPECT_FALSE(oscConfig[1].enabled);
    for (int o = 0; o < 2; o++) {
        SCOPED_TRACE(o);
        EXPECT_EQ(oscConfig[o].wave, 2);
        EXPECT_EQ(oscConfig[o].func, &WaveSawtooth);
        EXPECT_EQ(oscConfig[o].period, 2147483647);
        EXPECT_EQ(oscConfig[o].subOscMode, 0);
        EXPECT_EQ(oscConfig[o].syncPeriod, 1.0f);
    }
    EXPECT_FALSE(filterConfig.enabled);
    EXPECT_FALSE(lfoConfig.enabled);
    EXPECT_EQ(lfoConfig.func, &WaveSine);
    EXPECT_FALSE(ampEnvelope.enabled);
    EXPECT_FALSE(filterEnvelope.enabled);
    EXPECT_EQ(outputLevel, 0.25f);
    EXPECT_EQ(pitchBend, 1.0f);
    EXPECT_EQ(keyOctave, 4);
    EXPECT_TRUE(antialias.load());
    // The mix is the row of the default mode, not just the stored mode.
    EXPECT_EQ(filterConfig.mode, 4);
    for (int i = 0; i < 5; i++) EXPECT_EQ(filterConfig.mix[i], filterModeMix[4][i]);
    EXPECT_EQ(ampEnvelope.attackRate, 10000.0f);
    EXPECT_EQ(ampEnvelope.decayRate, 1.0f);
    EXPECT_EQ(ampEnvelope.releaseRate, 10.0f);
    EXPECT_EQ(ampEnvelope.sustain, 1.0f);
    EXPECT_EQ(filterEnvelope.sustain, 0.0f);
    EXPECT_EQ(ampLevelEnv, 0.0f);
    EXPECT_EQ(ampLevelVel, 1.0f);
}

TEST(SynthState, NoteFrequencies) {
    SetUpEngine(48000);
    struct Case { int note; float hz; float tolerance; } cases[] = {
        {69, 440.0f, 0.0f}, {57, 220.0f, 0.0f}, {81, 880.0f, 0.0f},
        {0, 8.1758f, 0.0001f}, {131, 15804.27f, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_NEAR(noteFrequency[c.note], c.hz, c.tolerance);
    }
    for (int n = 12; n < noteCount; n++) EXPECT_NEAR(noteFrequency[n] / noteFrequency[n - 12], 2.0f, 1e-6f);
}

TEST(SynthState, EnvelopeConstants) {
    SetUpEngine(48000);
    EXPECT_NEAR(attackOvershoot, 0.5819767f, 1e-7f);
    EXPECT_NEAR(decayUndershoot, -0.0523957f, 1e-7f);
}
