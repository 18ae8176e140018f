// What a terminal shows after the live program's output: a lenient model of
// an 80 x 50 terminal that applies cursor moves, colours, clears and UTF-8
// text, and skips every other control sequence (modes, titles, queries).
#pragma once

#include <string>

struct VtScreen {
    char32_t glyph[50][80];
    int fg[50][80];  // ANSI colour 0..15, -1 the default
    int bg[50][80];
    int row = 0, column = 0;
    bool wrapPending = false;
    int currentFg = -1, currentBg = -1;
    std::string partial;  // an incomplete sequence or character held back

    VtScreen();
    void Apply(const std::string& bytes);
    // Row `r` from column `c`, `n` cells, as UTF-8.
    std::string Text(int r, int c = 0, int n = 80) const;
    // True when `needle` appears anywhere on the screen.
    bool Shows(const std::string& needle) const;
};
