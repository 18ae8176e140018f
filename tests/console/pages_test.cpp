/*
 * Tests the page layer: the selected row within a page, the current page, title colours and which
 * pages are drawn. PageCommand and SelectPage change pageRow, currentPage and the synth's switches
 * and redraw the rows concerned; the results are read back as text and attributes at fixed screen
 * positions. A full row is 20 cells: a marker cell, 18 of content and another marker cell. Tests
 * that send commands call DrawPages first, so that there is a complete screen to compare with.
 */
#include "console/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/device_info.h"
#include "effects/effects.h"
#include "console/pages.h"
#include "console/screen.h"
#include "engine/synth.h"
#include "tests/support/patches.h"
#include "tests/support/screen_rows.h"

namespace {

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpInstrument(48000);
        PagesInit();
        ClearScreen();
    }
};

// The first hex digit of a title's attribute follows the switch and the selection: 4 for off and 1
// for on, or 6 and 3 when the title is selected.
TEST_F(PagesTest, TitleColoursFollowSwitchAndState) {
    const struct {
        int page;
        bool on;
        RowState state;
        const char* text;
        std::string attrs;
    } cases[] = {
        {2, false, Inactive, "F3 LFO         OFF", AttrRun(15, 0x47) + AttrRun(3, 0x40)},
        {2, false, Active, "F3 LFO         OFF", AttrRun(15, 0x4F) + AttrRun(3, 0x4C)},
        {2, false, Selected, "F3 LFO         OFF", AttrRun(15, 0x6E) + AttrRun(3, 0x6C)},
        {2, true, Inactive, "F3 LFO          ON", AttrRun(15, 0x17) + AttrRun(3, 0x12)},
        {2, true, Active, "F3 LFO          ON", AttrRun(15, 0x1F) + AttrRun(3, 0x1A)},
        {2, true, Selected, "F3 LFO          ON", AttrRun(15, 0x3E) + AttrRun(3, 0x3A)},
        // The oscillator titles show no flag when on (the frequency goes there).
        {0, true, Active, "F1 OSC1           ", AttrRun(18, 0x1F)},
        {0, false, Inactive, "F1 OSC1        OFF", AttrRun(15, 0x47) + AttrRun(3, 0x40)},
        {3, true, Selected, "F4 FLT          ON", AttrRun(15, 0x3E) + AttrRun(3, 0x3A)},
        {4, false, Active, "F5 AMP         OFF", AttrRun(15, 0x4F) + AttrRun(3, 0x4C)},
        {5, true, Inactive, "F6 FX           ON", AttrRun(15, 0x17) + AttrRun(3, 0x12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " on " << c.on << " state "
                                        << c.state);
        ClearScreen();
        // The sign of the delta sets the switch, so a case does not depend on the state left by
        // the one before.
        pageTable[c.page].edit(instrument, c.page, 0, c.on ? 1 : -1, 0);
        Coord at = pagePosition[c.page];
        pageTable[c.page].draw(synth, c.page, 0, at, c.state);
        EXPECT_EQ(Text(at.y, at.x, 18), c.text);
        // Reading starts one cell early and ends one late: drawing a title must leave both
        // neighbours at 0x07.
        EXPECT_EQ(Attrs(at.y, at.x - 1, 20), AttrRun(1, 0x07) + c.attrs + AttrRun(1, 0x07));
    }
}

TEST_F(PagesTest, UpFromTheTitleWrapsToTheLastRowAndMovesTheMarkers) {
    DrawPages(instrument);
    // The literal is split because a hex escape takes every hex digit after it: \x10F1 would be
    // read as one number.
    EXPECT_EQ(Text(12, 0, 20), "\x10" "F1 OSC1           \x11");
    EXPECT_EQ(Attrs(12, 0, 20), AttrRun(1, 0x0E) + AttrRun(18, 0x3E) + AttrRun(1, 0x0E));

    // The page has rows 0 to 9, so up from 0 lands on 9, at screen row 12 + 9 = 21. The title then
    // drops from the selected colour 0x3E to 0x1F and loses its markers.
    PageCommand(instrument, pageUp, 0, 0);
    EXPECT_EQ(pageRow[0], 9);
    EXPECT_EQ(Text(12, 0, 20), "~F1 OSC1           ~");
    EXPECT_EQ(Attrs(12, 0, 20), AttrRun(1, 0x07) + AttrRun(18, 0x1F) + AttrRun(1, 0x07));
    EXPECT_EQ(Text(21, 0, 20), "\x10Sub Ampl:     0.0%\x11");
    EXPECT_EQ(Attrs(21, 0, 20), AttrRun(1, 0x0E) + AttrRun(18, 0x1E) + AttrRun(1, 0x0E));

    PageCommand(instrument, pageDown, 0, 0);
    EXPECT_EQ(pageRow[0], 0);
    EXPECT_EQ(Text(21, 0, 20), "~Sub Ampl:     0.0%~");
    EXPECT_EQ(Attrs(21, 0, 20), AttrRun(20, 0x07));
    EXPECT_EQ(Attrs(12, 0, 20), AttrRun(1, 0x0E) + AttrRun(18, 0x3E) + AttrRun(1, 0x0E));
}

TEST_F(PagesTest, Osc2WrapsOverItsHardSyncRow) {
    DrawPages(instrument);
    SelectPage(instrument, 1);
    // OSC2 has one row more than OSC1: its last is 10, at screen row 22.
    PageCommand(instrument, pageUp, 0, 1);
    EXPECT_EQ(pageRow[1], 10);
    EXPECT_EQ(Text(22, 20, 20), "\x10Hard Sync:     OFF\x11");
    EXPECT_EQ(Attrs(22, 20, 20), AttrRun(1, 0x0E) + AttrRun(15, 0x1E) + AttrRun(3, 0x1C) + AttrRun(1, 0x0E));
    PageCommand(instrument, pageDown, 0, 1);
    EXPECT_EQ(pageRow[1], 0);
    // Unselected, the row is 0x07 except for its flag, whose OFF is 0x04. The run of 16 is the
    // left marker cell plus 15 label cells.
    EXPECT_EQ(Attrs(22, 20, 20), AttrRun(16, 0x07) + AttrRun(3, 0x04) + AttrRun(1, 0x07));
    EXPECT_EQ(Attrs(12, 20, 20), AttrRun(1, 0x0E) + AttrRun(15, 0x6E) + AttrRun(3, 0x6C) + AttrRun(1, 0x0E));
}

TEST_F(PagesTest, SelectingAnotherPageDrawsTheOldOneInactive) {
    DrawPages(instrument);
    // Row 3 is left selected on page 0. Each page keeps its own pageRow, so the return from F2
    // must find it there.
    for (int i = 0; i < 3; i++) PageCommand(instrument, pageDown, 0, 0);
    SelectPage(instrument, 1);  // F2
    SelectPage(instrument, 0);  // F1
    EXPECT_EQ(currentPage, 0);

    // OSC2: grey rows, its off title, no markers.
    EXPECT_EQ(Text(12, 20, 20), "~F2 OSC2        OFF~");
    EXPECT_EQ(Attrs(12, 20, 20), AttrRun(1, 0x07) + AttrRun(15, 0x47) + AttrRun(3, 0x40) + AttrRun(1, 0x07));
    for (int y = 13; y <= 21; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Attrs(y, 20, 20), AttrRun(20, 0x07));
    }
    EXPECT_EQ(Attrs(22, 20, 20), AttrRun(16, 0x07) + AttrRun(3, 0x04) + AttrRun(1, 0x07));

    // OSC1: its remembered row 3 highlighted and marked.
    EXPECT_EQ(Text(15, 0, 20), "\x10" "Frequency:   +0.00\x11");
    EXPECT_EQ(Attrs(15, 0, 20), AttrRun(1, 0x0E) + AttrRun(18, 0x1E) + AttrRun(1, 0x0E));
    EXPECT_EQ(Text(12, 0, 20), "~F1 OSC1           ~");
    EXPECT_EQ(Attrs(12, 0, 20), AttrRun(1, 0x07) + AttrRun(18, 0x1F) + AttrRun(1, 0x07));

    // Selecting the current page again leaves it current and marked.
    SelectPage(instrument, 0);
    EXPECT_EQ(currentPage, 0);
    EXPECT_EQ(Attrs(15, 0, 20), AttrRun(1, 0x0E) + AttrRun(18, 0x1E) + AttrRun(1, 0x0E));
}

TEST_F(PagesTest, TitleRowSetsTheSwitchWithoutToggling) {
    DrawPages(instrument);
    SelectPage(instrument, 2);
    // The second pass repeats a command whose effect is already in place, which a toggle would
    // undo.
    for (int i = 0; i < 2; i++) {
        PageCommand(instrument, pageRight, 0, 2);
        EXPECT_TRUE(synth.lfoConfig.enabled);
        EXPECT_EQ(Text(12, 41, 18), "F3 LFO          ON");
        EXPECT_EQ(Attrs(12, 41, 18), AttrRun(15, 0x3E) + AttrRun(3, 0x3A));
    }
    for (int i = 0; i < 2; i++) {
        PageCommand(instrument, pageLeft, 0, 2);
        EXPECT_FALSE(synth.lfoConfig.enabled);
        EXPECT_EQ(Text(12, 41, 18), "F3 LFO         OFF");
        EXPECT_EQ(Attrs(12, 41, 18), AttrRun(15, 0x6E) + AttrRun(3, 0x6C));
    }
    // The markers stay put through edits.
    EXPECT_EQ(Text(12, 40, 1), "\x10");
    EXPECT_EQ(Text(12, 59, 1), "\x11");
}

TEST_F(PagesTest, FxPageIsDrawnOnlyWithEffects) {
    instrument.effectsOffered = false;
    EXPECT_EQ(PagesShown(instrument), 5);
    DrawPages(instrument);
    // Rows 18 to 27 are where the page's ten rows would go; they must keep the blanks ClearScreen
    // left.
    for (int y = 18; y <= 27; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Text(y, 60, 20), std::string(20, ' '));
        EXPECT_EQ(Attrs(y, 60, 20), AttrRun(20, 0x07));
    }
    // The page above in the same column is drawn, so the blanks do not come from DrawPages drawing
    // nothing.
    EXPECT_EQ(Text(10, 61, 18), "F5 AMP         OFF");

    ClearScreen();
    instrument.effectsOffered = true;
    EXPECT_EQ(PagesShown(instrument), 6);
    DrawPages(instrument);
    EXPECT_EQ(Text(18, 60, 20), "~F6 FX          OFF~");
    EXPECT_EQ(Attrs(18, 60, 20), AttrRun(1, 0x07) + AttrRun(15, 0x47) + AttrRun(3, 0x40) + AttrRun(1, 0x07));
    EXPECT_EQ(Text(19, 60, 20), " Chorus         OFF ");
    EXPECT_EQ(Text(27, 60, 20), " Reverb         OFF ");
    EXPECT_EQ(Attrs(27, 60, 20), AttrRun(16, 0x07) + AttrRun(3, 0x04) + AttrRun(1, 0x07));
}

TEST_F(PagesTest, OtherCommandsAndPagesDoNothing) {
    DrawPages(instrument);
    std::string before = ScreenDump();
    // An unknown command, then page numbers just past the end and below zero. None may move the
    // selection, edit a value or change a cell.
    PageCommand(instrument, 0x41, 0, 0);
    PageCommand(instrument, pageRight, 0, allPageCount);
    PageCommand(instrument, pageDraw, 0, -1);
    SelectPage(instrument, allPageCount);
    EXPECT_EQ(ScreenDump(), before);
    EXPECT_EQ(currentPage, 0);
    EXPECT_FALSE(synth.oscConfig[1].enabled);
}

}  // namespace
