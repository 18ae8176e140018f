#include "console/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

Screen screen;

const char32_t cp437Glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

// Every code-page-437 glyph lies below U+10000: three bytes at most.
static void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

std::string Cp437ToUtf8(const char* text) {
    std::string out;
    for (const char* c = text; *c; c++) AppendUtf8(out, cp437Glyphs[(uint8_t)*c]);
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
