/*
 * Checks the text screen by writing to one global screen and reading its cells back. Text and
 * Attrs return the characters and the attributes of a run of cells separately, because some calls
 * change only one of the two. Cells beside a write are compared as well, so spilling past a clip
 * edge fails the test. The glyph table and the text dump, which turns the same cells into lines,
 * are checked at the end.
 */
#include "base/text.h"
#include "console/screen.h"
#include "tests/support/screen_rows.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

class ScreenTest : public ::testing::Test {
protected:
    // The screen outlives a test, so without this the cells of one test would show up in the
    // expectations of the next.
    void SetUp() override { ClearScreen(); }
};

TEST_F(ScreenTest, ClearGivesGreySpacesAndHomesTheCursor) {
    // Spoil a cell and the cursor first: the fixture has just cleared the screen, so a clear that
    // did nothing would otherwise pass.
    screen.cells[7][7] = CharInfo{'x', 0x4F};
    screen.cursor = Coord{5, 5};
    ClearScreen();
    for (int y = 0; y < screenRows; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Text(y, 0, 80), std::string(80, ' '));
        EXPECT_EQ(Attrs(y, 0, 80), AttrRun(80, 0x07));
    }
    EXPECT_EQ(screen.cursor.x, 0);
    EXPECT_EQ(screen.cursor.y, 0);
}

TEST_F(ScreenTest, PrintAtKeepsAttributesAndPrintAttrColoursOnlyItsCells) {
    // An attribute other than the default 0x07 shows whether PrintAt leaves the colours alone.
    ScreenFillAttr(screen, Coord{0, 10}, 0x4F, 80);
    // The result counts cells: 8 for "Output: ", 5 for the padded number and 1 for the percent
    // sign. The text ends before column 19, 37 short of column 56.
    EXPECT_EQ(PrintAt(Coord{5, 10}, "Output: %5.1f%%", 25.0), 14);
    EXPECT_EQ(PrintAttr(Coord{56, 10}, 0x02, "%s", " ON"), 3);
    EXPECT_EQ(Text(10, 0, 80), "     Output:  25.0%" + std::string(37, ' ') + " ON" +
                                   std::string(21, ' '));
    EXPECT_EQ(Attrs(10, 0, 80), AttrRun(56, 0x4F) + AttrRun(3, 0x02) + AttrRun(21, 0x4F));
}

TEST_F(ScreenTest, TextRunsOnIntoTheNextRowAndStopsAtTheLastCell) {
    EXPECT_EQ(PrintAttr(Coord{75, 3}, 0x1E, "0123456789"), 10);
    EXPECT_EQ(Text(3, 70, 10), "     01234");
    EXPECT_EQ(Text(4, 0, 10), "56789     ");
    EXPECT_EQ(Attrs(3, 70, 10), AttrRun(5, 0x07) + AttrRun(5, 0x1E));
    EXPECT_EQ(Attrs(4, 0, 10), AttrRun(5, 0x1E) + AttrRun(5, 0x07));

    // Only columns 76 to 79 remain in the last row, so the result is the 4 cells written, not the
    // 7 characters given.
    EXPECT_EQ(PrintAttr(Coord{76, 49}, 0x47, "ABCDEFG"), 4);
    EXPECT_EQ(Text(49, 72, 8), "    ABCD");
    EXPECT_EQ(Attrs(49, 72, 8), AttrRun(4, 0x07) + AttrRun(4, 0x47));
    EXPECT_EQ(Text(0, 0, 3), "   ");  // nothing wrapped to the top
}

TEST_F(ScreenTest, PositionsOutsideTheScreenWriteNothing) {
    // One step past each edge. Column 80 needs its own check: counted as row * 80 + column, it
    // would land on the first cell of row 1.
    const Coord outside[] = {{80, 0}, {-1, 0}, {0, 50}, {0, -1}};
    for (Coord at : outside) {
        SCOPED_TRACE(at.x * 100 + at.y);
        EXPECT_EQ(PrintAttr(at, 0x47, "xyz"), 0);
        EXPECT_EQ(ScreenFillChar(screen, at, 'q', 5), 0);
    }
    for (int y = 0; y < screenRows; y++) EXPECT_EQ(Attrs(y, 0, 80), AttrRun(80, 0x07));
    for (int y = 0; y < screenRows; y++) EXPECT_EQ(Text(y, 0, 80), std::string(80, ' '));
}

TEST_F(ScreenTest, BlockWriteIsClippedToTheBlockAndTheScreen) {
    // A 4 x 3 block of distinct cells 'a'.. with attributes 0x10 + index.
    CharInfo block[12];
    for (int i = 0; i < 12; i++) block[i] = CharInfo{(uint8_t)('a' + i), (uint8_t)(0x10 + i)};

    // From origin (1, 1) only 3 columns and 2 rows remain of the block,
    // however large the region.
    EXPECT_EQ(ScreenWriteBlock(screen, block, Coord{4, 3}, Coord{1, 1}, Rect{5, 5, 14, 14}), 6);
    EXPECT_EQ(Text(4, 0, 12), std::string(12, ' '));
    EXPECT_EQ(Text(5, 0, 12), "     fgh    ");
    EXPECT_EQ(Text(6, 0, 12), "     jkl    ");
    EXPECT_EQ(Text(7, 0, 12), std::string(12, ' '));
    EXPECT_EQ(Attrs(5, 4, 5), "0715161707");
    EXPECT_EQ(Attrs(6, 4, 5), "0719" "1a1b07");

    // A region narrower than the block takes only its own width.
    EXPECT_EQ(ScreenWriteBlock(screen, block, Coord{4, 3}, Coord{0, 0}, Rect{20, 20, 21, 20}), 2);
    EXPECT_EQ(Text(20, 19, 4), " ab ");

    // The screen edge clips too: the bottom right corner takes one cell.
    EXPECT_EQ(ScreenWriteBlock(screen, block, Coord{4, 3}, Coord{0, 0}, Rect{79, 49, 82, 51}), 1);
    EXPECT_EQ(Text(49, 78, 2), " a");
    EXPECT_EQ(Text(0, 0, 2), "  ");
}

TEST(Cp437Test, GlyphsArePinnedAndDistinct) {
    const struct {
        int code;
        char32_t glyph;
    } pins[] = {
        {0x00, 0x0020}, {0x07, 0x2022}, {0x10, 0x25BA}, {0x11, 0x25C4}, {0x20, 0x0020},
        {0x41, 0x0041}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB3, 0x2502}, {0xDB, 0x2588},
        {0xDC, 0x2584}, {0xDD, 0x258C}, {0xDE, 0x2590}, {0xDF, 0x2580}, {0xE1, 0x00DF},
        {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    // The pins catch two swapped glyphs, which the count of distinct ones below cannot.
    for (const auto& p : pins) {
        SCOPED_TRACE(p.code);
        EXPECT_EQ((uint32_t)cp437Glyphs[p.code], (uint32_t)p.glyph);
    }
    // Only code 0 shares its glyph (with the space): a slip in the table
    // would duplicate or drop a character.
    std::set<char32_t> glyphs(std::begin(cp437Glyphs), std::end(cp437Glyphs));
    EXPECT_EQ(glyphs.size(), 255u);
}

TEST_F(ScreenTest, DumpHasFiftyGlyphLinesABlankLineAndFiftyHexLines) {
    const uint8_t codes[] = {0x07, 0x10, 0x00, 0xDC, 'A'};
    ScreenWriteChars(screen, Coord{0, 0}, codes, 5);
    ScreenFillAttr(screen, Coord{0, 0}, 0xA0, 2);
    ScreenFillAttr(screen, Coord{79, 49}, 0x3E, 1);

    std::string dump = ScreenDump();
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = dump.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(dump.substr(from, nl - from));
    EXPECT_EQ(from, dump.size());  // every line ends in a newline
    // Must stop the test on failure, since the lines below index up to 100.
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "\u2022\u25BA \u2584A" + std::string(75, ' '));
    for (int y = 1; y < 50; y++) EXPECT_EQ(lines[y], std::string(80, ' '));
    EXPECT_EQ(lines[50], "");
    EXPECT_EQ(lines[51], "a0a0" + AttrRun(78, 0x07));
    EXPECT_EQ(lines[100], AttrRun(79, 0x07) + "3e");
    for (int y = 52; y < 100; y++) EXPECT_EQ(lines[y], AttrRun(80, 0x07));
}

}  // namespace
