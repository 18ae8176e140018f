/*
 * Draws the keyboard row, the voice bullets, the LFO bar and the oscillators' frequency readouts,
 * then reads characters and colours back from the screen and compares them cell by cell. The
 * fixture gives each test a 48000 Hz engine, initialised pages and a cleared screen, in that
 * order. Some tests post notes, render audio and take the engine's view; others write the view or
 * the display state by hand. Drawing works from that snapshot, so it has to be taken or edited
 * first.
 */
#include "console/status.h"

#include <gtest/gtest.h>

#include <string>

#include "console/displays.h"
#include "console/pages.h"
#include "console/screen.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        PagesInit();
        ClearScreen();
    }
    // The readout test below writes its own value into noteFrequency, a table that outlives the
    // fixture, so it is filled again after each test.
    void TearDown() override { InitNoteFrequency(); }
};

// A real note through its amplifier envelope: key and voice change colour in
// step with the stage, everything else stays idle.
TEST_F(StatusTest, KeyAndVoiceFollowTheAmplifierStages) {
    synth.ampEnvelope.enabled = true;
    SetEnvelopeTimes(synth.ampEnvelope, 0.01f, 0.01f, 0.5f, 0.01f);
    synth.keyOctave = 4;
    PostNoteOn(synth, 60, 64);  // voice 0; column 12 at octave 4
    // Each step goes on from where the last one left the envelope, so the rows must stay in the
    // order a note passes through them. Off gives 0x07, the same as a key never played.
    const struct {
        EnvelopeStage stage;
        uint8_t attr;
    } steps[] = {{Attack, 0xA0}, {Decay, 0xC0}, {Sustain, 0x70}, {Release, 0x80}, {Off, 0x07}};
    int16_t buffer[48 * 2];
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stage);
        // Sustain lasts while the key is held, so the release is posted only once the table
        // reaches it.
        if (step.stage == Release) PostReleaseNote(synth, 60);
        EngineView view;
        EngineGetView(synth, view);
        // The stage is tested before each render, so one already reached is not run past. A buffer
        // is 48 stereo frames, 1 ms at 48000 Hz, which gives a stage 200 ms to appear.
        for (int i = 0; i < 200 && view.ampEnvState[0].stage != step.stage; i++) {
            RenderStream(0, buffer, sizeof buffer, &synth);
            EngineGetView(synth, view);
        }
        ASSERT_EQ(view.ampEnvState[0].stage, step.stage);
        DrawKeyboard(view, synth.keyOctave);
        // The column is the note less 12 times the octave: 60 - 48 = 12. Three checks cover all 80
        // columns, the next two all 16 bullets.
        EXPECT_EQ(Attrs(8, 0, 12), AttrRun(12, 0x07));
        EXPECT_EQ(Attrs(8, 12, 1), AttrRun(1, step.attr));
        EXPECT_EQ(Attrs(8, 13, 67), AttrRun(67, 0x07));
        EXPECT_EQ(Attrs(49, 57, 1), AttrRun(1, step.attr));
        EXPECT_EQ(Attrs(49, 58, 15), AttrRun(15, 0x07));
    }
}

// A note of four unison voices lights four voice bullets, in its stage;
// its key one.
TEST_F(StatusTest, EveryVoiceOfANoteShowsItsStage) {
    // Two notes of four voices take bullets 0 to 7 and leave 8 to 15 idle. Notes 62 and 60 land on
    // columns 14 and 12, so column 13 stays idle.
    synth.unisonVoices = 4;
    synth.keyOctave = 4;
    PostNoteOn(synth, 62, 64);
    PostNoteOn(synth, 60, 64);
    int16_t buffer[48 * 2];
    RenderStream(0, buffer, sizeof buffer, &synth);
    EngineView view;
    EngineGetView(synth, view);
    DrawKeyboard(view, synth.keyOctave);
    EXPECT_EQ(Attrs(49, 57, 16), AttrRun(8, 0x70) + AttrRun(8, 0x07));  // the amplifier envelope off: sustain
    EXPECT_EQ(Attrs(8, 12, 3), AttrRun(1, 0x70) + AttrRun(1, 0x07) + AttrRun(1, 0x70));
}

TEST_F(StatusTest, OctaveEightWritesOnlyThirtySixKeys) {
    // The odd colour tells cells left alone from cells redrawn as idle, 0x07. At octave 8 the keys
    // run from note 96 to 131.
    ScreenFillAttr(screen, Coord{0, 8}, 0x55, 80);
    EngineView view;
    EngineGetView(synth, view);
    auto play = [&](int v, int note, EnvelopeStage stage) {
        view.voiceNote[v] = (uint8_t)note;
        view.ampEnvState[v].stage = stage;
    };
    play(0, 96, Attack);    // column 0
    play(1, 95, Sustain);   // below the row: its voice is still coloured
    play(2, 100, Decay);    // two voices on one note: the higher decides
    play(3, 100, Release);
    play(4, 131, Decay);    // the last key, column 35
    DrawKeyboard(view, 8);
    EXPECT_EQ(Attrs(8, 0, 1), "a0");
    EXPECT_EQ(Attrs(8, 1, 3), AttrRun(3, 0x07));
    EXPECT_EQ(Attrs(8, 4, 1), "80");
    EXPECT_EQ(Attrs(8, 5, 30), AttrRun(30, 0x07));
    EXPECT_EQ(Attrs(8, 35, 1), "c0");
    EXPECT_EQ(Attrs(8, 36, 44), AttrRun(44, 0x55));  // left as they were
    // Bullets go by voice, not by key: voice 1 shows 70 though note 95 would be column -1, and
    // voices 2 and 3 keep their own colours.
    EXPECT_EQ(Attrs(49, 57, 6), "a070c080c007");
}

TEST_F(StatusTest, LfoBarMarksTheValue) {
    // The 18 cells hold 36 half cells for -1 to +1, so a value v falls in half cell (v + 1) * 18.
    // For 17/18 that is 35, the right half of cell 17; for 0 it is 18, the left half of cell 9.
    const struct {
        const char* what;
        bool enabled;
        float width;      // a pulse of width 0 is -1, of width 1 is +1
        float amplitude;
        int cell;
        uint8_t glyph;
    } cases[] = {
        {"-1: left half of the first red cell", true, 0.0f, 1.0f, 0, 0xDD},
        {"off (0): left half of the first green cell", false, 1.0f, 1.0f, 9, 0xDD},
        {"17/18: right half of the last cell", true, 1.0f, 17.0f / 18.0f, 17, 0xDE},
        {"beyond +1 stays in the bar", true, 1.0f, 3.0f, 17, 0xDE},
        {"16/18: left half of the last cell", true, 1.0f, 16.0f / 18.0f, 17, 0xDD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaveConfig lfo = synth.lfoConfig;
        // A pulse of width 0 or 1 stays on one level, so the phase passed below does not matter
        // and the amplitude alone sets the value.
        WaveSelect(lfo, 1);
        lfo.enabled = c.enabled;
        lfo.width = c.width;
        lfo.amplitude = c.amplitude;
        DrawLfoIndicator(lfo, WavePhase{0.25f, 0}, SynthWaveContext(synth));
        // The screen is not cleared between cases, so a mark left by the case before would fail
        // here.
        std::string chars(18, '~');
        chars[c.cell] = (char)c.glyph;
        EXPECT_EQ(Text(16, 41, 18), chars);
        EXPECT_EQ(Attrs(16, 41, 18), AttrRun(9, 0x47) + AttrRun(9, 0x27));
    }
}

TEST_F(StatusTest, FrequencyReadoutSwitchesToKilohertzAt20k) {
    const struct {
        const char* what;
        int osc;
        int current;     // currentPage
        int row;         // pageRow[osc]
        float hz;        // the note's frequency; bend and multiplier 1
        const char* text;
        const char* attrs;
    } cases[] = {
        {"below 20 kHz, page not current", 0, 3, 0, 19999.99f, "19999.99Hz", "12121212121212121717"},
        {"20 kHz, page not current", 1, 0, 0, 20000.0f, "  20.00kHz", "12121212121212171717"},
        {"title row selected", 1, 1, 0, 20000.0f, "  20.00kHz", "3a3a3a3a3a3a3a3f3f3f"},
        {"another row selected", 0, 0, 2, 261.63f, "  261.63Hz", "1a1a1a1a1a1a1a1a1f1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearScreen();
        currentPage = c.current;
        pageRow[c.osc] = c.row;
        DisplayState state;
        GatherDisplayState(synth, state);
        // A made-up frequency for the last voice's note gives the exact threshold values, which no
        // tuned note would.
        state.view.lastVoice = 5;
        state.view.voiceNote[5] = 100;
        noteFrequency[100] = c.hz;
        DrawFrequency(c.osc, state);
        Coord at = pagePosition[c.osc];
        EXPECT_EQ(Text(at.y, at.x + 8, 10), c.text);
        EXPECT_EQ(Attrs(at.y, at.x + 8, 10), c.attrs);
        EXPECT_EQ(Attrs(at.y, at.x + 7, 1), "07");  // nothing before it
    }
}

TEST_F(StatusTest, FrequencyIsTheLastVoicesNoteBentAndMultiplied) {
    DisplayState state;
    GatherDisplayState(synth, state);
    DrawFrequency(0, state);  // nothing played: note 0 of voice 0
    EXPECT_EQ(Text(12, 9, 10), "    8.18Hz");
    state.view.lastVoice = 3;
    state.view.voiceNote[3] = 69;
    state.pitchBend = 1.5f;
    state.oscConfig[1].frequency = 2.0f;
    // 440 Hz * 1.5 * 2 = 1320 Hz; with this factor too it would read 2475.
    state.oscConfig[1].pitchFactor = 1.875f;  // not applied
    DrawFrequency(1, state);
    EXPECT_EQ(Text(12, 29, 10), " 1320.00Hz");
}

}  // namespace
