// Reading the in-memory screen back by row spans, for whole-row checks of
// text and attributes.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"

// Cell characters of a row span, code 0 (an erased marker) as '~'.
inline std::string Text(int row, int column, int count) {
    std::string s = ScreenChars(Coord{(int16_t)column, (int16_t)row}, count);
    for (char& c : s)
        if (c == 0) c = '~';
    return s;
}

// Attributes of a row span, two lower-case hex digits per cell.
inline std::string Attrs(int row, int column, int count) {
    return ScreenAttrHex(Coord{(int16_t)column, (int16_t)row}, count);
}

// `count` cells of one attribute, as Attrs writes them.
inline std::string AttrRun(int count, uint8_t attr) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < count; i++) {
        s += hex[attr >> 4];
        s += hex[attr & 15];
    }
    return s;
}
