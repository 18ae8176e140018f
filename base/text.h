// Small text helpers shared by the readers of the user's files, the
// diagnostics and the screen: ASCII case folding, UTF-8 well-formedness and
// the glyphs of code page 437, the screen's character set. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when a and b are the same text but for the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// The length (1..4) of the well-formed UTF-8 sequence that starts at s[i]
// (i < s.size()): no overlong forms, no surrogates, nothing past U+10FFFF;
// 0 when there is none there.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Unicode code points of the 256 code-page-437 characters, with the classic
// glyphs for the control codes 1..31 and 127, and code 0 as a space.
extern const char32_t cp437Glyphs[256];
// Appends code point c (below U+10000) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// A text in code page 437 (a page label) as UTF-8 glyphs.
std::string Cp437ToUtf8(const char* text);
// A UTF-8 text (a patch's or a port's name) as screen cells, one code-page-437
// byte a character: printable ASCII as it is, a character the code page has
// a glyph for (é, ü, £...) as that glyph, anything else (control codes, bytes
// that are no UTF-8, characters it lacks) as '?'.
std::string Utf8ToCp437(std::string_view text);
