// The in-memory console screen: 80 x 50 cells, each a code-page-437
// character byte and an attribute byte (low nibble foreground, high nibble
// background; in each nibble bit 0 blue, 1 green, 2 red, 3 intensity). All
// drawing goes into the one `screen`; the terminal presenter shows it, the
// offline renderer dumps it, and tests read its cells back.
//
// The operations behave like the classic console's character-cell calls:
// text written from a position runs on into the following rows and stops at
// the last cell; a position outside the screen writes nothing. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>

constexpr int screenColumns = 80;
constexpr int screenRows = 50;
constexpr int screenCells = screenColumns * screenRows;

// A cell position: x = column 0..79, y = row 0..49, origin top left.
struct Coord {
    int16_t x;
    int16_t y;
};

// A position moved by dx columns and dy rows, each in 16 bits.
inline Coord Offset(Coord c, int dx, int dy) {
    return Coord{(int16_t)(c.x + dx), (int16_t)(c.y + dy)};
}

// A rectangle of cells, all four edges inclusive.
struct Rect {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

// One cell: a code-page-437 character and its attribute.
struct CharInfo {
    uint8_t ch;
    uint8_t attr;
};

struct Screen {
    CharInfo cells[screenRows][screenColumns];
    Coord cursor;  // the text cursor (hidden; kept for the clear's contract)
};

extern Screen screen;

// The cleared screen's look: light grey on black.
constexpr uint8_t clearAttr = 0x07;

// Colours put into a derived attribute: on flags and numbers, off flags,
// units, a dimmed "off".
// The 16 colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8 dark grey, 9..15 the bright ones up to 15 white.
constexpr uint8_t onColour = 2;    // green
constexpr uint8_t offColour = 4;   // red
constexpr uint8_t unitColour = 7;  // light grey
constexpr uint8_t dimColour = 0;   // black

// A word coloured inside a coloured row: the row attribute's background and
// foreground intensity (mask 0xF8) with `colour` in the three low bits.
inline uint8_t DeriveAttr(uint8_t rowAttr, uint8_t colour) {
    return (uint8_t)((rowAttr & 0xF8) | (colour & 0x07));
}

// The console operations. Each returns the number of cells written.
// Characters only, attributes unchanged.
int ScreenWriteChars(Screen& s, Coord at, const uint8_t* chars, int count);
// One character into `count` cells; attributes unchanged.
int ScreenFillChar(Screen& s, Coord at, uint8_t ch, int count);
// One attribute into `count` cells; characters unchanged.
int ScreenFillAttr(Screen& s, Coord at, uint8_t attr, int count);
// `count` attributes into consecutive cells; characters unchanged.
int ScreenWriteAttrs(Screen& s, Coord at, const uint8_t* attrs, int count);
// Copies cells of a block of size.x columns by size.y rows (row-major),
// starting at cell `origin` of the block, into `region` of the screen. The
// region is clipped to the block (columns written = the lesser of the
// region's width and size.x - origin.x, rows likewise) and to the screen.
int ScreenWriteBlock(Screen& s, const CharInfo* block, Coord size, Coord origin, Rect region);
void ScreenSetCursor(Screen& s, Coord at);

// The text primitives of all drawing, on `screen`. The text is formatted
// printf-style into at most 255 characters.
// Writes the characters from `at` on, attributes unchanged. Returns the
// number of characters written.
int PrintAt(Coord at, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As PrintAt, then sets the attribute of exactly the cells written. Returns
// the number of cells whose attribute was set.
int PrintAttr(Coord at, uint8_t attr, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Every cell a space of attribute 7, the cursor at the top left.
void ClearScreen();

// Reading the screen back (tests, the dump). `count` cells from `at` in
// reading order, clipped to the screen.
// The character bytes as stored (code page 437).
std::string ScreenChars(Coord at, int count);
// The attributes, two lower-case hex digits per cell.
std::string ScreenAttrHex(Coord at, int count);

// The offline renderer's screen file: 50 lines of 80 UTF-8 glyphs (codes 0
// and 32 as a space), an empty line, then 50 lines of 160 lower-case hex
// digits (each cell's attribute byte), every line ending in a newline.
std::string ScreenDump();
