/*
 * Tests the LFO, filter and amplifier pages: the text of their rows and the fields an edit must
 * keep in step. Drawing tests set a synth field and read the row with RowText. Editing tests seed
 * the global synth, step one row, then check the stored value together with what is derived from
 * it, such as a frequency from its exponent or a rate from its time. Floats are compared exactly,
 * so even a change in the order of arithmetic can fail a test.
 */
#include "patch/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "console/pages.h"
#include "console/screen.h"
#include "engine/filter.h"
#include "engine/synth.h"
#include "engine/wave.h"
#include "tests/support/patches.h"

namespace {

constexpr int lfoPage = 2, filterPage = 3, ampPage = 4;
constexpr uint32_t ctrl = 0x0008, shift = 0x0010;

class PatchPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        PagesInit();
        ClearScreen();
    }
    // Draws through the page's own table entry as Active, not Selected, and reads the 18 content
    // cells. The screen is not cleared first, so a short text needs its padding drawn to match
    // after a longer one.
    static std::string RowText(int page, int row) {
        Coord at = Offset(pagePosition[page], 0, row);
        pageTable[page].draw(synth, page, row, at, Active);
        return ScreenChars(at, 18);
    }
};

TEST_F(PatchPagesTest, DefaultsAsDrawnAtStart) {
    const struct {
        int page;
        // Sized for the filter page, the longest at 11 rows. Entries not given are null, and the
        // loop below runs to the page's row count, so a new row needs its text here.
        const char* rows[11];
    } pages[] = {
        {lfoPage, {"F3 LFO         OFF", "Sine              ", "Width:       50.0%",
                   "Freq:      1.000Hz"}},
        {filterPage, {"F4 FLT         OFF", "Low-Pass 4        ", "Resonance:   0.000",
                      "Cutoff:       0.00", "Cutoff LFO:   0.00", "Cutoff ENV:   0.00",
                      "Cutoff VEL:   0.00", "Attack:     0.000s", "Decay:      1.000s",
                      "Sustain:      0.0%", "Release:    0.100s"}},
        {ampPage, {"F5 AMP         OFF", "Level ENV:    0.0%", "Level VEL:  100.0%",
                   "Attack:     0.000s", "Decay:      1.000s", "Sustain:    100.0%",
                   "Release:    0.100s"}},
    };
    for (const auto& p : pages) {
        for (int row = 0; row < pageTable[p.page].rows; row++) {
            SCOPED_TRACE(testing::Message() << "page " << p.page << " row " << row);
            EXPECT_EQ(RowText(p.page, row), p.rows[row]);
        }
    }
}

TEST_F(PatchPagesTest, RowsShowTheirValuesAtTheRangeEnds) {
    // The fields are set directly, with no edit and so no limits or derived values: the LFO
    // frequency is written in hertz without its exponent. Cutoffs are held in octaves and shown in
    // semitones, so -10 gives -120.00; a resonance of 0.015625 rounds to 0.016.
    const struct {
        int page, row;
        void (*set)();
        const char* text;
    } cases[] = {
        {lfoPage, 2, [] { synth.lfoConfig.width = 1.0f; }, "Width:      100.0%"},
        {lfoPage, 3, [] { synth.lfoConfig.frequency = 16384.0f; }, "Freq:  16384.000Hz"},
        {lfoPage, 3, [] { synth.lfoConfig.frequency = 0.00390625f; }, "Freq:      0.004Hz"},
        {filterPage, 1, [] { synth.filterConfig.mode = 24; }, "Phase Shift 4     "},
        {filterPage, 2, [] { synth.filterConfig.resonance = 4.0f; }, "Resonance:   4.000"},
        {filterPage, 2, [] { synth.filterConfig.resonance = 0.015625f; }, "Resonance:   0.016"},
        {filterPage, 3, [] { synth.filterConfig.cutoff = -10.0f; }, "Cutoff:    -120.00"},
        {filterPage, 3, [] { synth.filterConfig.cutoff = 10.0f; }, "Cutoff:     120.00"},
        {filterPage, 4, [] { synth.filterConfig.cutoffLfo = -10.0f; }, "Cutoff LFO:-120.00"},
        {filterPage, 5, [] { synth.filterConfig.cutoffEnv = 10.0f; }, "Cutoff ENV: 120.00"},
        {filterPage, 6, [] { synth.filterConfig.cutoffVel = -10.0f; }, "Cutoff VEL:-120.00"},
        {filterPage, 7, [] { synth.filterEnvelope.attack = 10.0f; }, "Attack:    10.000s"},
        {filterPage, 9, [] { synth.filterEnvelope.sustain = 1.0f; }, "Sustain:    100.0%"},
        {filterPage, 10, [] { synth.filterEnvelope.release = 0.0f; }, "Release:    0.000s"},
        {ampPage, 1, [] { synth.ampLevelEnv = 1.0f; }, "Level ENV:  100.0%"},
        {ampPage, 2, [] { synth.ampLevelVel = 0.0f; }, "Level VEL:    0.0%"},
        {ampPage, 4, [] { synth.ampEnvelope.decay = 10.0f; }, "Decay:     10.000s"},
        {ampPage, 5, [] { synth.ampEnvelope.sustain = 0.0f; }, "Sustain:      0.0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClearScreen();
        c.set();
        EXPECT_EQ(RowText(c.page, c.row), c.text);
        // From one cell left of the row to one cell past it. Each cell gives two hex digits, and
        // all 20 must be 07: no highlight, no spill.
        Coord at = Offset(pagePosition[c.page], -1, c.row);
        std::string grey;
        for (int k = 0; k < 20; k++) grey += "07";
        EXPECT_EQ(ScreenAttrHex(at, 20), grey);
    }
}

// The row steps the base-2 logarithm of the frequency. A plain step adds 1/12, so 1 Hz becomes
// 2^(1/12) = 1.059 Hz; shift adds 1 and doubles it. The exponent stays within -8 and 14, which
// gives 0.00390625 to 16384 Hz.
TEST_F(PatchPagesTest, LfoFrequencyStepsItsExponent) {
    const struct {
        float exponent;
        int delta;
        uint32_t keys;
        float expectedExponent;
        const char* text;
    } cases[] = {
        {0.0f, 1, 0, 0.0833333358f, "Freq:      1.059Hz"},
        {0.0f, 1, shift, 1.0f, "Freq:      2.000Hz"},
        {14.0f, 1, 0, 14.0f, "Freq:  16384.000Hz"},
        {-8.0f, -1, 0, -8.0f, "Freq:      0.004Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the exponent is seeded; the frequency still holds the previous case's result. At 14
        // the edit leaves the exponent alone but must write 16384 over the 2.0 from the case
        // before.
        synth.lfoFrequencyLog2 = c.exponent;
        EditParamRow(instrument, lfoPage, 3, c.delta, c.keys);
        EXPECT_EQ(synth.lfoFrequencyLog2, c.expectedExponent);
        EXPECT_EQ(synth.lfoConfig.frequency, (float)std::pow(2.0, (double)c.expectedExponent));
        EXPECT_EQ(RowText(lfoPage, 3), c.text);
    }
}

TEST_F(PatchPagesTest, LfoWaveformWrapsAndRestartsTheLfo) {
    synth.lfoPhase = WavePhase{0.6f, 7};
    EditParamRow(instrument, lfoPage, 1, -1, 0);
    EXPECT_EQ(synth.lfoConfig.wave, 13);
    EXPECT_EQ(synth.lfoConfig.func, waveforms[13].func);
    EXPECT_EQ(synth.lfoConfig.period, waveforms[13].period);
    EXPECT_EQ(synth.lfoPhase.phase, 0.0f);
    EXPECT_EQ(synth.lfoPhase.cycle, 0);
    EXPECT_EQ(RowText(lfoPage, 1), "Poly17/Poly5      ");
}

TEST_F(PatchPagesTest, FilterModeWrapsAndCopiesItsMix) {
    const struct {
        int start, delta, expected;
        const char* name;
    } cases[] = {
        {4, 1, 5, "High-Pass 1       "},
        {0, -1, 24, "Phase Shift 4     "},
        {24, 1, 0, "Peak              "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        synth.filterConfig.mode = c.start;
        // The mix starts out matching the old mode, so an edit that moves the mode alone fails the
        // comparison below.
        std::memcpy(synth.filterConfig.mix, filterModes[c.start].mix, sizeof synth.filterConfig.mix);
        EditParamRow(instrument, filterPage, 1, c.delta, 0);
        EXPECT_EQ(synth.filterConfig.mode, c.expected);
        EXPECT_EQ(std::memcmp(synth.filterConfig.mix, filterModes[c.expected].mix, sizeof synth.filterConfig.mix), 0);
        EXPECT_EQ(RowText(filterPage, 1), c.name);
    }
}

TEST_F(PatchPagesTest, FilterSwitchMovesFilterAndEnvelopeTogether) {
    EditParamRow(instrument, filterPage, 0, 1, 0);
    EXPECT_TRUE(synth.filterConfig.enabled);
    EXPECT_TRUE(synth.filterEnvelope.enabled);
    EXPECT_EQ(RowText(filterPage, 0), "F4 FLT          ON");
    EditParamRow(instrument, filterPage, 0, -1, 0);
    EXPECT_FALSE(synth.filterConfig.enabled);
    EXPECT_FALSE(synth.filterEnvelope.enabled);
}

// A rate is the reciprocal of its time, 1 / 0.01 being about 100; a time of 0 gets 10000 instead
// of a division by zero.
TEST_F(PatchPagesTest, EnvelopeTimesCarryTheirRates) {
    const struct {
        int page, row;
        float start;
        int delta;
        uint32_t keys;
        float time, rate;
        const char* text;
    } cases[] = {
        {filterPage, 7, 0.0f, -1, 0, 0.0f, 10000.0f, "Attack:     0.000s"},
        {filterPage, 8, 0.0f, 1, ctrl, 0.0100000007f, 99.9999924f, "Decay:      0.010s"},
        {filterPage, 10, 10.0f, 1, shift, 10.0f, 0.100000001f, "Release:   10.000s"},
        {ampPage, 3, 10.0f, 1, shift, 10.0f, 0.100000001f, "Attack:    10.000s"},
        {ampPage, 4, 1.0f, 1, 0, 1.10000002f, 0.909090877f, "Decay:      1.100s"},
        {ampPage, 6, 0.0f, -1, 0, 0.0f, 10000.0f, "Release:    0.000s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " row " << c.row);
        EnvelopeConfig& env = c.page == ampPage ? synth.ampEnvelope : synth.filterEnvelope;
        bool attack = (c.page == ampPage && c.row == 3) || (c.page == filterPage && c.row == 7);
        bool decay = (c.page == ampPage && c.row == 4) || (c.page == filterPage && c.row == 8);
        // Anything that is neither attack nor decay falls through to release, so a sustain row
        // does not fit in this table.
        float& time = attack ? env.attack : decay ? env.decay : env.release;
        float& rate = attack ? env.attackRate : decay ? env.decayRate : env.releaseRate;
        time = c.start;
        // None of the expected rates is negative, so -1 shows that the edit writes the rate even
        // when the time is already at its limit and does not move.
        rate = -1.0f;
        pageTable[c.page].edit(instrument, c.page, c.row, c.delta, c.keys);
        EXPECT_EQ(time, c.time);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(RowText(c.page, c.row), c.text);
    }
}

}  // namespace
