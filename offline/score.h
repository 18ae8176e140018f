// Score text for the offline renderer: one event per line, `TIME EVENT ARGS`,
// turned into a list of timed events. Times are seconds and never decrease;
// blank lines and text after `#` are ignored.
//
//   key NAME        key-down then key-up of a key, as typed
//   down NAME       key-down only (holds a note key)
//   up NAME         key-up only
//   note N V        NoteOn(N, V), N 0..131, V 0..127
//   release N       the note-off path a MIDI note-off takes, N 0..131
//   midi S D1 [D2]  one short MIDI message, hexadecimal bytes (status 80..FF,
//                   data 00..7F, a missing D2 is 0); time stamp TIME in ms
//   end             the render ends at TIME
//
// Key names: a letter or digit, F1..F12, Escape, Tab, Up, Down, Left, Right,
// Minus, Plus, LeftBracket, RightBracket, Space, Enter, Backspace,
// case-insensitive, or the characters of the keys `-`, `=`, `[`, `]`, after
// any of the modifier prefixes shift+, ctrl+, alt+.
//
// Runs on the main thread before rendering. A score holds millions of events
// (a MIDI file of 64 MB has up to 32 M), so an event is 16 bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ScoreEventKind : uint8_t { Key, Down, Up, Note, Release, Midi };

struct ScoreEvent {
    double time;              // seconds, never below the event before
    ScoreEventKind kind;
    uint8_t note;             // Note, Release: 0..131
    uint8_t velocity;         // Note: 0..127
    uint8_t controlKeyState;  // Key, Down, Up: modifier flags of base/key_codes.h (all below 0x100)
    union {
        uint32_t message;     // Midi: status | data1 << 8 | data2 << 16
        uint16_t virtualKey;  // Key, Down, Up: a code of base/key_codes.h
    };
};
static_assert(sizeof(ScoreEvent) == 16, "a score event stays 16 bytes");

struct Score {
    std::vector<ScoreEvent> events;  // in the order they are applied
    bool hasEnd = false;             // an `end` was given
    double endTime = 0.0;            // seconds: the first `end`
    double lastTime = 0.0;           // seconds: the last event (0 with none);
                                     // a MIDI file: its end
};

struct ScoreError {
    long long line = 0;  // 1-based line (a MIDI file: byte offset)
    std::string message;
};

// The time stamp a Midi event's message carries: its time in ms, wrapping
// at 32 bits as the live program's millisecond clock does.
inline uint32_t ScoreTimeMs(double seconds) { return (uint32_t)(uint64_t)std::llround(seconds * 1000.0); }

// Largest time a score may give, in seconds; with rates up to 10^6 Hz every
// frame number stays far inside 64 bits.
constexpr double scoreMaxTime = 1e9;

// Parses a whole score text. On failure fills `error` with the first bad
// line and returns false; `score` is then incomplete.
bool ParseScoreText(std::string_view text, Score& score, ScoreError& error);

// A key name with optional modifier prefixes, as in the score. Modifiers
// give ShiftPressed, LeftCtrlPressed and LeftAltPressed.
bool ParseKeyName(std::string_view name, uint16_t& virtualKey, uint32_t& controlKeyState);
// The accepted key names in a sentence, for a message about a bad one.
extern const char* const scoreKeyNames;

// A time in seconds: digits with an optional decimal point (no sign, no
// exponent), at most scoreMaxTime.
bool ParseSeconds(std::string_view text, double& seconds);

// The render length the score asks for: the first `end`, else the last
// event's time + 2 s.
double ScoreLength(const Score& score);
