#include "instrument/midi_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/debug.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/measure.h"
#include "tests/support/patches.h"

namespace {

uint32_t Msg(uint32_t status, uint32_t data1 = 0, uint32_t data2 = 0) { return status | data1 << 8 | data2 << 16; }

class MidiMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpEngine(48000);
        DebugSetCapture(&log);
    }
    void TearDown() override {
        DebugSetCapture(nullptr);
        instrument.channels = midiAllChannels;
    }
    std::string Line(uint32_t msg, uint32_t timeMs) {
        log.clear();
        MidiShortMessage(instrument, msg, timeMs);
        return log;
    }
    bool Gated(int v) const { return synth.ampEnvState[v].gate; }
    std::string log;
};

TEST_F(MidiMessageTest, LogsOneLinePerMessage) {
    struct Case {
        uint32_t msg;
        uint32_t timeMs;
        const char* line;
    };
    const Case cases[] = {
        {Msg(0x99, 60, 64), 61005, "  61.005s #10 Note On:        note=60 velocity=64\n"},
        {Msg(0x90, 60, 0), 0, "   0.000s #01 Note On:        note=60 velocity=0\n"},
        {Msg(0x8f, 61, 30), 999, "   0.999s #16 Note Off:       note=61 velocity=30\n"},
        {Msg(0xa2, 62, 5), 1000, "   1.000s #03 Key Pressure:   note=62 pressure=5\n"},
        {Msg(0xb0, 7, 100), 12345, "  12.345s #01 Control Change: control=7 value=100\n"},
        {Msg(0xb0, 119, 1), 0, "   0.000s #01 Control Change: control=119 value=1\n"},
        {Msg(0xb0, 120, 0), 0, "   0.000s #01 All Sound Off\n"},
        {Msg(0xb0, 121, 0), 0, "   0.000s #01 Reset All Controllers\n"},
        {Msg(0xb0, 122, 0), 0, "   0.000s #01 Local Control Off\n"},
        {Msg(0xb0, 122, 127), 0, "   0.000s #01 Local Control On\n"},
        {Msg(0xb0, 123, 0), 0, "   0.000s #01 All Notes Off\n"},
        {Msg(0xb0, 124, 0), 0, "   0.000s #01 Omni Mode Off\n"},
        {Msg(0xb0, 125, 0), 0, "   0.000s #01 Omni Mode On\n"},
        {Msg(0xb0, 126, 3), 0, "   0.000s #01 Mono Mode On 3\n"},
        {Msg(0xb0, 127, 0), 0, "   0.000s #01 Poly Mode On\n"},
        {Msg(0xc5, 12), 0, "   0.000s #06 Program Change: program=12\n"},
        {Msg(0xd0, 90), 0, "   0.000s #01 Channel Pressure: pressure=90\n"},
        {Msg(0xe0, 0, 64), 0, "   0.000s #01 Pitch Wheel Change: value=0\n"},
        {Msg(0xe0, 0, 0), 0, "   0.000s #01 Pitch Wheel Change: value=-8192\n"},
        {Msg(0xe0, 127, 127), 0, "   0.000s #01 Pitch Wheel Change: value=8191\n"},
        {Msg(0xf8), 250, "   0.250s System f8 00 00\n"},
        {Msg(0xfe), 250, "   0.250s System fe 00 00\n"},
        {Msg(0xf2, 1, 2), 4294967295u, "4294967.295s System f2 01 02\n"},
        // A status byte alone: the missing data bytes arrive as 0.
        {Msg(0x90), 0, "   0.000s #01 Note On:        note=0 velocity=0\n"},
        // Data bytes are 7 bits; a stray bit 7 is not taken for a note above 127.
        {Msg(0x90, 0xbc, 0xff), 0, "   0.000s #01 Note On:        note=60 velocity=127\n"},
        // No status byte at all: shown as it came, like a system message.
        {Msg(0x3c, 0x40), 0, "   0.000s System 3c 40 00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Line(c.msg, c.timeMs), c.line);
    }
}

TEST_F(MidiMessageTest, NotesStartAndRelease) {
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    EXPECT_EQ(synth.voiceNote[0], 60);
    EXPECT_EQ(synth.voiceVelocity[0], 100);
    EXPECT_TRUE(Gated(0));
    MidiShortMessage(instrument, Msg(0x93, 62, 90), 0);  // any channel plays
    EXPECT_EQ(synth.voiceNote[1], 62);
    MidiShortMessage(instrument, Msg(0x90, 60, 0), 0);  // note-on at velocity 0 releases
    EXPECT_FALSE(Gated(0));
    EXPECT_TRUE(Gated(1));
    MidiShortMessage(instrument, Msg(0x80, 62, 64), 0);
    EXPECT_FALSE(Gated(1));
}

TEST_F(MidiMessageTest, NoteOffLeavesAStolenVoiceSounding) {
    // Voice 0 plays 60; 60 released; voice 0 reused for 62. A late note-off
    // for 60 must not cut 62.
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    MidiShortMessage(instrument, Msg(0x80, 60, 0), 0);
    MidiShortMessage(instrument, Msg(0x90, 62, 100), 0);
    ASSERT_EQ(synth.voiceNote[0], 62);
    MidiShortMessage(instrument, Msg(0x80, 60, 0), 0);
    EXPECT_TRUE(Gated(0));
}

TEST_F(MidiMessageTest, PitchWheelSetsTheBend) {
    struct Case {
        uint32_t data1, data2;
        int wheel;
        float bend;
    };
    const Case cases[] = {
        {0, 64, 0, 1.0f},
        {0, 0, -8192, 0.890899f},
        {127, 127, 8191, 1.122446f},
        {0, 96, 4096, 1.0594631f},  // one semitone up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheel);
        MidiShortMessage(instrument, Msg(0xe0, c.data1, c.data2), 0);
        EXPECT_EQ(synth.pitchWheel, c.wheel);
        EXPECT_NEAR(synth.pitchBend, c.bend, 2e-6f);
    }
    MidiShortMessage(instrument, Msg(0xe0, 0, 0), 0);
    MidiShortMessage(instrument, Msg(0xbf, 121, 0), 0);
    EXPECT_EQ(synth.pitchWheel, 0);
    EXPECT_EQ(synth.pitchBend, 1.0f);
}

TEST_F(MidiMessageTest, OtherMessagesChangeNothing) {
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    MidiShortMessage(instrument, Msg(0xe0, 0, 80), 0);
    float bend = synth.pitchBend;
    const uint32_t messages[] = {
        Msg(0xa0, 60, 50), Msg(0xb0, 1, 64),  Msg(0xb0, 64, 127), Msg(0xb0, 122, 0), Msg(0xb0, 124, 0),
        Msg(0xb0, 125, 0), Msg(0xb0, 126, 1), Msg(0xb0, 127, 0),  Msg(0xc0, 5),      Msg(0xd0, 70),
        Msg(0xf8),         Msg(0xfe),         Msg(0xff),          Msg(0x3c, 0x40),
    };
    for (uint32_t m : messages) {
        SCOPED_TRACE(m);
        MidiShortMessage(instrument, m, 0);
        EXPECT_TRUE(Gated(0));
        EXPECT_EQ(synth.voiceNote[0], 60);
        EXPECT_FALSE(Gated(1));
        EXPECT_EQ(synth.pitchBend, bend);
    }
}

TEST_F(MidiMessageTest, AllNotesOffReleasesAVoiceThatTookANoteLater) {
    // Voice 1 holds 60. Voice 0, freed, then takes 60 as well, so the note
    // table names voice 0 for both. Releasing by each voice's note through
    // that table would leave voice 1 sounding.
    MidiShortMessage(instrument, Msg(0x90, 50, 100), 0);
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    MidiShortMessage(instrument, Msg(0x80, 50, 0), 0);
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    MidiShortMessage(instrument, Msg(0x90, 64, 100), 0);
    ASSERT_EQ(synth.voiceNote[0], 60);
    ASSERT_EQ(synth.voiceNote[1], 60);
    ASSERT_EQ(synth.noteVoice[60], 0);
    ASSERT_TRUE(Gated(0) && Gated(1) && Gated(2));
    MidiShortMessage(instrument, Msg(0xb0, 123, 0), 0);
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(Gated(v));
    }
}

TEST_F(MidiMessageTest, ChannelsNotPlayedAreLoggedAndChangeNothing) {
    // Channel 1 plays and holds 60 with a bend; everything on channel 2 is
    // logged as usual and leaves the engine as it was.
    instrument.channels = 0x0001;
    MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
    MidiShortMessage(instrument, Msg(0xe0, 0, 80), 0);
    float bend = synth.pitchBend;
    struct Case {
        uint32_t msg;
        const char* line;
    };
    const Case cases[] = {
        {Msg(0x91, 62, 100), "   0.000s #02 Note On:        note=62 velocity=100\n"},
        {Msg(0x91, 60, 0), "   0.000s #02 Note On:        note=60 velocity=0\n"},
        {Msg(0x81, 60, 0), "   0.000s #02 Note Off:       note=60 velocity=0\n"},
        {Msg(0xb1, 123, 0), "   0.000s #02 All Notes Off\n"},
        {Msg(0xb1, 121, 0), "   0.000s #02 Reset All Controllers\n"},
        {Msg(0xe1, 0, 0), "   0.000s #02 Pitch Wheel Change: value=-8192\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Line(c.msg, 0), c.line);
        EXPECT_TRUE(Gated(0));
        EXPECT_EQ(synth.voiceNote[0], 60);
        EXPECT_FALSE(Gated(1));
        EXPECT_EQ(synth.pitchBend, bend);
    }
    // The played channel still acts; so do all channels again by default.
    MidiShortMessage(instrument, Msg(0x80, 60, 0), 0);
    EXPECT_FALSE(Gated(0));
    instrument.channels = midiAllChannels;
    MidiShortMessage(instrument, Msg(0x9f, 64, 100), 0);
    EXPECT_TRUE(Gated(0));
}

TEST(MidiChannels, ParsesListsAndRanges) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t channels;
    };
    const Case cases[] = {
        {"1", true, 0x0001},      {"16", true, 0x8000},    {"1-16", true, 0xffff},
        {"1-9,11-16", true, 0xfdff}, {"10", true, 0x0200}, {"3,3,1-4", true, 0x000f},
        {"5-5", true, 0x0010},    {"", false, 0},          {"0", false, 0},
        {"17", false, 0},         {"1-17", false, 0},      {"9-1", false, 0},
        {"1,", false, 0},         {",1", false, 0},        {"1,,2", false, 0},
        {"1-", false, 0},         {"-3", false, 0},        {"1-2-3", false, 0},
        {" 1", false, 0},         {"1 ", false, 0},        {"+1", false, 0},
        {"100", false, 0},        {"ten", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t channels = 0x1234;
        EXPECT_EQ(ParseMidiChannels(c.text, channels), c.ok);
        EXPECT_EQ(channels, c.ok ? c.channels : 0x1234);
    }
}

TEST(MidiPackMessage, MissingBytesAreZero) {
    const uint8_t bytes[] = {0x90, 0x3c, 0x40, 0x99};
    EXPECT_EQ(MidiPackMessage(bytes, 4), 0x403c90u);
    EXPECT_EQ(MidiPackMessage(bytes, 2), 0x3c90u);
    EXPECT_EQ(MidiPackMessage(bytes, 0), 0u);
}


// The notes of the gated voices, in order.
std::vector<int> GatedNotes() {
    std::vector<int> notes;
    for (int v = 0; v < voiceCount; v++)
        if (synth.ampEnvState[v].gate) notes.push_back(synth.voiceNote[v]);
    std::sort(notes.begin(), notes.end());
    return notes;
}

MidiSwitches Pedal() {
    MidiSwitches s;
    s.sustainPedal = true;
    return s;
}

TEST_F(MidiMessageTest, SustainPedalSequencesEndWithTheVoicesExpected) {
    // Key: the computer keyboard's note; Lost: the MIDI link goes away.
    enum Kind { On, Off, PedalDown, PedalUp, NotesOff, ResetAll, Wait, Key, Lost };
    struct Step {
        Kind kind;
        int channel = 1;  // 1..16
        int note = 0;
    };
    struct Case {
        const char* name;
        bool pedalOn;
        uint16_t channels;
        std::vector<Step> steps;
        std::vector<int> gated;
    };
    const Case cases[] = {
        {"a key released under the pedal sounds on", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Off, 1, 60}}, {60}},
        {"pedal up releases it", true, 0xffff, {{On, 1, 60}, {PedalDown}, {Off, 1, 60}, {PedalUp}}, {}},
        {"a key still down at pedal up goes on", true, 0xffff,
         {{PedalDown}, {On, 1, 60}, {On, 1, 64}, {Off, 1, 60}, {PedalUp}}, {64}},
        {"re-struck while sustained, its key holds it past pedal up", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Off, 1, 60}, {On, 1, 60}, {PedalUp}}, {60}},
        {"re-struck, released after pedal up", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Off, 1, 60}, {On, 1, 60}, {PedalUp}, {Off, 1, 60}}, {}},
        {"re-struck and released under the pedal", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Off, 1, 60}, {On, 1, 60}, {Off, 1, 60}, {PedalUp}}, {}},
        {"pedal down twice, up once", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {PedalDown}, {Off, 1, 60}, {PedalUp}}, {}},
        {"the pedal of channel 1 holds a note of channel 2", true, 0xffff,
         {{On, 2, 60}, {PedalDown, 1}, {Off, 2, 60}}, {60}},
        {"a pitch doubled on two voices, both sustained", true, 0xffff,
         {{On, 1, 50}, {On, 1, 60}, {Off, 1, 50}, {Wait}, {On, 2, 60}, {PedalDown}, {Off, 1, 60}, {Off, 2, 60}},
         {60, 60}},
        {"a pitch doubled on two voices, pedal up", true, 0xffff,
         {{On, 1, 50}, {On, 1, 60}, {Off, 1, 50}, {Wait}, {On, 2, 60}, {PedalDown}, {Off, 1, 60}, {Off, 2, 60},
          {PedalUp, 2}},
         {}},
        {"All Notes Off under the pedal sustains", true, 0xffff,
         {{On, 1, 60}, {On, 2, 64}, {PedalDown}, {NotesOff, 2}}, {60, 64}},
        {"All Notes Off under the pedal, pedal up", true, 0xffff,
         {{On, 1, 60}, {On, 2, 64}, {PedalDown}, {NotesOff, 2}, {PedalUp}, {Off, 1, 60}, {Off, 2, 64}}, {}},
        {"Reset All Controllers lifts the pedal", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Off, 1, 60}, {ResetAll, 2}}, {}},
        {"a stolen sustained voice: only the new note is held", true, 0xffff,
         {{PedalDown}, {On, 1, 40}, {On, 1, 41}, {On, 1, 42}, {On, 1, 43}, {On, 1, 44}, {On, 1, 45}, {On, 1, 46},
          {On, 1, 47}, {On, 1, 48}, {On, 1, 49}, {On, 1, 50}, {On, 1, 51}, {On, 1, 52}, {On, 1, 53}, {On, 1, 54},
          {On, 1, 55}, {NotesOff}, {On, 1, 70}, {PedalUp}},
         {70}},
        {"the pedal of a channel not played does nothing", true, 0x0001,
         {{On, 1, 60}, {PedalDown, 2}, {Off, 1, 60}}, {}},
        {"a pedal on a played channel holds", true, 0x0001, {{On, 1, 60}, {PedalDown, 1}, {Off, 1, 60}}, {60}},
        {"switched off, CC 64 is only logged", false, 0xffff, {{On, 1, 60}, {PedalDown}, {Off, 1, 60}}, {}},
        {"a lost link lets go of the keys MIDI holds and lifts the pedal", true, 0xffff,
         {{On, 1, 60}, {On, 2, 62}, {PedalDown}, {Off, 1, 64}, {On, 1, 67}, {Off, 1, 67}, {Lost}}, {}},
        {"a lost link leaves the computer keyboard's notes", true, 0xffff,
         {{Key, 1, 72}, {On, 1, 60}, {PedalDown}, {Lost}}, {72}},
        {"after a lost link a new note is not sustained", true, 0xffff,
         {{On, 1, 60}, {PedalDown}, {Lost}, {On, 1, 64}, {Off, 1, 64}}, {}},
        {"a note released before the link went stays released", false, 0xffff,
         {{On, 1, 60}, {Off, 1, 60}, {Key, 1, 60}, {Lost}}, {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpEngine(48000);
        for (bool& held : instrument.midiHeld) held = false;
        instrument.channels = c.channels;
        if (c.pedalOn) MidiApplySwitches(instrument, Pedal());
        for (const Step& s : c.steps) {
            uint32_t ch = (uint32_t)(s.channel - 1);
            switch (s.kind) {
            case On: MidiShortMessage(instrument, Msg(0x90 | ch, s.note, 100), 0); break;
            case Off: MidiShortMessage(instrument, Msg(0x80 | ch, s.note, 0), 0); break;
            case PedalDown: MidiShortMessage(instrument, Msg(0xb0 | ch, 64, 127), 0); break;
            case PedalUp: MidiShortMessage(instrument, Msg(0xb0 | ch, 64, 0), 0); break;
            case NotesOff: MidiShortMessage(instrument, Msg(0xb0 | ch, 123, 0), 0); break;
            case ResetAll: MidiShortMessage(instrument, Msg(0xb0 | ch, 121, 0), 0); break;
            case Wait: Render(9600); break;  // past the 0.1 s release
            case Key: PostNoteOn(synth, s.note, 64); break;
            case Lost: MidiLinkLost(instrument); break;
            }
        }
        EXPECT_EQ(GatedNotes(), c.gated);
    }
}

TEST_F(MidiMessageTest, NoOrderOfKeysAndPedalLeavesAVoiceGated) {
    // Random streams on channels 1 and 2 (played) and 3 (not played): keys,
    // re-strikes, pedal on any channel, All Notes Off, Reset All Controllers,
    // All Sound Off and renders between them. Once every key is up and the
    // pedal up, no voice may be gated.
    instrument.channels = 0x0003;
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 200; trial++) {
        SCOPED_TRACE(trial);
        SetUpEngine(48000);
        MidiApplySwitches(instrument, Pedal());
        int down[3][24] = {};
        auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
        int steps = 20 + pick(200);
        for (int i = 0; i < steps; i++) {
            uint32_t ch = (uint32_t)pick(3);
            int k = pick(24);
            switch (pick(12)) {
            case 0: case 1: case 2: case 3:
                MidiShortMessage(instrument, Msg(0x90 | ch, 48 + k, 1 + pick(127)), 0);
                down[ch][k]++;
                break;
            case 4: case 5: case 6:
                // Mostly a key that is down, now and then a stray one, as
                // note-off or as note-on at velocity 0.
                if (down[ch][k] > 0) down[ch][k]--;
                MidiShortMessage(instrument, pick(2) ? Msg(0x80 | ch, 48 + k, 0) : Msg(0x90 | ch, 48 + k, 0), 0);
                break;
            case 7: case 8: MidiShortMessage(instrument, Msg(0xb0 | ch, 64, (uint32_t)pick(128)), 0); break;
            case 9: MidiShortMessage(instrument, Msg(0xb0 | ch, pick(4) ? 123 : 121, 0), 0); break;
            case 10: if (pick(8) == 0) MidiShortMessage(instrument, Msg(0xb0 | ch, 120, 0), 0); break;
            case 11: Render(16 + pick(4800), 1 + pick(480)); break;
            }
        }
        for (uint32_t ch = 0; ch < 3; ch++)
            for (int k = 0; k < 24; k++)
                for (; down[ch][k] > 0; down[ch][k]--) MidiShortMessage(instrument, Msg(0x80 | ch, 48 + k, 0), 0);
        MidiShortMessage(instrument, Msg(0xb0 | (uint32_t)pick(2), 64, (uint32_t)pick(64)), 0);
        EXPECT_EQ(GatedNotes(), std::vector<int>());
    }
}

// A sine note 69 with the pitch wheel at `wheel` (-8192..8191) after the
// messages `before`; returns the cents off note 69 of the rendered pitch.
double BendCents(const MidiSwitches& switches, const std::vector<uint32_t>& before, int wheel) {
    SetUpEngine(48000);
    MidiApplySwitches(instrument, switches);
    WaveSelect(synth.oscConfig[0], 0);
    uint32_t w = (uint32_t)(wheel + 8192);
    MidiShortMessage(instrument, Msg(0xe0, w & 0x7f, w >> 7), 0);
    for (uint32_t m : before) MidiShortMessage(instrument, m, 0);
    MidiShortMessage(instrument, Msg(0x90, 69, 100), 0);
    std::vector<float> out = Render(48000);
    return Cents(PeakHz(out, 48000, 100, 2000), noteFrequency[69]);
}

TEST_F(MidiMessageTest, BendRangeAndRpnZeroSetThePitchAtFullBend) {
    const uint32_t rpn0[] = {Msg(0xb0, 101, 0), Msg(0xb0, 100, 0)};
    struct Case {
        const char* name;
        int32_t range;  // the switch: 0 off
        std::vector<uint32_t> before;
        int wheel;
        double semitones;  // at the wheel's full 8192 steps
    };
    const Case cases[] = {
        {"off: two semitones", 0, {}, 8191, 2},
        {"range 12", 12, {}, 8191, 12},
        {"range 24 down", 24, {}, -8192, 24},
        {"range 1", 1, {}, -8192, 1},
        {"RPN 0 sets 7 after the wheel moved", 12, {rpn0[0], rpn0[1], Msg(0xb0, 6, 7)}, 8191, 7},
        {"RPN 0 beyond 24 is 24", 2, {rpn0[0], rpn0[1], Msg(0xb0, 6, 40)}, -8192, 24},
        {"RPN 0 of another channel leaves this channel's selection", 12,
         {Msg(0xb1, 101, 0), Msg(0xb1, 100, 0), Msg(0xb0, 6, 7)}, 8191, 12},
        {"an NRPN selected: data entry is not the bend range", 12,
         {rpn0[0], rpn0[1], Msg(0xb0, 99, 0), Msg(0xb0, 98, 0), Msg(0xb0, 6, 7)}, 8191, 12},
        {"switched off, RPN 0 is only logged", 0, {rpn0[0], rpn0[1], Msg(0xb0, 6, 7)}, 8191, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiSwitches s;
        s.bendRange = c.range;
        double expected = 100.0 * c.semitones * c.wheel / 8192.0;
        EXPECT_NEAR(BendCents(s, c.before, c.wheel), expected, 1.0);
    }
}

// Depth of the LFO's tremolo in a rendered sine note: (max - min) / (max +
// min) of the peaks of 5 ms windows over 1 s (four LFO cycles).
double TremoloDepth(bool wheelOn, uint32_t wheel) {
    SetUpEngine(48000);
    MidiSwitches s;
    s.modWheel = wheelOn;
    MidiApplySwitches(instrument, s);
    WaveSelect(synth.oscConfig[0], 0);
    synth.lfoConfig.enabled = true;
    SetLfoFrequencyLog2(synth, 2.0f);  // 4 Hz
    synth.oscConfig[0].amplitudeLfo = 0.5f;
    synth.outputLevel = 0.1f;  // well below the saturator's bend
    MidiShortMessage(instrument, Msg(0xb0, 1, wheel), 0);
    MidiShortMessage(instrument, Msg(0x90, 69, 64), 0);
    std::vector<float> out = Render(48000);
    EXPECT_EQ(synth.oscConfig[0].amplitudeLfo, 0.5f);  // the patch keeps its own depth
    double lo = 1e9, hi = 0;
    for (size_t from = 0; from + 240 <= out.size(); from += 240) {
        double p = Peak(out, from, from + 240);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    return (hi - lo) / (hi + lo);
}

TEST_F(MidiMessageTest, ModWheelScalesTheLfoDepth) {
    struct Case {
        bool on;
        uint32_t wheel;
        double depth;
    };
    const Case cases[] = {
        {false, 0, 0.5},            // off: the patch's own depth whatever the wheel
        {true, 0, 0.0},             // at the bottom no LFO at all
        {true, 64, 0.5 * 64 / 127}, // half way
        {true, 127, 0.5},           // at the top the patch's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheel);
        EXPECT_NEAR(TremoloDepth(c.on, c.wheel), c.depth, 0.02);
    }
}

TEST_F(MidiMessageTest, ResetAllControllersBringsTheModWheelDown) {
    MidiSwitches s;
    s.modWheel = true;
    MidiApplySwitches(instrument, s);
    MidiShortMessage(instrument, Msg(0xb0, 1, 127), 0);
    EXPECT_EQ(synth.modWheel, 1.0f);
    MidiShortMessage(instrument, Msg(0xb0, 121, 0), 0);
    EXPECT_EQ(synth.modWheel, 0.0f);
}

TEST_F(MidiMessageTest, AllSoundOffSilencesWithinAMillisecondWithoutAClick) {
    // A full-scale sine held on its sustain; All Sound Off on a played
    // channel. The largest step between samples may grow by no more than a
    // 1 ms linear fade of the peak adds; 1 ms on, every sample is 0 and no
    // voice sounds. A short block makes the fade span several calls.
    for (int block : {480, 7}) {
        SCOPED_TRACE(block);
        SetUpEngine(48000);
        WaveSelect(synth.oscConfig[0], 0);
        synth.outputLevel = 1.0f;
        for (int note : {57, 64}) MidiShortMessage(instrument, Msg(0x90, note, 127), 0);
        std::vector<float> before = Render(4800, block);
        double steady = 0, peak = Peak(before, 2400);
        for (size_t i = 2401; i < before.size(); i++) steady = std::max(steady, (double)std::fabs(before[i] - before[i - 1]));
        MidiShortMessage(instrument, Msg(0xb3, 120, 0), 0);
        std::vector<float> after = Render(960, block);
        double step = std::fabs(after[0] - before.back());
        for (size_t i = 1; i < 48; i++) step = std::max(step, (double)std::fabs(after[i] - after[i - 1]));
        EXPECT_LE(step, steady + peak / 48 + 2.0 / 32768);
        EXPECT_EQ(Peak(after, 48), 0.0);
        EXPECT_EQ(GatedNotes(), std::vector<int>());
        for (int v = 0; v < voiceCount; v++) EXPECT_EQ(synth.ampEnvState[v].stage, Off);
        // A note after it plays.
        MidiShortMessage(instrument, Msg(0x90, 60, 100), 0);
        EXPECT_GT(Rms(Render(4800, block)), 0.05);
    }
}

}  // namespace
