/*
 * Checks the envelope's stage changes, levels and timing, first one voice at a time and then four
 * lanes at once. The single-voice tests build a config, drive an EnvelopeState through
 * EnvelopeGate and EnvelopeStep, and compare the stage and level left behind. The last test uses
 * the scalar step as the reference for EnvelopeStepLanes. Each test calls SetUpEngine at 48000
 * before it touches an envelope.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/envelope.h"
#include "engine/synth.h"
#include "tests/support/patches.h"

namespace {

EnvelopeConfig Env(bool enabled, float a, float d, float s, float r) {
    EnvelopeConfig e{};
    SetEnvelopeTimes(e, a, d, s, r);
    e.enabled = enabled;
    return e;
}

// Seconds until the stage leaves `stage`, stepping by dt.
double TimeIn(EnvelopeState& st, const EnvelopeConfig& e, EnvelopeStage stage, float dt) {
    int steps = 0;
    while (st.stage == stage && steps < 10000000) {
        EnvelopeStep(st, e, dt);
        steps++;
    }
    return steps * (double)dt;
}

}  // namespace

TEST(Envelope, GateTransitions) {
    SetUpEngine(48000);
    struct Case { const char* what; EnvelopeConfig cfg; float startLevel; EnvelopeStage stage; float level; } cases[] = {
        {"attack", Env(true, 0.1f, 1, 0.5f, 0.1f), 0.3f, Attack, 0.3f},
        {"no attack: decay from 1", Env(true, 0, 1, 0.5f, 0.1f), 0.3f, Decay, 1.0f},
        {"no attack, no decay: sustain", Env(true, 0, 0, 0.5f, 0.1f), 0.3f, Sustain, 0.5f},
        {"disabled: sustain", Env(false, 0.1f, 1, 0.7f, 0.1f), 0.3f, Sustain, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The start level of 0.3 shows which paths keep the current level: attack continues from
        // it, while the others jump to 1 or to the sustain level.
        EnvelopeState st{false, Off, c.startLevel};
        EnvelopeGate(st, c.cfg, true);
        EXPECT_EQ(st.stage, c.stage);
        EXPECT_EQ(st.level, c.level);
        // A repeated gate changes nothing.
        st.level = 0.123f;
        EnvelopeGate(st, c.cfg, true);
        EXPECT_EQ(st.level, 0.123f);
    }
}

TEST(Envelope, ReleaseWithoutTimeKeepsTheLevel) {
    SetUpEngine(48000);
    EnvelopeConfig e = Env(true, 0.1f, 1, 0.5f, 0.0f);
    EnvelopeState st{true, Decay, 0.8f};
    EnvelopeGate(st, e, false);
    EXPECT_EQ(st.stage, Off);
    EXPECT_EQ(st.level, 0.8f);
    EnvelopeGate(st, e, true);  // the next attack starts from the kept level
    EXPECT_EQ(st.stage, Attack);
    EXPECT_EQ(st.level, 0.8f);
}

TEST(Envelope, DisabledFollowsTheGate) {
    SetUpEngine(48000);
    EnvelopeConfig e = Env(false, 0, 1, 1, 0.1f);
    EnvelopeState st{false, Off, 0};
    EnvelopeGate(st, e, true);
    EXPECT_EQ(EnvelopeStep(st, e, 1.0f / 48000), 1.0f);
    EnvelopeGate(st, e, false);
    EXPECT_EQ(st.stage, Off);
    EXPECT_EQ(EnvelopeStep(st, e, 1.0f / 48000), 0.0f);
}

TEST(Envelope, SwitchedOffDuringReleaseEnds) {
    SetUpEngine(48000);
    EnvelopeConfig e = Env(true, 0, 1, 1, 2.0f);
    EnvelopeState st{false, Release, 0.6f};
    e.enabled = false;
    // The returned output and the stored level part here: the step gives 0, but st.level stays at
    // 0.6.
    EXPECT_EQ(EnvelopeStep(st, e, 1.0f / 48000), 0.0f);
    EXPECT_EQ(st.stage, Off);
    EXPECT_EQ(st.level, 0.6f);
}

TEST(Envelope, SegmentTimes) {
    SetUpEngine(48000);
    const float dt = 1.0f / 48000;
    // Decay and release are exponentials aimed past their end, so that they arrive in finite time.
    // For a release from 1 to last three release times, the target is -1 / (e^3 - 1), about
    // -0.0524; with a release time of 0.2 that gives 0.6 seconds.
    struct Case { const char* what; EnvelopeConfig cfg; EnvelopeState start; EnvelopeStage stage; double seconds; } cases[] = {
        {"attack from 0 takes the attack time", Env(true, 0.2f, 1, 0.5f, 0.1f), {true, Attack, 0}, Attack, 0.2},
        {"decay takes three decay times", Env(true, 0, 0.1f, 0.4f, 0.1f), {true, Decay, 1}, Decay, 0.3},
        {"release from 1 takes three release times", Env(true, 0, 0.05f, 1.0f, 0.2f), {false, Release, 1}, Release, 0.6},
        // From 0.5 towards -0.0524 at the release rate 10: ln(0.5524 / 0.0524) / 10.
        {"release below sustain uses the release rate", Env(true, 0, 2.0f, 0.9f, 0.1f), {false, Release, 0.5f}, Release, 0.2355},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvelopeState st = c.start;
        // One percent covers rounding over thousands of steps, and the two extra steps cover the
        // whole-step count. For 0.2 seconds the margin is about 0.00204.
        EXPECT_NEAR(TimeIn(st, c.cfg, c.stage, dt), c.seconds, c.seconds * 0.01 + 2 * dt);
    }
}

TEST(Envelope, DefaultAmpEnvelopeSwitchedOn) {
    SetUpEngine(48000);
    // A copy, so switching it on leaves the shared synth settings alone.
    EnvelopeConfig e = synth.ampEnvelope;
    e.enabled = true;
    EnvelopeState st{false, Off, 0};
    EnvelopeGate(st, e, true);
    EXPECT_EQ(st.stage, Decay);
    EXPECT_EQ(st.level, 1.0f);
    // With sustain at 1 the decay has no distance to cover, so a single step ends it.
    EnvelopeStep(st, e, 1.0f / 48000);
    EXPECT_EQ(st.stage, Sustain);
    EXPECT_EQ(st.level, 1.0f);
    EnvelopeGate(st, e, false);
    EXPECT_NEAR(TimeIn(st, e, Release, 1.0f / 48000), 0.3, 0.005);
}

TEST(Envelope, LongStepClampsAtTheSegmentEnd) {
    SetUpEngine(48000);
    EnvelopeConfig e = Env(true, 0.0001f, 0.0001f, 0.4f, 0.0001f);
    EnvelopeState st{true, Attack, 0};
    // The step is about 0.33 ms, longer than the 0.1 ms attack and the 0.3 ms that three decay
    // times take. Time left over is not carried into the next segment: the level stops at exactly
    // 1 and decay begins with the next call.
    EnvelopeStep(st, e, 16.0f / 48000);
    EXPECT_EQ(st.level, 1.0f);
    EXPECT_EQ(st.stage, Decay);
    EnvelopeStep(st, e, 16.0f / 48000);
    EXPECT_EQ(st.level, 0.4f);
    EXPECT_EQ(st.stage, Sustain);
    st.stage = Release;
    EnvelopeStep(st, e, 16.0f / 48000);
    EXPECT_EQ(st.level, 0.0f);
    EXPECT_EQ(st.stage, Off);
}

TEST(Envelope, LanesStepAsTheScalarEnvelopeEachInItsStage) {
    // One block of four voices in different stages, through the segment ends:
    // every live lane gives the scalar envelope's level and stage bit for bit,
    // and the lane outside `live` keeps its state although it is releasing.
    SetUpEngine(48000);
    struct Case { const char* what; EnvelopeConfig cfg; } cases[] = {
        {"decay to 0.5, release slower than decay", Env(true, 0.002f, 0.004f, 0.5f, 0.01f)},
        {"sustain 1: the attack ends in sustain", Env(true, 0.002f, 0.004f, 1.0f, 0.003f)},
        {"release faster than decay", Env(true, 0.002f, 0.05f, 0.3f, 0.001f)},
        {"disabled: the gate", Env(false, 0.002f, 0.004f, 0.5f, 0.01f)},
    };
    const EnvelopeState start[4] = {{true, Attack, 0.1f}, {true, Decay, 0.9f}, {false, Release, 0.7f},
                                    {false, Release, 0.4f}};
    // Lane masks use -1, all bits set, for true and 0 for false; gate below is filled the same
    // way.
    const LaneInt4 live = {-1, -1, -1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvelopeState scalar[4];
        Lane4 level;
        LaneInt4 stage, gate;
        for (int l = 0; l < 4; l++) {
            scalar[l] = start[l];
            level[l] = start[l].level;
            stage[l] = start[l].stage;
            gate[l] = start[l].gate ? -1 : 0;
        }
        // 2000 steps are about 42 ms, more than the 30 ms that the 0.01 release needs from 1.
        // Level and stage are updated in place and feed the next step.
        for (int i = 0; i < 2000; i++) {
            SCOPED_TRACE(i);
            Lane4 out = EnvelopeStepLanes(c.cfg, level, stage, gate, live, 1.0f / 48000);
            for (int l = 0; l < 3; l++) {
                float expected = EnvelopeStep(scalar[l], c.cfg, 1.0f / 48000);
                // Comparing bytes is stricter than ==, which would accept 0.0 against -0.0.
                ASSERT_EQ(std::memcmp(&out[l], &expected, sizeof expected), 0) << "lane " << l;
                ASSERT_EQ(std::memcmp(&level[l], &scalar[l].level, sizeof(float)), 0) << "lane " << l;
                ASSERT_EQ(stage[l], scalar[l].stage) << "lane " << l;
            }
            ASSERT_EQ(level[3], start[3].level);
            ASSERT_EQ(stage[3], start[3].stage);
        }
    }
}
