#include "patch/step.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t none = 0;
constexpr uint32_t alt = 0x0002;
constexpr uint32_t rightAlt = 0x0001;
constexpr uint32_t ctrl = 0x0008;
constexpr uint32_t rightCtrl = 0x0004;
constexpr uint32_t shift = 0x0010;
constexpr uint32_t enhanced = 0x0100;  // the arrow keys' extra bit, ignored

enum Kind { Pitch, Fraction, Time };

struct StepCase {
    Kind kind;
    float start;
    int delta;
    uint32_t keys;
    float lo, hi;  // unused by StepTime
    float expected;
};

// Expected values are grid units times the single-precision unit, rounded.
const StepCase cases[] = {
    // Pitch, in cents of an octave.
    {Pitch, 0.0f, 1, none, -5, 5, 0.0833333358f},      // a semitone
    {Pitch, 0.0f, 1, shift, -5, 5, 1.0f},              // an octave
    {Pitch, 0.0f, 1, ctrl, -5, 5, 0.00833333377f},     // 10 cents
    {Pitch, 0.0f, 1, rightCtrl, -5, 5, 0.00833333377f},
    {Pitch, 0.0f, 1, alt, -5, 5, 0.000833333354f},     // a cent
    {Pitch, 0.0f, 1, rightAlt, -5, 5, 0.000833333354f},
    {Pitch, 0.0f, 1, alt | shift, -5, 5, 0.000833333354f},   // Alt decides
    {Pitch, 0.0f, 1, ctrl | shift, -5, 5, 0.00833333377f},   // Ctrl before Shift
    {Pitch, 0.0f, -1, enhanced, -5, 5, -0.0833333358f},
    {Pitch, 5.0f, 1, none, -5, 5, 5.0f},               // clamped at the top
    {Pitch, 5.0f, -1, none, -5, 5, 4.91666698f},       // 5900 cents
    {Pitch, -5.0f, -1, shift, -5, 5, -5.0f},
    {Pitch, 14.0f, 1, none, -8, 14, 14.0f},
    // Fractions, in 1/256.
    {Fraction, 0.5f, 1, alt, 0, 1, 129.0f / 256},
    {Fraction, 0.5f, 1, none, 0, 1, 144.0f / 256},
    {Fraction, 0.5f, -1, ctrl, 0, 1, 124.0f / 256},
    {Fraction, 0.5f, 1, shift, 0, 1, 192.0f / 256},
    {Fraction, 0.03f, 1, none, 0, 1, 24.0f / 256},     // 7.68 pulled onto 8 first
    {Fraction, 0.5f / 256, 1, none, 0, 1, 17.0f / 256},    // a half rounds away from 0
    {Fraction, -0.5f / 256, 1, none, -1, 1, 15.0f / 256},
    {Fraction, 1.0f, 1, none, 0, 1, 1.0f},
    {Fraction, -10.0f, -1, shift, -10, 10, -10.0f},
    {Fraction, 4.0f, 1, none, 0, 4, 4.0f},
    {Fraction, 0.0f, 1, ctrl, 0, 4, 0.015625f},
    // Times, in milliseconds, always 0..10 s.
    {Time, 1.0f, 1, none, 0, 0, 1.10000002f},
    {Time, 0.0f, -1, none, 0, 0, 0.0f},
    {Time, 10.0f, 1, shift, 0, 0, 10.0f},
    {Time, 0.0f, 1, alt, 0, 0, 0.00100000005f},
    {Time, 0.0f, 1, ctrl, 0, 0, 0.0100000007f},
    {Time, 0.0f, 1, shift, 0, 0, 1.0f},
};

TEST(StepTest, StepsByModifierOnTheGridWithinTheRange) {
    for (const StepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " from " << c.start << " delta "
                                        << c.delta << " keys " << c.keys);
        float v = c.start;
        switch (c.kind) {
        case Pitch: StepPitch(v, c.delta, c.keys, c.lo, c.hi); break;
        case Fraction: StepFraction(v, c.delta, c.keys, c.lo, c.hi); break;
        case Time: StepTime(v, c.delta, c.keys); break;
        }
        EXPECT_EQ(v, c.expected);
    }
}

}  // namespace
