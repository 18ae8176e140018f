#include "console/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devices/device_info.h"
#include "effects/effects.h"
#include "console/pages.h"
#include "console/pages.h"
#include "console/screen.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

// Notes whose voice has its gate on, in voice order.
std::vector<int> HeldNotes() {
    std::vector<int> notes;
    for (int v = 0; v < voiceCount; v++)
        if (synth.ampEnvState[v].gate) notes.push_back(synth.voiceNote[v]);
    std::sort(notes.begin(), notes.end());
    return notes;
}

void Down(uint16_t key, uint32_t state = 0) { EXPECT_TRUE(HandleConsoleKey(instrument, key, true, state)); }
void Up(uint16_t key) { EXPECT_TRUE(HandleConsoleKey(instrument, key, false, 0)); }
void Press(uint16_t key, uint32_t state = 0) {
    Down(key, state);
    Up(key);
}

// Start-up as the program runs it, with no renderer thread: posted note
// events apply at once.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpInstrument(48000);
        PagesInit();
                ClearScreen();
        DrawStaticScreen(synth);
        DrawPages(instrument);
    }
};

TEST_F(KeysTest, StaticScreenAfterStartUp) {
    EXPECT_EQ(Text(8, 0, 80), std::string(12, ' ') + "ZSXDCVGBHNJMQ2W3ER5T6Y7U" + std::string(44, ' '));
    EXPECT_EQ(Attrs(8, 0, 80), AttrRun(80, 0x07));

    EXPECT_EQ(Text(10, 0, 80),
              " - + Output:  25.0%  [ ] Key Octave: 4   F12 Antialias:  ON ~F5 AMP         OFF~");
    EXPECT_EQ(Attrs(10, 0, 80), AttrRun(1, 0x07) + AttrRun(1, 0x47) + AttrRun(1, 0x07) + AttrRun(1, 0x17) +
                                    AttrRun(17, 0x07) + AttrRun(1, 0x47) + AttrRun(1, 0x07) + AttrRun(1, 0x17) +
                                    AttrRun(32, 0x07) + AttrRun(3, 0x02) + AttrRun(2, 0x07) + AttrRun(15, 0x47) +
                                    AttrRun(3, 0x40) + AttrRun(1, 0x07));

    // OSC1 current with its title selected, the others inactive, and the
    // AMP page's third row beside them.
    EXPECT_EQ(Text(12, 0, 80), "\x10" "F1 OSC1           \x11~F2 OSC2        OFF~~F3 LFO         OFF~"
                               " Level VEL:  100.0% ");
    EXPECT_EQ(Attrs(12, 0, 80), AttrRun(1, 0x0E) + AttrRun(18, 0x3E) + AttrRun(1, 0x0E) +
                                    AttrRun(1, 0x07) + AttrRun(15, 0x47) + AttrRun(3, 0x40) + AttrRun(2, 0x07) +
                                    AttrRun(15, 0x47) + AttrRun(3, 0x40) + AttrRun(21, 0x07));
    EXPECT_EQ(Text(18, 40, 40), "~F4 FLT         OFF~~F6 FX          OFF~");

    EXPECT_EQ(Text(49, 0, 80), std::string(57, ' ') + std::string(16, '\x07') + std::string(7, ' '));
    EXPECT_EQ(Attrs(49, 0, 80), AttrRun(80, 0x07));
}

TEST_F(KeysTest, OctaveChangeMovesHeldNotesReleasingAllFirst) {
    // Z and Q at octave 4 are notes 60 and 72; one octave up Z plays 72, the
    // note Q leaves. Were Q's release not done before Z's new note, it would
    // silence Z's new note.
    Down('Z');
    Down('Q');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{60, 72}));
    Down(VkOem6);
    EXPECT_EQ(synth.keyOctave, 5);
    EXPECT_EQ(HeldNotes(), (std::vector<int>{72, 84}));
    EXPECT_EQ(Text(10, 25, 13), "Key Octave: 5");

    Up('Z');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{84}));
    Down(VkOem4);
    Down(VkOem4);
    EXPECT_EQ(synth.keyOctave, 3);
    EXPECT_EQ(HeldNotes(), (std::vector<int>{60}));
    Up('Q');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{}));
}

TEST_F(KeysTest, OctaveStopsAtItsEndsWithoutRedrawing) {
    const struct {
        int octave;
        uint16_t key;
    } cases[] = {{0, VkOem4}, {8, VkOem6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.octave);
        synth.keyOctave = c.octave;
        PrintAt(Coord{25, 10}, "xxxxxxxxxxxxx");
        Down(c.key);
        EXPECT_EQ(synth.keyOctave, c.octave);
        EXPECT_EQ(Text(10, 25, 13), "xxxxxxxxxxxxx");
    }
    // The ends of the keyboard: U at octave 8 is note 131, Z at octave 0 is 12.
    synth.keyOctave = 8;
    Down('U');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{131}));
    Up('U');
    synth.keyOctave = 0;
    Down('Z');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{12}));
}

TEST_F(KeysTest, TabWrapsOverThePagesShown) {
    const struct {
        bool effects;
        int from;
        uint32_t state;
        int to;
    } cases[] = {
        {true, 4, 0, 5}, {true, 5, 0, 0}, {true, 0, ShiftPressed, 5}, {true, 3, ShiftPressed, 2},
        {false, 4, 0, 0}, {false, 0, ShiftPressed, 4}, {false, 2, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "effects " << c.effects << " from " << c.from);
        instrument.effectsOffered = c.effects;
        SelectPage(instrument, c.from);
        Press(VkTab, c.state);
        EXPECT_EQ(currentPage, c.to);
    }
}

TEST_F(KeysTest, FunctionKeysSelectPagesAndF6NeedsEffects) {
    Press(VkF1 + 3);
    EXPECT_EQ(currentPage, 3);
    Press(VkF1 + 5);
    EXPECT_EQ(currentPage, 5);
    EXPECT_EQ(Attrs(18, 61, 18), AttrRun(15, 0x6E) + AttrRun(3, 0x6C));

    instrument.effectsOffered = false;
    ClearScreen();
    SelectPage(instrument, 0);
    std::string before = ScreenDump();
    for (int f : {5, 6, 7, 8, 10}) Press(VkF1 + f);  // F6 to F9 and F11
    EXPECT_EQ(currentPage, 0);
    EXPECT_EQ(ScreenDump(), before);
}

// The VOICE page is not there until F10 (or P) shows it under OSC1; Tab
// never reaches it and goes on among the six from it; once shown it stays.
TEST_F(KeysTest, F10OrPShowsTheVoicePage) {
    std::string empty = ScreenDump();
    for (int i = 0; i < 7; i++) {
        Press(VkTab);
        EXPECT_NE(currentPage, playPage);
    }
    Press(VkF1);
    EXPECT_EQ(ScreenDump(), empty);
    for (uint16_t key : {playPageKey, playPageLetter}) {
        SelectPage(instrument, 2);
        Press(key);
        EXPECT_EQ(currentPage, playPage);
    }
    // The title has no switch: a page that is on, selected.
    EXPECT_EQ(Text(23, 0, 20), "\x10" "F10 VOICE         \x11");
    EXPECT_EQ(Attrs(23, 1, 18), AttrRun(18, 0x3E));
    EXPECT_EQ(Text(24, 1, 18), "Mode:         Poly");
    EXPECT_EQ(Text(25, 1, 18), "Glide:      0.000s");
    EXPECT_EQ(Text(26, 1, 18), "Unison:          1");
    EXPECT_EQ(Text(27, 1, 18), "Detune:  0.0 cents");
    Press(VkRight);  // the title: nothing to switch
    EXPECT_EQ(Text(23, 1, 18), "F10 VOICE         ");
    Press(VkDown);
    Press(VkRight);
    EXPECT_EQ(synth.voiceMode, VoiceMode::Mono);
    EXPECT_EQ(Text(24, 1, 18), "Mode:         Mono");
    Press(VkDown);
    Press(VkDown);
    Press(VkRight, ShiftPressed);
    EXPECT_EQ(synth.unisonVoices, 8);
    Press(VkTab);
    EXPECT_EQ(currentPage, 0);
    EXPECT_EQ(Attrs(23, 1, 18), AttrRun(18, 0x17));  // still there, not current
    Press(playPageKey);
    Press(VkTab, ShiftPressed);
    EXPECT_EQ(currentPage, fxPage);
    instrument.effectsOffered = false;
    Press(playPageKey);
    Press(VkTab, ShiftPressed);
    EXPECT_EQ(currentPage, 4);
}

TEST_F(KeysTest, ArrowsGoToTheCurrentPage) {
    Press(VkF1 + 4);
    Press(VkDown);
    EXPECT_EQ(pageRow[4], 1);
    Press(VkRight, ShiftPressed);  // Level ENV +64/256
    EXPECT_EQ(synth.ampLevelEnv, 0.25f);
    EXPECT_EQ(Text(11, 61, 18), "Level ENV:   25.0%");
    EXPECT_EQ(pageRow[0], 0);
}

// Below 0 the output is inverted; the level stops at -400 % and 400 %, the
// bounds a patch file and the plugin's port have.
TEST_F(KeysTest, MinusRepeatsPerKeyDownWithinTheLevelsBounds) {
    const struct {
        int presses;
        float level;
        const char* text;
    } cases[] = {{2, 0.125f, "Output:  12.5%"}, {4, 0.0f, "Output:   0.0%"}, {5, -0.0625f, nullptr},
                 {68, -4.0f, "Output: -400.0%"}, {100, -4.0f, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presses);
        synth.outputLevel = 0.25f;
        for (int i = 0; i < c.presses; i++) Down(i % 2 ? VkSubtract : VkOemMinus);  // auto-repeat
        EXPECT_EQ(synth.outputLevel, c.level);
        if (c.text) {
            EXPECT_EQ(Text(10, 5, (int)std::strlen(c.text)), c.text);
        }
    }
    Down(VkOemPlus);
    Down(VkAdd);
    EXPECT_EQ(synth.outputLevel, -3.875f);
    synth.outputLevel = 3.9375f;
    for (int i = 0; i < 3; i++) Down(VkOemPlus);
    EXPECT_EQ(synth.outputLevel, 4.0f);
}

TEST_F(KeysTest, F12TogglesAntialias) {
    Press(VkF12);
    EXPECT_FALSE(synth.antialias);
    EXPECT_EQ(Text(10, 41, 18), "F12 Antialias: OFF");
    EXPECT_EQ(Attrs(10, 55, 4), AttrRun(1, 0x07) + AttrRun(3, 0x04));
    Press(VkF12);
    EXPECT_TRUE(synth.antialias);
    EXPECT_EQ(Attrs(10, 55, 4), AttrRun(1, 0x07) + AttrRun(3, 0x02));
}

TEST_F(KeysTest, NoteKeysIgnoreRepeatsAndUnseenReleases) {
    // A MIDI note 60 sounds; the key Z, never seen down, is released.
    PostNoteOn(synth, 60, 100);
    Up('Z');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{60}));
    EXPECT_FALSE(instrument.keyDown[0]);

    // Ctrl+C plays C (key index 4), repeats included only once.
    PostReleaseNote(synth, 60);
    Down('C', LeftCtrlPressed);
    Down('C', LeftCtrlPressed);
    EXPECT_TRUE(instrument.keyDown[4]);
    EXPECT_EQ(HeldNotes(), (std::vector<int>{64}));
    EXPECT_EQ(synth.voiceVelocity[synth.noteVoice[64]], 64);
    Up('C');
    EXPECT_EQ(HeldNotes(), (std::vector<int>{}));
}

TEST_F(KeysTest, ReleasingAKeyWhoseVoiceWasStolenLeavesTheNewerNote) {
    // 17 keys held on 16 voices: the 17th (E, note 76) steals voice 0 from Z.
    for (int i = 0; i < 17; i++) Down((uint8_t)keyMap[i]);
    EXPECT_EQ(synth.voiceNote[0], 76);
    EXPECT_EQ(HeldNotes().size(), 16u);

    Up('Z');
    EXPECT_TRUE(synth.ampEnvState[0].gate);
    EXPECT_EQ(synth.voiceNote[0], 76);
    EXPECT_EQ(HeldNotes().size(), 16u);

    Up('E');
    EXPECT_FALSE(synth.ampEnvState[0].gate);
    EXPECT_EQ(HeldNotes().size(), 15u);

    ReleaseNoteKeys(instrument);
    EXPECT_EQ(HeldNotes(), (std::vector<int>{}));
    for (bool held : instrument.keyDown) EXPECT_FALSE(held);
}

TEST_F(KeysTest, EscapeIsLeftToTheCaller) {
    Down('Z');
    std::string before = ScreenDump();
    EXPECT_FALSE(HandleConsoleKey(instrument, VkEscape, true, 0));
    EXPECT_TRUE(HandleConsoleKey(instrument, VkEscape, false, 0));
    EXPECT_EQ(ScreenDump(), before);
    EXPECT_EQ(HeldNotes(), (std::vector<int>{60}));
}

}  // namespace
