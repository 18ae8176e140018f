#include "input/midi_message.h"

#include <gtest/gtest.h>

#include <string>

#include "base/debug.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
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
        MidiSetChannels(midiAllChannels);
    }
    std::string Line(uint32_t msg, uint32_t timeMs) {
        log.clear();
        MidiShortMessage(synth, msg, timeMs);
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
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    EXPECT_EQ(synth.voiceNote[0], 60);
    EXPECT_EQ(synth.voiceVelocity[0], 100);
    EXPECT_TRUE(Gated(0));
    MidiShortMessage(synth, Msg(0x93, 62, 90), 0);  // any channel plays
    EXPECT_EQ(synth.voiceNote[1], 62);
    MidiShortMessage(synth, Msg(0x90, 60, 0), 0);  // note-on at velocity 0 releases
    EXPECT_FALSE(Gated(0));
    EXPECT_TRUE(Gated(1));
    MidiShortMessage(synth, Msg(0x80, 62, 64), 0);
    EXPECT_FALSE(Gated(1));
}

TEST_F(MidiMessageTest, NoteOffLeavesAStolenVoiceSounding) {
    // Voice 0 plays 60; 60 released; voice 0 reused for 62. A late note-off
    // for 60 must not cut 62.
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    MidiShortMessage(synth, Msg(0x80, 60, 0), 0);
    MidiShortMessage(synth, Msg(0x90, 62, 100), 0);
    ASSERT_EQ(synth.voiceNote[0], 62);
    MidiShortMessage(synth, Msg(0x80, 60, 0), 0);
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
        MidiShortMessage(synth, Msg(0xe0, c.data1, c.data2), 0);
        EXPECT_EQ(synth.pitchWheel, c.wheel);
        EXPECT_NEAR(synth.pitchBend, c.bend, 2e-6f);
    }
    MidiShortMessage(synth, Msg(0xe0, 0, 0), 0);
    MidiShortMessage(synth, Msg(0xbf, 121, 0), 0);
    EXPECT_EQ(synth.pitchWheel, 0);
    EXPECT_EQ(synth.pitchBend, 1.0f);
}

TEST_F(MidiMessageTest, OtherMessagesChangeNothing) {
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    MidiShortMessage(synth, Msg(0xe0, 0, 80), 0);
    float bend = synth.pitchBend;
    const uint32_t messages[] = {
        Msg(0xa0, 60, 50), Msg(0xb0, 1, 64),  Msg(0xb0, 120, 0), Msg(0xb0, 122, 0), Msg(0xb0, 124, 0),
        Msg(0xb0, 125, 0), Msg(0xb0, 126, 1), Msg(0xb0, 127, 0),  Msg(0xc0, 5),      Msg(0xd0, 70),
        Msg(0xf8),         Msg(0xfe),         Msg(0xff),          Msg(0x3c, 0x40),
    };
    for (uint32_t m : messages) {
        SCOPED_TRACE(m);
        MidiShortMessage(synth, m, 0);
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
    MidiShortMessage(synth, Msg(0x90, 50, 100), 0);
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    MidiShortMessage(synth, Msg(0x80, 50, 0), 0);
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    MidiShortMessage(synth, Msg(0x90, 64, 100), 0);
    ASSERT_EQ(synth.voiceNote[0], 60);
    ASSERT_EQ(synth.voiceNote[1], 60);
    ASSERT_EQ(synth.noteVoice[60], 0);
    ASSERT_TRUE(Gated(0) && Gated(1) && Gated(2));
    MidiShortMessage(synth, Msg(0xb0, 123, 0), 0);
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(Gated(v));
    }
}

TEST_F(MidiMessageTest, ChannelsNotPlayedAreLoggedAndChangeNothing) {
    // Channel 1 plays and holds 60 with a bend; everything on channel 2 is
    // logged as usual and leaves the engine as it was.
    MidiSetChannels(0x0001);
    MidiShortMessage(synth, Msg(0x90, 60, 100), 0);
    MidiShortMessage(synth, Msg(0xe0, 0, 80), 0);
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
    MidiShortMessage(synth, Msg(0x80, 60, 0), 0);
    EXPECT_FALSE(Gated(0));
    MidiSetChannels(midiAllChannels);
    MidiShortMessage(synth, Msg(0x9f, 64, 100), 0);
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

}  // namespace
