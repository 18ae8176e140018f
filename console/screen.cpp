#include "console/screen.h"

#include "base/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

Screen screen;


// Index of the cell at `at` in reading order, or -1 outside the screen.
static int CellIndex(Coord at) {
    if (at.x < 0 || at.x >= screenColumns || at.y < 0 || at.y >= screenRows) return -1;
    return at.y * screenColumns + at.x;
}

// The cells from `at` on, as one run in reading order: the classic console
// lets a write run on into the next rows and stops it at the last cell.
static int RunLength(Coord at, int count, int* start) {
    *start = CellIndex(at);
    if (*start < 0 || count <= 0) return 0;
    return count < screenCells - *start ? count : screenCells - *start;
}

static CharInfo& CellAt(Screen& s, int index) {
    return s.cells[index / screenColumns][index % screenColumns];
}

int ScreenWriteChars(Screen& s, Coord at, const uint8_t* chars, int count) {
    int start;
    int n = RunLength(at, count, &start);
    for (int i = 0; i < n; i++) CellAt(s, start + i).ch = chars[i];
    return n;
}

int ScreenFillChar(Screen& s, Coord at, uint8_t ch, int count) {
    int start;
    int n = RunLength(at, count, &start);
    for (int i = 0; i < n; i++) CellAt(s, start + i).ch = ch;
    return n;
}

int ScreenFillAttr(Screen& s, Coord at, uint8_t attr, int count) {
    int start;
    int n = RunLength(at, count, &start);
    for (int i = 0; i < n; i++) CellAt(s, start + i).attr = attr;
    return n;
}

int ScreenWriteAttrs(Screen& s, Coord at, const uint8_t* attrs, int count) {
    int start;
    int n = RunLength(at, count, &start);
    for (int i = 0; i < n; i++) CellAt(s, start + i).attr = attrs[i];
    return n;
}

int ScreenWriteBlock(Screen& s, const CharInfo* block, Coord size, Coord origin, Rect region) {
    if (origin.x < 0 || origin.y < 0) return 0;
    int columns = region.right - region.left + 1;
    int rows = region.bottom - region.top + 1;
    if (columns > size.x - origin.x) columns = size.x - origin.x;
    if (rows > size.y - origin.y) rows = size.y - origin.y;
    int written = 0;
    for (int r = 0; r < rows; r++) {
        int y = region.top + r;
        if (y < 0 || y >= screenRows) continue;
        for (int c = 0; c < columns; c++) {
            int x = region.left + c;
            if (x < 0 || x >= screenColumns) continue;
            s.cells[y][x] = block[(origin.y + r) * size.x + origin.x + c];
            written++;
        }
    }
    return written;
}

void ScreenSetCursor(Screen& s, Coord at) { s.cursor = at; }

// 256 bytes: at most 255 characters and the terminating zero.
static int Format(char (&text)[256], const char* format, va_list args) {
    std::vsnprintf(text, sizeof text, format, args);
    return (int)std::strlen(text);
}

int PrintAt(Coord at, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int length = Format(text, format, args);
    va_end(args);
    return ScreenWriteChars(screen, at, (const uint8_t*)text, length);
}

int PrintAttr(Coord at, uint8_t attr, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int length = Format(text, format, args);
    va_end(args);
    int written = ScreenWriteChars(screen, at, (const uint8_t*)text, length);
    return ScreenFillAttr(screen, at, attr, written);
}

void ClearScreen() {
    ScreenFillChar(screen, Coord{0, 0}, ' ', screenCells);
    ScreenFillAttr(screen, Coord{0, 0}, clearAttr, screenCells);
    ScreenSetCursor(screen, Coord{0, 0});
}

std::string ScreenChars(Coord at, int count) {
    int start;
    int n = RunLength(at, count, &start);
    std::string out;
    for (int i = 0; i < n; i++) out += (char)CellAt(screen, start + i).ch;
    return out;
}

std::string ScreenAttrHex(Coord at, int count) {
    static const char hex[] = "0123456789abcdef";
    int start;
    int n = RunLength(at, count, &start);
    std::string out;
    for (int i = 0; i < n; i++) {
        uint8_t a = CellAt(screen, start + i).attr;
        out += hex[a >> 4];
        out += hex[a & 15];
    }
    return out;
}

std::string ScreenDump() {
    std::string out;
    for (int y = 0; y < screenRows; y++) {
        for (int x = 0; x < screenColumns; x++) AppendUtf8(out, cp437Glyphs[screen.cells[y][x].ch]);
        out += '\n';
    }
    out += '\n';
    for (int y = 0; y < screenRows; y++) {
        out += ScreenAttrHex(Coord{0, (int16_t)y}, screenColumns);
        out += '\n';
    }
    return out;
}
