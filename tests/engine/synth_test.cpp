#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

TEST(SynthState, DefaultsAfterStartup) {
    SetUpEngine(48000);
    EXPECT_TRUE(synth.oscConfig[0].enabled);
    EXPECT_FALSE(synth.oscConfig[1].enabled);
    for (int o = 0; o < 2; o++) {
        SCOPED_TRACE(o);
        EXPECT_EQ(synth.oscConfig[o].wave, 2);
        EXPECT_EQ(synth.oscConfig[o].func, &WaveSawtooth);
        EXPECT_EQ(synth.oscConfig[o].period, 2147483647);
        EXPECT_EQ(synth.oscConfig[o].subOscMode, 0);
        EXPECT_EQ(synth.oscConfig[o].syncPeriod, 1.0f);
    }
    EXPECT_FALSE(synth.filterConfig.enabled);
    EXPECT_FALSE(synth.lfoConfig.enabled);
    EXPECT_EQ(synth.lfoConfig.func, &WaveSine);
    EXPECT_FALSE(synth.ampEnvelope.enabled);
    EXPECT_FALSE(synth.filterEnvelope.enabled);
    EXPECT_EQ(synth.outputLevel, 0.25f);
    EXPECT_EQ(synth.pitchBend, 1.0f);
    EXPECT_EQ(synth.keyOctave, 4);
    EXPECT_TRUE(synth.antialias);
    // The mix is the row of the default mode, not just the stored mode.
    EXPECT_EQ(synth.filterConfig.mode, 4);
    for (int i = 0; i < 5; i++) EXPECT_EQ(synth.filterConfig.mix[i], filterModes[4].mix[i]);
    EXPECT_EQ(synth.ampEnvelope.attackRate, 10000.0f);
    EXPECT_EQ(synth.ampEnvelope.decayRate, 1.0f);
    EXPECT_EQ(synth.ampEnvelope.releaseRate, 10.0f);
    EXPECT_EQ(synth.ampEnvelope.sustain, 1.0f);
    EXPECT_EQ(synth.filterEnvelope.sustain, 0.0f);
    EXPECT_EQ(synth.ampLevelEnv, 0.0f);
    EXPECT_EQ(synth.ampLevelVel, 1.0f);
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

namespace {

// Two different instruments, each with a noise source (so a shared
// generator would show) and its own rate: a chord on the heavy patch with a
// noise second oscillator, and a single note of sample-and-hold noise
// through the filter with a noise LFO on the pitch.
std::vector<int16_t> Play(Synth& s, int which) {
    SetUpEngine(s, which == 0 ? 48000 : 44100);
    if (which == 0) {
        SetHeavyPatch(s);
        SetOscWave(s, 1, 4);
        for (int note : {48, 55, 60, 64}) PostNoteOn(s, note, 100);
    } else {
        SetOscWave(s, 0, 5);
        SetFilterEnabled(s, true);
        SetFilterMode(s, 9);
        s.filterConfig.resonance = 2.0f;
        s.lfoConfig.enabled = true;
        SetLfoWave(s, 4);
        s.oscConfig[0].frequencyLfo = 0.1f;
        PostNoteOn(s, 72, 64);
    }
    std::vector<int16_t> out;
    int16_t block[2 * 441];
    for (int b = 0; b < 200; b++) {
        if (b == 120) PostReleaseAllVoices(s);
        RenderStream(0, block, sizeof block, &s);
        out.insert(out.end(), block, block + 2 * 441);
    }
    return out;
}

}  // namespace

// Two instances in one process share nothing but the start-up tables: each
// renders on its own thread exactly what it renders alone. The threads start
// first, so the tables are built by whichever instance gets there first.
TEST(SynthThreads, TwoInstancesRenderOnTwoThreadsAsEachAlone) {
    auto a = std::make_unique<Synth>(), b = std::make_unique<Synth>();
    std::vector<int16_t> together[2];
    std::thread first([&] { together[0] = Play(*a, 0); });
    std::thread second([&] { together[1] = Play(*b, 1); });
    first.join();
    second.join();
    auto alone = std::make_unique<Synth>();
    std::vector<int16_t> aloneA = Play(*alone, 0);
    std::vector<int16_t> aloneB = Play(*alone, 1);
    EXPECT_NE(aloneA, aloneB);
    EXPECT_TRUE(together[0] == aloneA) << "the first instance";
    EXPECT_TRUE(together[1] == aloneB) << "the second instance";
    // And it is not silence that agrees.
    int peak = 0;
    for (int16_t x : aloneB) peak = std::max(peak, std::abs((int)x));
    EXPECT_GT(peak, 1000);
}
