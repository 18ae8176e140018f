/*
 * Turns score text into a time-ordered list of events, and parses the key names and decimal times
 * it is written with. ParseScoreText takes one line at a time, drops its comment, splits it into
 * words, then checks the time, the event word and the arguments before it appends a ScoreEvent.
 * The words are views into the caller's text, which must outlive the parse. The first bad line
 * stops it with a line number and message, and the events read before it stay in the score.
 */
#include "offline/score.h"

#include <charconv>
#include <cmath>

#include "base/key_codes.h"
#include "base/text.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

struct NamedKey {
    const char* name;
    uint16_t code;
};

// The characters are those the keys type unshifted, as a player reads them
// off the keyboard (`=` is the Plus key).
const NamedKey namedKeys[] = {
    {"Escape", VkEscape},     {"Tab", VkTab},        {"Up", VkUp},
    {"Down", VkDown},         {"Left", VkLeft},      {"Right", VkRight},
    {"Minus", VkOemMinus},    {"Plus", VkOemPlus},   {"LeftBracket", VkOem4},
    {"RightBracket", VkOem6}, {"Space", VkSpace},    {"-", VkOemMinus},
    {"=", VkOemPlus},         {"[", VkOem4},         {"]", VkOem6},
    {"Enter", VkReturn},      {"Backspace", VkBack},
};

// Carriage return counts as blank so that lines ending in CR LF parse the same. Newline is absent
// because the text is already cut at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line (comment already removed) into its words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) i++;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool ParseWhole(std::string_view text, int& value) {
    // Nine digits at most, so the largest value, 999999999, fits a 32-bit int. Leading zeros count
    // towards the nine.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseHexByte(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 2) return false;
    // Written while the digits are read, so the value means nothing after a false return.
    value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        value = value * 16 + (uint32_t)d;
    }
    return true;
}

// Digits with at most one decimal point, at least one digit.
bool IsDecimal(std::string_view text) {
    // Accepts "5", "5." and ".5" but not a lone ".". Signs, exponents, "inf" and "nan" are refused
    // here, before from_chars could see them.
    size_t digits = 0, points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits++;
        else if (c == '.') points++;
        else return false;
    }
    return digits > 0 && points <= 1;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

const char* const scoreKeyNames =
    "a letter or digit, F1..F12, Escape, Tab, Up, Down, Left, Right, Minus or -, Plus or =, "
    "LeftBracket or [, RightBracket or ], Space, Enter, Backspace; modifiers as shift+, ctrl+, alt+";

bool ParseKeyName(std::string_view name, uint16_t& virtualKey, uint32_t& controlKeyState) {
    // Modifier prefixes are stripped in any order, and a repeated one has no further effect. The
    // outputs are written only once the whole name is known to be good.
    uint32_t state = 0;
    for (;;) {
        if (StartsWithNoCase(name, "shift+")) {
            state |= ShiftPressed;
            name.remove_prefix(6);
        } else if (StartsWithNoCase(name, "ctrl+")) {
            state |= LeftCtrlPressed;
            name.remove_prefix(5);
        } else if (StartsWithNoCase(name, "alt+")) {
            state |= LeftAltPressed;
            name.remove_prefix(4);
        } else {
            break;
        }
    }
    uint16_t code = 0;
    if (name.size() == 1) {
        char c = name[0];
        // A letter gives the same code in either case, and a capital does not imply shift: "A" is
        // the plain key, "shift+a" the shifted one.
        if (c >= 'a' && c <= 'z') code = (uint16_t)(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code = (uint16_t)c;
    } else if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int n;
        // The test for '0' refuses "F01", which ParseWhole would accept as 1. "F12" gives VkF1 +
        // 11; a lone "F" was taken as the letter above.
        if (name[1] != '0' && ParseWhole(name.substr(1), n) && n >= 1 && n <= 12)
            code = (uint16_t)(VkF1 + n - 1);
    }
    // Code 0 means not found yet, so the table is consulted only for names the rules above did not
    // settle, including single characters such as "[".
    for (const NamedKey& k : namedKeys)
        if (code == 0 && EqualNoCase(name, k.name)) code = k.code;
    if (code == 0) return false;
    virtualKey = code;
    controlKeyState = state;
    return true;
}

bool ParseSeconds(std::string_view text, double& seconds) {
    if (!IsDecimal(text)) return false;
    double value;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (r.ptr != text.data() + text.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range is overflow (a whole part of over 300 digits) or
        // underflow (over 320 zeros after the point): the latter is 0 s.
        std::string_view whole = text.substr(0, text.find('.'));
        // Any nonzero digit before the point means overflow. For ".000...1" the whole part is
        // empty, which passes as underflow.
        if (whole.find_first_not_of('0') != std::string_view::npos) return false;
        value = 0.0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!(value <= scoreMaxTime)) return false;
    seconds = value;
    return true;
}

// Without an end line, two seconds follow the last event: a last event at 3.5 s gives a length of
// 5.5 s.
double ScoreLength(const Score& score) { return score.hasEnd ? score.endTime : score.lastTime + 2.0; }

bool ParseScoreText(std::string_view text, Score& score, ScoreError& error) {
    // Clears whatever the caller's score held, so nothing from an earlier parse is mixed in.
    score = Score();
    long long lineNumber = 0;
    double previous = 0.0;
    // The previous time as it was typed, kept beside its value so that the message quotes the
    // user's own spelling.
    std::string_view previousWord = "0";
    size_t pos = 0;
    // Returns false so that a caller can record the error and leave in one statement.
    auto fail = [&](std::string message) {
        error.line = lineNumber;
        error.message = std::move(message);
        return false;
    };
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // For a last line without a newline this goes one past the end, which still ends the loop.
        pos = eol + 1;
        lineNumber++;
        size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> w = Words(line);
        if (w.empty()) continue;

        ScoreEvent e{};
        if (!ParseSeconds(w[0], e.time)) {
            // A well-formed decimal can fail only by its size. "1e9" is not one, since exponents
            // are refused, and gets the other message.
            if (IsDecimal(w[0])) return fail("time " + std::string(w[0]) + " is too large (at most 1e9 s)");
            return fail("bad time " + Quoted(w[0]) + ": seconds as a decimal number, such as 0.25");
        }
        // Equal times are allowed, and such events keep the order of their lines.
        if (e.time < previous)
            return fail("time " + std::string(w[0]) + " goes backwards (after " + std::string(previousWord) +
                        ")");
        if (w.size() < 2) return fail("missing event after the time");
        std::string_view event = w[1];
        size_t args = w.size() - 2;
        // Counts exclude the time and the event word. With most = 2, w[4] is the first surplus
        // word, and it exists because args > most.
        auto wantArgs = [&](size_t least, size_t most, const char* what) -> bool {
            if (args < least) {
                fail("'" + std::string(event) + "' needs " + what);
                return false;
            }
            if (args > most) {
                fail("unexpected " + Quoted(w[2 + most]) + " after '" + std::string(event) + "'");
                return false;
            }
            return true;
        };
        auto note = [&](std::string_view word, uint8_t& value) -> bool {
            int n;
            // ParseWhole must come first: n has no value unless it succeeds.
            if (!ParseWhole(word, n) || n > 131) {
                fail("note " + Quoted(word) + " out of range 0..131");
                return false;
            }
            value = (uint8_t)n;
            return true;
        };

        if (EqualNoCase(event, "key") || EqualNoCase(event, "down") || EqualNoCase(event, "up")) {
            if (!wantArgs(1, 1, "a key name")) return false;
            uint32_t state;
            if (!ParseKeyName(w[2], e.virtualKey, state)) return fail("unknown key " + Quoted(w[2]) + " (keys: " + scoreKeyNames + ")");
            e.controlKeyState = (uint8_t)state;
            e.kind = EqualNoCase(event, "key")    ? ScoreEventKind::Key
                     : EqualNoCase(event, "down") ? ScoreEventKind::Down
                                                  : ScoreEventKind::Up;
        } else if (EqualNoCase(event, "note")) {
            if (!wantArgs(2, 2, "a note and a velocity")) return false;
            if (!note(w[2], e.note)) return false;
            int velocity;
            if (!ParseWhole(w[3], velocity) || velocity > 127)
                return fail("velocity " + Quoted(w[3]) + " out of range 0..127");
            e.velocity = (uint8_t)velocity;
            e.kind = ScoreEventKind::Note;
        } else if (EqualNoCase(event, "release")) {
            if (!wantArgs(1, 1, "a note")) return false;
            if (!note(w[2], e.note)) return false;
            e.kind = ScoreEventKind::Release;
        } else if (EqualNoCase(event, "midi")) {
            if (!wantArgs(2, 3, "a status byte and one or two data bytes")) return false;
            uint32_t status, data1, data2 = 0;
            if (!ParseHexByte(w[2], status) || status < 0x80)
                return fail("status byte " + Quoted(w[2]) + " is not hexadecimal 80..FF");
            if (!ParseHexByte(w[3], data1) || data1 > 0x7f)
                return fail("data byte " + Quoted(w[3]) + " is not hexadecimal 00..7F");
            // The count is tested first because w[4] exists only with three arguments. With two,
            // data2 stays 0.
            if (args == 3 && (!ParseHexByte(w[4], data2) || data2 > 0x7f))
                return fail("data byte " + Quoted(w[4]) + " is not hexadecimal 00..7F");
            e.kind = ScoreEventKind::Midi;
            // The status goes in the lowest byte: "90 3c 64" becomes 0x643c90.
            e.message = status | data1 << 8 | data2 << 16;
        } else if (EqualNoCase(event, "end")) {
            if (!wantArgs(0, 0, "nothing")) return false;
            // The first end line fixes the length. A later one leaves endTime alone but still
            // moves lastTime and the order check forward.
            if (!score.hasEnd) {
                score.hasEnd = true;
                score.endTime = e.time;
            }
            previous = score.lastTime = e.time;
            previousWord = w[0];
            // An end line adds no event, so it skips the append below and has to update the
            // running times itself.
            continue;
        } else {
            return fail("unknown event " + Quoted(event));
        }
        score.events.push_back(e);
        previous = score.lastTime = e.time;
        previousWord = w[0];
    }
    return true;
}
