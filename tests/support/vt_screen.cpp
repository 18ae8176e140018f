#include "tests/support/vt_screen.h"

#include <vector>

VtScreen::VtScreen() {
    for (int r = 0; r < 50; r++)
        for (int c = 0; c < 80; c++) glyph[r][c] = U' ', fg[r][c] = bg[r][c] = -1;
}

static void AppendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) s += (char)c;
    else if (c < 0x800) s += (char)(0xC0 | (c >> 6)), s += (char)(0x80 | (c & 0x3F));
    else if (c < 0x10000)
        s += (char)(0xE0 | (c >> 12)), s += (char)(0x80 | ((c >> 6) & 0x3F)), s += (char)(0x80 | (c & 0x3F));
    else
        s += (char)(0xF0 | (c >> 18)), s += (char)(0x80 | ((c >> 12) & 0x3F)), s += (char)(0x80 | ((c >> 6) & 0x3F)),
            s += (char)(0x80 | (c & 0x3F));
}

void VtScreen::Apply(const std::string& input) {
    std::string bytes = partial + input;
    partial.clear();
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char b = (unsigned char)bytes[i];
        if (b == 0x1b) {
            if (i + 1 >= bytes.size()) break;
            char kind = bytes[i + 1];
            if (kind == ']') {  // OSC, ended by BEL or ST
                size_t end = bytes.find_first_of("\x07", i + 2);
                size_t st = bytes.find("\x1b\\", i + 2);
                if (end == std::string::npos && st == std::string::npos) break;
                i = std::min(end == std::string::npos ? bytes.size() : end + 1,
                             st == std::string::npos ? bytes.size() : st + 2);
                continue;
            }
            if (kind != '[') {
                i += 2;
                continue;
            }
            size_t j = i + 2;
            while (j < bytes.size() && (unsigned char)bytes[j] >= 0x20 && (unsigned char)bytes[j] < 0x40) j++;
            if (j >= bytes.size()) break;
            std::string body = bytes.substr(i + 2, j - i - 2);
            char final = bytes[j];
            i = j + 1;
            if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '<' || body[0] == '=')) continue;
            std::vector<int> p;
            int v = -1;
            for (char ch : body) {
                if (ch >= '0' && ch <= '9') v = (v < 0 ? 0 : v) * 10 + (ch - '0');
                else if (ch == ';') p.push_back(v < 0 ? 0 : v), v = -1;
            }
            if (v >= 0 || !p.empty()) p.push_back(v < 0 ? 0 : v);
            if (final == 'H') {
                row = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
                column = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
                if (row > 49) row = 49;
                if (column > 79) column = 79;
                wrapPending = false;
            } else if (final == 'm') {
                if (p.empty()) p.push_back(0);
                for (int x : p) {
                    if (x == 0) currentFg = currentBg = -1;
                    else if (x >= 30 && x <= 37) currentFg = x - 30;
                    else if (x >= 90 && x <= 97) currentFg = x - 90 + 8;
                    else if (x >= 40 && x <= 47) currentBg = x - 40;
                    else if (x >= 100 && x <= 107) currentBg = x - 100 + 8;
                }
            } else if (final == 'J') {
                for (int r = 0; r < 50; r++)
                    for (int c = 0; c < 80; c++) glyph[r][c] = U' ', fg[r][c] = currentFg, bg[r][c] = currentBg;
            }
            continue;
        }
        if (b < 0x20) {
            i++;
            continue;
        }
        int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + length > bytes.size()) break;
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; k++) c = (c << 6) | ((unsigned char)bytes[i + k] & 0x3F);
        i += length;
        if (wrapPending) {
            wrapPending = false;
            column = 0;
            if (row < 49) row++;
        }
        glyph[row][column] = c;
        fg[row][column] = currentFg;
        bg[row][column] = currentBg;
        if (column == 79) wrapPending = true;
        else column++;
    }
    partial = bytes.substr(i);
}

std::string VtScreen::Text(int r, int c, int n) const {
    std::string s;
    for (int k = c; k < c + n && k < 80; k++) AppendUtf8(s, glyph[r][k]);
    return s;
}

bool VtScreen::Shows(const std::string& needle) const {
    for (int r = 0; r < 50; r++)
        if (Text(r).find(needle) != std::string::npos) return true;
    return false;
}
