#include "base/text.h"

#include <cstdint>

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return (uint8_t)s[k]; };
    uint8_t b = byte(i);
    if (b < 0x80) return 1;
    size_t n;
    uint8_t low = 0x80, high = 0xbf;  // the bounds of the second byte
    if (b >= 0xc2 && b <= 0xdf) n = 2;
    else if (b == 0xe0) n = 3, low = 0xa0;
    else if (b >= 0xe1 && b <= 0xef) n = 3, high = b == 0xed ? 0x9f : 0xbf;  // no surrogates
    else if (b == 0xf0) n = 4, low = 0x90;
    else if (b >= 0xf1 && b <= 0xf3) n = 4;
    else if (b == 0xf4) n = 4, high = 0x8f;  // nothing past U+10FFFF
    else return 0;
    if (s.size() - i < n) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < n; k++)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    return n;
}
