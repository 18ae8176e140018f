#include "console/status_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/text.h"
#include "console/keys.h"
#include "console/pages.h"
#include "console/patch_keys.h"
#include "console/screen.h"
#include "console/startup.h"
#include "instrument/midi_message.h"
#include "patch/factory_patches.h"
#include "patch/library.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

namespace fs = std::filesystem;

// The cells of every page row as the pages draw them, text and colours,
// leaving out what the live displays draw over them (the oscillators'
// frequencies in their titles), and the output level readout.
std::string Panels() {
    std::string cells = Text(10, 1, 19) + Attrs(10, 1, 19);
    for (int page = 0; page < PagesShown(instrument); page++)
        for (int row = 0; row < pageTable[page].rows; row++) {
            Coord at = Offset(pagePosition[page], -1, row);
            int width = page <= 1 && row == 0 ? 9 : pageRowWidth + 2;
            cells += Text(at.y, at.x, width) + Attrs(at.y, at.x, width) + "\n";
        }
    return cells;
}

// Every page visited with its key and the current one again: each is then
// drawn from the values it holds.
void VisitEveryPage() {
    int current = currentPage;
    for (int page = 0; page < PagesShown(instrument); page++) SelectPage(instrument, page);
    SelectPage(instrument, current);
}

// The start-up screen of a fresh instrument, with the filter page current.
void StartConsole() {
    SetUpInstrument(48000);
    ConsoleStart(instrument, false);
    SelectPage(instrument, 3);
}

// A private library folder with one user patch, "Mine".
class StatusLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-status-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        const char* old = getenv("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        Patch p;
        std::string error;
        ASSERT_TRUE(LoadPatchArgument("Screaming Lead", p, error)) << error;
        ASSERT_TRUE(SaveUserPatch("Mine", p, error)) << error;
    }
    void TearDown() override {
        if (hadOld) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }
    std::string dir, oldValue;
    bool hadOld = false;
};

// Whatever changes the patch but a page edit (the library's keys, a file,
// a Program Change) leaves the pages showing the sound: what they show is
// what visiting every page shows.
TEST_F(StatusLineTest, EveryPatchChangeRedrawsThePagesAndTheLevel) {
    constexpr uint16_t f7 = VkF1 + 6, f8 = VkF1 + 7;
    const struct {
        const char* name;
        void (*change)(PatchSession& session);
    } kinds[] = {
        {"F8 from the start", [](PatchSession& s) { PatchKeyDown(s, instrument, f8, 0); }},
        {"F7 from the start", [](PatchSession& s) { PatchKeyDown(s, instrument, f7, 0); }},
        {"F8 twice", [](PatchSession& s) {
             PatchKeyDown(s, instrument, f8, 0);
             PatchKeyDown(s, instrument, f8, 0);
         }},
        {"a file (--patch)", [](PatchSession& s) {
             Patch p;
             std::string error;
             ASSERT_TRUE(LoadPatchArgument(UserPatchPath("Mine"), p, error)) << error;
             PatchSessionLoad(s, instrument, p, -1);
         }},
        {"Program Change", [](PatchSession& s) { EXPECT_TRUE(PatchProgramChange(s, instrument, 7)); }},
        {"Program Change to a user patch",
         [](PatchSession& s) { EXPECT_TRUE(PatchProgramChange(s, instrument, factoryPatchCount)); }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        StartConsole();
        std::string before = Panels();
        PatchSession session;
        k.change(session);
        ASSERT_TRUE(session.shown);
        std::string shown = Panels();
        EXPECT_NE(shown, before);
        VisitEveryPage();
        EXPECT_EQ(shown, Panels());
    }
}

TEST(StatusLine, FieldsSitInFreeCellsAndNeverOverlap) {
    // The free cells: the bottom row before the voice bullets, rows 9 and
    // 11 left of the AMP page.
    auto free = [](const StatusField& f) {
        int last = f.at.x + f.width - 1;
        return (f.at.y == 49 && last <= 55) || f.at.y == 9 || (f.at.y == 11 && last <= 59);
    };
    for (int i = 0; i < statusFieldCount; i++) {
        const StatusField& a = statusFields[i];
        SCOPED_TRACE(a.name);
        EXPECT_TRUE(free(a));
        EXPECT_LE(a.at.x + a.width, screenColumns);
        for (int j = 0; j < i; j++) {
            const StatusField& b = statusFields[j];
            bool meet = a.at.y == b.at.y && a.at.x < b.at.x + b.width && b.at.x < a.at.x + a.width;
            // The prompt takes the cells of the fields it replaces, which
            // then say nothing.
            bool shared = std::string(a.name) == "prompt" && b.at.y == 49;
            EXPECT_TRUE(!meet || shared) << "meets " << b.name;
        }
    }
}

TEST(StatusLine, WithNothingToSayTheScreenIsAsBefore) {
    ClearScreen();
    std::string cleared = ScreenDump();
    StatusLine status;
    DrawStatusLine(status, StatusInputs{});
    DrawMessages(status, 0);
    EXPECT_EQ(ScreenDump(), cleared);
    // The live program's key source and sound system, as it always drew them.
    StatusInputs live;
    live.keys = "keys: press+release";
    live.sound = "JACK";
    DrawStatusLine(status, live);
    EXPECT_EQ(Text(49, 0, 56), "keys: press+release    audio: JACK" + std::string(22, ' '));
    EXPECT_EQ(Attrs(49, 0, 56), AttrRun(56, 0x08));
    EXPECT_EQ(Text(9, 0, 80) + Text(11, 0, 80), std::string(160, ' '));
}

// The longest name a patch can have, every switch, a long port name and
// the longest sound text: each in its own cells, cut with "..." where it
// must be, the mark kept.
TEST(StatusLine, TheLongestOfEverythingStaysInItsField) {
    size_t longest = 0;
    for (int i = 0; i < factoryPatchCount; i++) longest = std::max(longest, std::strlen(factoryPatches[i].name));
    MidiSwitches all;
    all.sustainPedal = all.modWheel = all.programChange = true;
    all.bendRange = 24;
    const std::string cafe = "Caf\xc3\xa9 ";  // é is in code page 437
    const struct {
        std::string name;
        const char* row9;  // columns 1..47
    } cases[] = {
        {std::string(longest, 'N'), nullptr},
        {cafe + std::string(patchNameMax - cafe.size(), 'x'), nullptr},
        {"Glass Pad", "Patch: Glass Pad*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearScreen();
        StatusLine status;
        StatusInputs in;
        in.keys = "keys: legacy (repeat)";
        in.sound = "SOUND STOPPED: retrying";
        in.patchShown = true;
        in.patch = c.name;
        in.modified = true;
        in.switches = MidiSwitchesText(all, true);
        in.midiPort = std::string(300, 'p');
        DrawStatusLine(status, in);
        std::string row9 = Text(9, 1, 47);
        size_t end = row9.find_last_not_of(' ');
        EXPECT_EQ(row9[end], '*');
        if (c.row9) {
            EXPECT_EQ(row9.substr(0, end + 1), c.row9);
        }
        bool fits = Utf8ToCp437(c.name).size() <= 47 - 8;
        EXPECT_EQ(row9.find("...") != std::string::npos, !fits) << row9;
        if (fits) {
            EXPECT_NE(row9.find(Utf8ToCp437(c.name)), std::string::npos) << row9;
        }
        EXPECT_EQ(Text(9, 50, 29), "MIDI: pedal bend 24 mod pc   ");
        EXPECT_EQ(Text(11, 1, 58), "MIDI in: " + std::string(46, 'p') + "...");
        EXPECT_EQ(Text(49, 0, 56), "keys: legacy (repeat)  audio: SOUND STOPPED: retrying   ");
        // Nothing between or around the fields.
        EXPECT_EQ(Text(9, 0, 1) + Text(9, 48, 2) + Text(9, 79, 1) + Text(11, 0, 1) + Text(11, 59, 1), "      ");
    }
}

// Typing a name takes the bottom row; once done, the row is the fields' again.
TEST(StatusLine, ThePromptTakesTheBottomRowWhileANameIsTyped) {
    ClearScreen();
    StatusLine status;
    StatusInputs in;
    in.keys = "keys: press+release";
    in.sound = "ALSA";
    DrawStatusLine(status, in);
    std::string fields = Text(49, 0, 56);
    in.prompt = "Save as: Mine_  Enter saves, Esc cancels";
    DrawStatusLine(status, in);
    EXPECT_EQ(Text(49, 0, 56), in.prompt + std::string(56 - in.prompt.size(), ' '));
    in.prompt.clear();
    DrawStatusLine(status, in);
    EXPECT_EQ(Text(49, 0, 56), fields);
}

// An error with a long path is shown whole, wrapped, for a few seconds; one
// too long for the area says where the rest is, and the help shows it all.
TEST(StatusLine, MessagesShowForAWhileAndTheHelpKeepsThemWhole) {
    const std::string error = "/home/player/.local/share/orva/patches/A rather long patch name.orvapatch:12: "
                              "filter.cutoff: 300 semitones is out of range (-120 semitones to 120 semitones)";
    ClearScreen();
    std::string cleared = ScreenDump();
    StatusLine status;
    PostMessage(status, error, 1000);
    DrawMessages(status, 1000);
    std::string area;
    for (int row = messageArea.top; row <= messageArea.bottom; row++) {
        std::string line = Text(row, messageArea.left, messageArea.right - messageArea.left + 1);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) area += (area.empty() ? "" : " ") + line;
        EXPECT_EQ(Attrs(row, messageArea.left, (int)line.size()), AttrRun((int)line.size(), messageAttr));
    }
    // Every character, in order (a line breaks at a space, or inside a
    // word too long for a line).
    auto letters = [](std::string t) {
        t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
        return t;
    };
    EXPECT_EQ(letters(area), letters(error)) << area;
    DrawMessages(status, 1000 + messageShowMs - 1);
    EXPECT_NE(ScreenDump(), cleared);
    DrawMessages(status, 1000 + messageShowMs);
    EXPECT_EQ(ScreenDump(), cleared);

    // Two that come together and do not fit together are shown in turn.
    auto areaText = [] {
        std::string t;
        for (int row = messageArea.top; row <= messageArea.bottom; row++) t += Text(row, messageArea.left, 38);
        return t;
    };
    PostMessage(status, "first: " + error, 20000);
    PostMessage(status, "second: " + error, 20000);
    DrawMessages(status, 20000);
    EXPECT_EQ(areaText().find("first: "), 0u) << areaText();
    EXPECT_EQ(areaText().find("second: "), std::string::npos) << areaText();
    DrawMessages(status, 20000 + messageShowMs);
    EXPECT_EQ(areaText().find("second: "), 0u) << areaText();
    DrawMessages(status, 20000 + 2 * messageShowMs);
    EXPECT_EQ(ScreenDump(), cleared);

    const std::string longer = error + " " + error;
    PostMessage(status, longer, 40000);
    DrawMessages(status, 40000);
    EXPECT_NE(Text(messageArea.bottom, messageArea.left, 38).find("... (?)"), std::string::npos);
    ShowHelp(status);
    std::string help;
    for (int row = helpTop; row <= helpBottom; row++) help += Text(row, 0, 80);
    EXPECT_NE(help.find("ORVA keys"), std::string::npos);
    std::string words;
    for (char c : help) {
        if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
        words += c;
    }
    EXPECT_NE(words.find(longer), std::string::npos) << words;
}

// Once the VOICE page is shown under OSC1 the messages move beside it: the
// two never share a cell, and nothing the old area showed stays behind.
TEST(StatusLine, MessagesMoveBesideTheVoicePage) {
    const Rect page = {0, pagePosition[playPage].y, pageRowWidth + 1,
                       (int16_t)(pagePosition[playPage].y + pageRows[playPage] - 1)};
    auto in = [](Rect r, int column, int row) {
        return column >= r.left && column <= r.right && row >= r.top && row <= r.bottom;
    };
    const Rect beside = messageAreaBesidePlayPage;
    for (int row = 0; row < screenRows; row++)
        for (int column = 0; column < screenColumns; column++) {
            SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
            EXPECT_FALSE(in(page, column, row) && in(beside, column, row));
            if (in(page, column, row)) {
                EXPECT_TRUE(in(playPageBlock, column, row));
            }
            // What the old area showed is cleared with the block or drawn over.
            if (in(messageArea, column, row)) {
                EXPECT_TRUE(in(playPageBlock, column, row) || in(beside, column, row));
            }
        }
    // No page of the six is beside it.
    for (int p = 0; p < pageCount; p++)
        EXPECT_TRUE(pagePosition[p].y + pageRows[p] - 1 < beside.top || pagePosition[p].x - 1 > beside.right) << p;

    const std::string error = "/home/player/.local/share/orva/patches/Bass.orvapatch:12: filter.cutoff: 300 "
                              "semitones is out of range";
    auto block = [] {
        std::string cells;
        for (int row = playPageBlock.top; row <= playPageBlock.bottom; row++)
            cells += Text(row, 0, playPageBlock.right + 1) + Attrs(row, 0, playPageBlock.right + 1) + "\n";
        return cells;
    };
    auto besideText = [&] {
        std::string t;
        for (int row = beside.top; row <= beside.bottom; row++) t += Text(row, beside.left, beside.right - beside.left + 1);
        return t;
    };
    StartConsole();
    StatusLine quiet;
    SelectPage(instrument, playPage);
    DrawMessages(quiet, 0);
    std::string alone = block();

    StartConsole();
    StatusLine status;
    PostMessage(status, error, 0);
    DrawMessages(status, 0);
    EXPECT_EQ(MessageArea().left, messageArea.left);
    SelectPage(instrument, playPage);
    DrawMessages(status, 10);
    EXPECT_EQ(block(), alone);
    EXPECT_EQ(besideText().find("/home/player/"), 0u) << besideText();
    PostMessage(status, "Saved 'Mono Lead'", 20);
    DrawMessages(status, 20);
    EXPECT_EQ(block(), alone);
    EXPECT_NE(besideText().find("Saved 'Mono Lead'"), std::string::npos) << besideText();
    DrawMessages(status, 20 + messageShowMs);
    EXPECT_EQ(besideText(), std::string((size_t)((beside.right - beside.left + 1) * (beside.bottom - beside.top + 1)), ' '));
    EXPECT_EQ(block(), alone);
}

// The help goes over the pages, readouts and fields until a key, and
// leaves the screen as it was.
TEST(StatusLine, TheHelpComesAndGoesLeavingTheScreenAsItWas) {
    StartConsole();
    StatusLine status;
    StatusInputs in;
    in.keys = "keys: press+release";
    in.sound = "JACK";
    in.patchShown = true;
    in.patch = "Fat Bass";
    in.switches = "pedal";
    DrawStatusLine(status, in);
    PostMessage(status, "a notice", 0);
    DrawMessages(status, 0);
    std::string before = ScreenDump();
    ShowHelp(status);
    EXPECT_EQ(Text(helpTop, 1, 9), "ORVA keys");
    EXPECT_EQ(Attrs(helpBottom, 0, 80), AttrRun(80, helpAttr));
    // Fields and messages do not draw through it.
    DrawStatusLine(status, in);
    DrawMessages(status, 10);
    EXPECT_EQ(Text(helpTop, 1, 9), "ORVA keys");
    EXPECT_EQ(Attrs(messageArea.top, 1, 38), AttrRun(38, helpAttr));
    HideHelp(status, instrument, 10);
    EXPECT_EQ(ScreenDump(), before);
}

}  // namespace
