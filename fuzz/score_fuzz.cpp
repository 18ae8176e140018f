// Fuzz target: the score text parser. Any bytes are a score text; a parse
// either fails with a line inside the text and a message, or gives events
// that keep every promise of offline/score.h (times in order and in range,
// notes, velocities and MIDI bytes in range). The key-name and seconds
// parsers also get the first line on its own; every decimal number below
// 1e9 must be a valid time, however many digits it is written with.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/keys.h"
#include "offline/score.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckKey(uint16_t virtualKey, uint32_t controlKeyState) {
    bool letterOrDigit = (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
    bool fKey = virtualKey >= VkF1 && virtualKey <= VkF12;
    bool named = virtualKey == VkEscape || virtualKey == VkTab || virtualKey == VkUp || virtualKey == VkDown ||
                 virtualKey == VkLeft || virtualKey == VkRight || virtualKey == VkOemMinus ||
                 virtualKey == VkOemPlus || virtualKey == VkOem4 || virtualKey == VkOem6 || virtualKey == VkSpace;
    Check(letterOrDigit || fKey || named);
    Check((controlKeyState & ~(ShiftPressed | LeftCtrlPressed | LeftAltPressed)) == 0);
}

void CheckScore(std::string_view text) {
    Score score;
    ScoreError error;
    long long lines = 0;
    for (char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') lines++;

    if (!ParseScoreText(text, score, error)) {
        Check(error.line >= 1 && error.line <= lines);
        Check(!error.message.empty());
        return;
    }
    double previous = 0.0;
    for (const ScoreEvent& e : score.events) {
        Check(e.time >= previous && e.time <= scoreMaxTime);
        previous = e.time;
        switch (e.kind) {
        case ScoreEventKind::Key:
        case ScoreEventKind::Down:
        case ScoreEventKind::Up: CheckKey(e.virtualKey, e.controlKeyState); break;
        case ScoreEventKind::Note:
            Check(e.note <= 131);
            Check(e.velocity <= 127);
            break;
        case ScoreEventKind::Release: Check(e.note <= 131); break;
        case ScoreEventKind::Midi:
            Check((e.message & 0xffu) >= 0x80u);
            Check((e.message & 0x80808000u) == 0);  // data bytes 0..7F, nothing above
            break;
        default: Check(false);
        }
    }
    Check(score.lastTime >= previous && score.lastTime <= scoreMaxTime);
    if (score.hasEnd) Check(score.endTime >= 0.0 && score.endTime <= score.lastTime);
    double length = ScoreLength(score);
    Check(std::isfinite(length) && length >= 0.0);
}

// Digits with at most one decimal point whose whole part, leading zeros
// aside, has at most 9 digits: a time below 1e9 s that must be accepted.
bool IsSmallDecimal(std::string_view text) {
    size_t digits = 0, points = 0, whole = 0;
    bool leading = true;
    for (char c : text) {
        if (c == '.') {
            points++;
            leading = false;
        } else if (c >= '0' && c <= '9') {
            digits++;
            if (points == 0 && !(leading && c == '0')) {
                leading = false;
                whole++;
            }
        } else {
            return false;
        }
    }
    return digits > 0 && points <= 1 && whole <= 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text((const char*)data, size);
    CheckScore(text);

    std::string_view first = text.substr(0, text.find('\n'));
    uint16_t virtualKey = 0;
    uint32_t controlKeyState = 0;
    if (ParseKeyName(first, virtualKey, controlKeyState)) CheckKey(virtualKey, controlKeyState);
    double seconds = -1.0;
    bool parsed = ParseSeconds(first, seconds);
    if (parsed) Check(seconds >= 0.0 && seconds <= scoreMaxTime);
    if (IsSmallDecimal(first)) Check(parsed && seconds < 1e9);
    return 0;
}
