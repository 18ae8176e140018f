/*
 * Checks the text form of a score: what ParseScoreText puts into a Score, how ScoreLength gets the
 * length from it, and how ParseKeyName reads key names. Each test is a table walked by one loop,
 * with a SCOPED_TRACE so that a failure names its row. Good scores go straight to the parser,
 * while bad score lines go through RenderCommand with a real file, because there the exit status,
 * the exact stderr text and the absence of output matter as well.
 */
#include "offline/score.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/keys.h"
#include "app/options.h"
#include "offline/render.h"

namespace {

TEST(ScoreText, ParsesTheExample) {
    // The text mixes what the parser has to accept: comments after an event, a blank line, a
    // leading tab, a CRLF ending, upper and lower case in words and hex digits, and a last line
    // with no newline.
    const char* text =
        "# two notes with the filter on\n"
        "0     key F4          # FLT page\n"
        "0     key Right       # filter on\n"
        "\n"
        "0     down Z          # note 60 at velocity 64, held\n"
        "0.25  note 67 100\n"
        "\t0.5 midi 9f 3C\r\n"
        "0.5   MIDI e0 7f 7F\n"
        "1.0   up shift+z\n"
        "1.0   release 67\n"
        "2.0   end\n"
        "3     note 1 1";
    Score score;
    ScoreError error;
    ASSERT_TRUE(ParseScoreText(text, score, error)) << error.line << ": " << error.message;
    struct Expect {
        double time;
        ScoreEventKind kind;
        uint16_t key;
        uint32_t state;
        int note, velocity;
        uint32_t message, timeMs;
    };
    // Ten timed lines give nine rows, since end goes into hasEnd and the length instead of the
    // event list. A message is packed with the status in the lowest byte: 9f 3C becomes 0x3c9f,
    // and e0 7f 7F becomes 0x7f7fe0.
    const Expect expected[] = {
        {0, ScoreEventKind::Key, VkF1 + 3, 0, 0, 0, 0, 0},
        {0, ScoreEventKind::Key, VkRight, 0, 0, 0, 0, 0},
        {0, ScoreEventKind::Down, 'Z', 0, 0, 0, 0, 0},
        {0.25, ScoreEventKind::Note, 0, 0, 67, 100, 0, 0},
        {0.5, ScoreEventKind::Midi, 0, 0, 0, 0, 0x3c9f, 500},
        {0.5, ScoreEventKind::Midi, 0, 0, 0, 0, 0x7f7fe0, 500},
        {1.0, ScoreEventKind::Up, 'Z', ShiftPressed, 0, 0, 0, 0},
        {1.0, ScoreEventKind::Release, 0, 0, 67, 0, 0, 0},
        {3.0, ScoreEventKind::Note, 0, 0, 1, 1, 0, 0},
    };
    // Has to stop the test on a mismatch, because the loop indexes score.events by the size of the
    // table.
    ASSERT_EQ(score.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i);
        const ScoreEvent& e = score.events[i];
        const Expect& x = expected[i];
        EXPECT_EQ(e.time, x.time);
        EXPECT_EQ(e.kind, x.kind);
        if (x.kind == ScoreEventKind::Key || x.kind == ScoreEventKind::Down || x.kind == ScoreEventKind::Up) {
            EXPECT_EQ(e.virtualKey, x.key);
            EXPECT_EQ(e.controlKeyState, x.state);
        }
        if (x.kind == ScoreEventKind::Note || x.kind == ScoreEventKind::Release) {
            EXPECT_EQ(e.note, x.note);
        }
        if (x.kind == ScoreEventKind::Note) {
            EXPECT_EQ(e.velocity, x.velocity);
        }
        if (x.kind == ScoreEventKind::Midi) {
            EXPECT_EQ(e.message, x.message);
            EXPECT_EQ(ScoreTimeMs(e.time), x.timeMs);
        }
    }
    EXPECT_TRUE(score.hasEnd);
    // The note at 3 s comes after end and is still parsed, yet the length stays at the 2 s of end.
    EXPECT_EQ(ScoreLength(score), 2.0);
}

TEST(ScoreText, LengthWithoutEnd) {
    struct Case {
        const char* text;
        double length;
    };
    // Without an end line the length is the last time plus 2 s: 1.5 + 2 = 3.5, and an empty score
    // counts from 0. With one, the first end decides and nothing is added, so ends at 1 and 2 and
    // a release at 3 give 1.0.
    const Case cases[] = {
        {"", 2.0},
        {"# nothing\n\n", 2.0},
        {"0 note 60 1\n1.5 release 60\n", 3.5},
        {"0 note 60 1\n1 end\n2 end\n3 release 60\n", 1.0},
        {"0.5 end\n", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Score score;
        ScoreError error;
        ASSERT_TRUE(ParseScoreText(c.text, score, error)) << error.message;
        EXPECT_EQ(ScoreLength(score), c.length);
    }
}

TEST(ScoreText, KeyNames) {
    struct Case {
        const char* name;
        bool ok;
        uint16_t key;
        uint32_t state;
    };
    // Names and modifiers match in either letter case, and a symbol such as = gives the same key
    // as its word, plus. The refused rows pin the limits: function keys run from F1 to F12 without
    // a leading zero, and a modifier needs a + and a key after it.
    const Case cases[] = {
        {"z", true, 'Z', 0},
        {"Z", true, 'Z', 0},
        {"7", true, '7', 0},
        {"F1", true, VkF1, 0},
        {"f12", true, VkF12, 0},
        {"escape", true, VkEscape, 0},
        {"TAB", true, VkTab, 0},
        {"Up", true, VkUp, 0},
        {"Down", true, VkDown, 0},
        {"Left", true, VkLeft, 0},
        {"Right", true, VkRight, 0},
        {"Minus", true, VkOemMinus, 0},
        {"plus", true, VkOemPlus, 0},
        {"LeftBracket", true, VkOem4, 0},
        {"rightbracket", true, VkOem6, 0},
        {"Space", true, VkSpace, 0},
        {"-", true, VkOemMinus, 0},
        {"=", true, VkOemPlus, 0},
        {"[", true, VkOem4, 0},
        {"ctrl+]", true, VkOem6, LeftCtrlPressed},
        {"shift+Right", true, VkRight, ShiftPressed},
        {"alt+ctrl+Left", true, VkLeft, LeftAltPressed | LeftCtrlPressed},
        {"SHIFT+CTRL+ALT+f", true, 'F', ShiftPressed | LeftCtrlPressed | LeftAltPressed},
        {"F13", false, 0, 0},
        {"F0", false, 0, 0},
        {"F01", false, 0, 0},
        {"shift+", false, 0, 0},
        {"shift-Z", false, 0, 0},
        {"zz", false, 0, 0},
        {"+", false, 0, 0},
        {"", false, 0, 0},
        {"Enter", true, VkReturn, 0},
        {"backspace", true, VkBack, 0},
        {"Home", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t key = 0;
        uint32_t state = 0;
        ASSERT_EQ(ParseKeyName(c.name, key, state), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(state, c.state);
    }
}

// Each bad line goes through `orva render`: the message names the score and
// the line, the exit status is 2, and no file is left in the output's
// directory, not even a temporary one.
TEST(ScoreText, BadLinesFailTheRender) {
    struct Case {
        const char* text;
        std::string message;  // after "SCORE:"
    };
    const Case cases[] = {
        {"0 note 60 64\nx note 60 64\n", "2: bad time 'x': seconds as a decimal number, such as 0.25"},
        {"-1 note 60 64\n", "1: bad time '-1': seconds as a decimal number, such as 0.25"},
        {"1e3 note 60 64\n", "1: bad time '1e3': seconds as a decimal number, such as 0.25"},
        {"1.2.3 end\n", "1: bad time '1.2.3': seconds as a decimal number, such as 0.25"},
        {"99999999999 end\n", "1: time 99999999999 is too large (at most 1e9 s)"},
        {"1 note 60 64\n\n# gap\n0.5 release 60\n", "4: time 0.5 goes backwards (after 1)"},
        {"2 end\n1 end\n", "2: time 1 goes backwards (after 2)"},
        {"0.5\n", "1: missing event after the time"},
        {"0 play 60\n", "1: unknown event 'play'"},
        {"0 key\n", "1: 'key' needs a key name"},
        {"0 key Z X\n", "1: unexpected 'X' after 'key'"},
        {"0 down Home\n", "1: unknown key 'Home' (keys: " + std::string(scoreKeyNames) + ")"},
        {"0 up shift+\n", "1: unknown key 'shift+' (keys: " + std::string(scoreKeyNames) + ")"},
        {"0 note 132 64\n", "1: note '132' out of range 0..131"},
        {"0 note -1 64\n", "1: note '-1' out of range 0..131"},
        {"0 note 60 128\n", "1: velocity '128' out of range 0..127"},
        {"0 note 60\n", "1: 'note' needs a note and a velocity"},
        {"0 note 60 64 1\n", "1: unexpected '1' after 'note'"},
        {"0 release 1.5\n", "1: note '1.5' out of range 0..131"},
        {"0 midi 7f 00\n", "1: status byte '7f' is not hexadecimal 80..FF"},
        {"0 midi 100 00\n", "1: status byte '100' is not hexadecimal 80..FF"},
        {"0 midi 90 80\n", "1: data byte '80' is not hexadecimal 00..7F"},
        {"0 midi 90 3c g\n", "1: data byte 'g' is not hexadecimal 00..7F"},
        {"0 midi 90\n", "1: 'midi' needs a status byte and one or two data bytes"},
        {"0 midi 90 3c 40 00\n", "1: unexpected '00' after 'midi'"},
        {"0 end now\n", "1: unexpected 'now' after 'end'"},
    };
    std::filesystem::path dir = testing::TempDir() + "orva-score-XXXXXX";
    std::string dirName = dir.string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and the path is
    // taken from that buffer only afterwards.
    ASSERT_NE(mkdtemp(dirName.data()), nullptr);
    dir = dirName;
    std::filesystem::path scorePath = dir / "bad.score";
    // The score lies beside this directory, not in it, so a file found here later was left by the
    // render.
    std::filesystem::path outDir = dir / "out";
    std::filesystem::create_directory(outDir);
    std::string score = scorePath.string(), out = (outDir / "bad.wav").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The unnamed stream closes at the end of the statement, so the text is written out before
        // RenderCommand opens the file, and each case replaces the text of the one before.
        std::ofstream(scorePath, std::ios::binary) << c.text;
        const char* args[] = {score.c_str(), "-o", out.c_str()};
        testing::internal::CaptureStderr();
        int status = RenderCommand(3, const_cast<char**>(args));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, score + ":" + c.message + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(outDir));
    }
    // Reached even when cases failed, since the loop holds only EXPECT checks, which do not
    // return.
    std::filesystem::remove_all(dir);
}

}  // namespace
