// Small text helpers shared by the readers of the user's files and the
// diagnostics: ASCII case folding and UTF-8 well-formedness. Any thread.
#pragma once

#include <cstddef>
#include <string_view>

// True when a and b are the same text but for the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// The length (1..4) of the well-formed UTF-8 sequence that starts at s[i]
// (i < s.size()): no overlong forms, no surrogates, nothing past U+10FFFF;
// 0 when there is none there.
size_t Utf8SequenceLength(std::string_view s, size_t i);
