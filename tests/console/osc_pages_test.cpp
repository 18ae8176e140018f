/*
 * Tests the two oscillator pages against the global synth and instrument: how their rows are
 * drawn, and what an edit changes in oscConfig and oscPhase. Some tests change a config and draw
 * the row themselves. Others send PageCommand, which acts on the page's current row and redraws
 * it, so they draw the pages and move to the row first. Text and colours are then read back from
 * the screen.
 */
#include "patch/params.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/device_info.h"
#include "console/pages.h"
#include "console/screen.h"
#include "engine/synth.h"
#include "engine/wave.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

std::string Text(Coord at, int count) { return ScreenChars(at, count); }

constexpr uint32_t alt = 0x0002, ctrl = 0x0008, shift = 0x0010;

class OscPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        PagesInit();
        instrument.effectsOffered = true;
        ClearScreen();
    }
    static Coord RowAt(int page, int row) { return Offset(pagePosition[page], 0, row); }
};

TEST_F(OscPagesTest, RowsShowTheirValuesAtTheRangeEnds) {
    // The setters change the config without an edit, so these cases test drawing alone.
    // Frequencies are held in octaves and shown in semitones: 5.0 gives 5 * 12 = +60.00.
    // Amplitudes are shown as percentages, so 10.0 becomes 1000.0%.
    const struct {
        int row;
        void (*set)(OscillatorConfig&);
        const char* text;
    } cases[] = {
        {1, [](OscillatorConfig& o) { WaveSelect(o, 13); }, "Poly17/Poly5      "},
        {1, [](OscillatorConfig& o) { WaveSelect(o, 2); }, "Sawtooth          "},
        {2, [](OscillatorConfig& o) { o.baseWidth = 1.0f; }, "Width:      100.0%"},
        {2, [](OscillatorConfig& o) { o.baseWidth = 0.0f; }, "Width:        0.0%"},
        {3, [](OscillatorConfig& o) { o.baseFrequency = 5.0f; }, "Frequency:  +60.00"},
        {3, [](OscillatorConfig& o) { o.baseFrequency = -5.0f; }, "Frequency:  -60.00"},
        {4, [](OscillatorConfig& o) { o.baseAmplitude = -10.0f; }, "Amplitude:-1000.0%"},
        {4, [](OscillatorConfig& o) { o.baseAmplitude = 10.0f; }, "Amplitude: 1000.0%"},
        {5, [](OscillatorConfig& o) { o.widthLfo = 0.0f; }, "Width LFO:   +0.0%"},
        // The one row that outgrows 18 cells, by design.
        {5, [](OscillatorConfig& o) { o.widthLfo = -10.0f; }, "Width LFO: -1000.0%"},
        {6, [](OscillatorConfig& o) { o.frequencyLfo = -5.0f; }, "Freq LFO:   -60.00"},
        {7, [](OscillatorConfig& o) { o.amplitudeLfo = 10.0f; }, "Ampl LFO: +1000.0%"},
        {8, [](OscillatorConfig& o) { o.subOscMode = 0; }, "Sub Osc:      None"},
        {8, [](OscillatorConfig& o) { o.subOscMode = 1; }, "Sub Osc:        \xDF\xDC"},
        {8, [](OscillatorConfig& o) { o.subOscMode = 2; }, "Sub Osc:      \xDF\xDF\xDC\xDC"},
        {9, [](OscillatorConfig& o) { o.subOscAmplitude = -10.0f; }, "Sub Ampl: -1000.0%"},
        {10, [](OscillatorConfig& o) { o.sync = true; }, "Hard Sync:      ON"},
    };
    for (int page = 0; page < 2; page++) {
        for (const auto& c : cases) {
            // Only the second oscillator has row 10, Hard Sync; the first ends at row 9.
            if (c.row >= pageTable[page].rows) continue;
            SCOPED_TRACE(testing::Message() << "page " << page << ": " << c.text);
            ClearScreen();
            c.set(synth.oscConfig[page]);
            Coord at = RowAt(page, c.row);
            DrawParamRow(synth, page, c.row, at, Active);
            // The length comes from the text because one case has 19 characters. Reading one cell
            // more proves that the row ends where expected, since ClearScreen left a blank there.
            int length = (int)std::string(c.text).size();
            EXPECT_EQ(Text(at, length + 1), std::string(c.text) + " ");
            // Only Hard Sync ends in a coloured flag: 15 cells of 0x07, then 3 of 0x02 for ON.
            int flagLength = c.row == 10 ? 3 : 0;
            EXPECT_EQ(ScreenAttrHex(at, length),
                      AttrRun(length - flagLength, 0x07) + AttrRun(flagLength, 0x02));
        }
    }
}

// A plain step is a twelfth of an octave, shown as 1.00; shift makes it a full octave, ctrl a
// tenth of a semitone and alt a hundredth. Alt wins over shift.
TEST_F(OscPagesTest, PitchStepFollowsTheModifiers) {
    const struct {
        uint32_t keys;
        const char* text;
    } cases[] = {
        {0, "Frequency:   +1.00"},
        {shift, "Frequency:  +12.00"},
        {ctrl, "Frequency:   +0.10"},
        {alt, "Frequency:   +0.01"},
        {alt | shift, "Frequency:   +0.01"},
    };
    DrawPages(instrument);
    for (int i = 0; i < 3; i++) PageCommand(instrument, pageDown, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        synth.oscConfig[0].baseFrequency = 0.0f;
        PageCommand(instrument, pageRight, c.keys, 0);
        EXPECT_EQ(Text(RowAt(0, 3), 18), c.text);
        EXPECT_EQ(ScreenAttrHex(Offset(RowAt(0, 3), -1, 0), 20),
                  AttrRun(1, 0x0E) + AttrRun(18, 0x1E) + AttrRun(1, 0x0E));
    }
    // 5.0 is the upper end: a step up must leave it there, and a step down gives 60 - 1 = 59.00.
    synth.oscConfig[0].baseFrequency = 5.0f;
    PageCommand(instrument, pageRight, 0, 0);
    EXPECT_EQ(synth.oscConfig[0].baseFrequency, 5.0f);
    PageCommand(instrument, pageLeft, 0, 0);
    EXPECT_EQ(Text(RowAt(0, 3), 18), "Frequency:  +59.00");
}

TEST_F(OscPagesTest, WaveformWrapsAndRestartsOnlyThatOscillator) {
    // Nonzero phases in every voice make the restart visible; oscillator 0 is the control and must
    // keep 0.25 and 3.
    for (int v = 0; v < voiceCount; v++)
        for (int o = 0; o < 2; o++) synth.oscPhase[v][o] = WavePhase{0.25f, 3};
    WaveSelect(synth.oscConfig[1], 0);

    // From wave 0 a step back wraps to 13, the last one, and the derived fields must match that
    // waveforms entry.
    EditParamRow(instrument, 1, 1, -1, 0);
    EXPECT_EQ(synth.oscConfig[1].wave, 13);
    EXPECT_EQ(synth.oscConfig[1].func, waveforms[13].func);
    EXPECT_EQ(synth.oscConfig[1].period, waveforms[13].period);
    EXPECT_EQ(synth.oscConfig[1].pitchFactor, waveforms[13].pitchFactor);
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(synth.oscPhase[v][1].phase, 0.0f);
        EXPECT_EQ(synth.oscPhase[v][1].cycle, 0);
        EXPECT_EQ(synth.oscPhase[v][0].phase, 0.25f);
        EXPECT_EQ(synth.oscPhase[v][0].cycle, 3);
    }

    EditParamRow(instrument, 1, 1, 1, 0);
    EXPECT_EQ(synth.oscConfig[1].wave, 0);
    EXPECT_EQ(synth.oscConfig[1].func, waveforms[0].func);
    EXPECT_EQ(synth.oscConfig[0].wave, 2);
}

TEST_F(OscPagesTest, SubOscModeWraps) {
    EditParamRow(instrument, 0, 8, -1, 0);
    EXPECT_EQ(synth.oscConfig[0].subOscMode, 3);
    DrawParamRow(synth, 0, 8, RowAt(0, 8), Active);
    EXPECT_EQ(Text(RowAt(0, 8), 18), "Sub Osc:      \xDF\xDC\xDC\xDC");
    EditParamRow(instrument, 0, 8, 1, 0);
    EXPECT_EQ(synth.oscConfig[0].subOscMode, 0);
}

TEST_F(OscPagesTest, HardSyncSetsTheSwitchAndResetsThePeriod) {
    DrawPages(instrument);
    SelectPage(instrument, 1);
    PageCommand(instrument, pageUp, 0, 1);  // row 10
    synth.oscConfig[1].sync = true;
    // The switch is already on and the period is away from 1.0, so the next command shows two
    // things: right sets rather than toggles, and the period is reset even when the switch does
    // not change.
    synth.oscConfig[1].syncPeriod = 1.7f;

    PageCommand(instrument, pageRight, 0, 1);
    EXPECT_TRUE(synth.oscConfig[1].sync);
    EXPECT_EQ(synth.oscConfig[1].syncPeriod, 1.0f);
    EXPECT_EQ(Text(RowAt(1, 10), 18), "Hard Sync:      ON");
    EXPECT_EQ(ScreenAttrHex(RowAt(1, 10), 18), AttrRun(15, 0x1E) + AttrRun(3, 0x1A));

    // Moved away again, because the command above has just reset it.
    synth.oscConfig[1].syncPeriod = 1.7f;
    PageCommand(instrument, pageLeft, 0, 1);
    EXPECT_FALSE(synth.oscConfig[1].sync);
    EXPECT_EQ(synth.oscConfig[1].syncPeriod, 1.0f);
    EXPECT_EQ(ScreenAttrHex(RowAt(1, 10), 18), AttrRun(15, 0x1E) + AttrRun(3, 0x1C));
}

}  // namespace
