// The terminal keyboard decoder: the bytes a terminal sends for keys, turned
// into the console key events the main loop handles (virtual-key code,
// key-down flag, control-key state), plus focus changes and what the
// terminal's answers to the start-up queries say about its keyboard.
//
// Two kinds of terminal are understood at once:
// - The kitty keyboard protocol (flags 11: disambiguate, event types, all
//   keys as escape codes): `CSI code;mods:type u`, `CSI 1;mods:type A`..`S`,
//   `CSI n;mods:type ~`. Press, repeat and release come from the terminal.
// - Legacy sequences (xterm, tmux, VTE, the Linux console): plain characters,
//   control bytes for Ctrl+letter, ESC x for Alt+x, `CSI 1;m A`, `ESC O P`,
//   `CSI n;m ~`. These carry presses only. A held key arrives as repeated
//   presses once the terminal's auto-repeat starts, so a note-capable key
//   (a letter or digit) counts as held until its repeats stop: it is
//   released `legacyFirstRepeatMs` after its press when no repeat came, or
//   `legacyRepeatGapMs` after its last repeat. Only the last pressed key
//   repeats, so in legacy mode a key held under a newer one is released by
//   this timeout; chords need the kitty protocol.
// Until the answer to `CSI ? u` shows event types (flags with bits 2 and 8),
// the decoder runs in legacy mode; kitty sequences decode the same in both.
//
// A lone ESC is the Escape key once `escapeTimeoutMs` pass without a
// following byte. A string the terminal sends (OSC, DCS, APC, PM, SOS: a
// title, a colour or capability answer) is dropped whole, never read as
// keys; one whose body does not follow its introducer within that time was
// Alt and a key, and one that stops `pasteTimeoutMs` short of its end is
// dropped so keys cannot stay swallowed. Printable text of a bracketed
// paste comes as Paste events, never as keys. The decoder is a pure state machine: it is given the time
// of every batch of bytes and of every poll (a wrapping millisecond count),
// and does no I/O. Memory is bounded: a sequence longer than
// `termSequenceMax` bytes is skipped to its end. Main thread only.
#pragma once

#include <cstdint>

#include "base/key_codes.h"

// Timeouts in milliseconds. Terminals start auto-repeat after 250..660 ms
// (X and GNOME default 500..660) and then repeat every 25..40 ms.
constexpr uint32_t escapeTimeoutMs = 50;
constexpr uint32_t legacyFirstRepeatMs = 700;
constexpr uint32_t legacyRepeatGapMs = 150;
// A paste that never sends its end marker stops counting as a paste after
// this much silence, or at an Escape key, so keys cannot stay swallowed.
constexpr uint32_t pasteTimeoutMs = 500;

enum class TermEventKind : uint8_t {
    Key,             // virtualKey, keyDown, controlKeyState
    FocusIn,         // the terminal window got the keyboard focus
    FocusOut,        // it lost it: releases of held keys go elsewhere
    // The answers to the start-up queries say which mode is in use (once):
    KittyDetected,   // `CSI ? flags u` with event types: releases come from
                     // the terminal; the flags in virtualKey
    LegacyDetected,  // device attributes without that answer, or flags
                     // without event types: releases are timed out here
    Paste,           // one printable ASCII character of a bracketed paste,
                     // in virtualKey: never a key, typed only into a name
};

struct TermEvent {
    TermEventKind kind;
    bool keyDown;              // Key: true for press and repeat
    uint16_t virtualKey;       // Key: code; KittyDetected: the flags reported
    uint32_t controlKeyState;  // Key: ShiftPressed, LeftAltPressed, LeftCtrlPressed
};

constexpr int termSequenceMax = 64;  // bytes of one escape sequence kept
constexpr int termHeldKeys = 36;     // note-capable keys: A..Z, 0..9
// Poll emits at most one event per held key and one for a lone ESC.
constexpr int termPollEventsMax = termHeldKeys + 1;

// A note-capable key as legacy decoding holds it.
struct TermHeldKey {
    bool held;
    bool repeating;            // a repeat has arrived since the press
    uint32_t lastMs;           // time of the press or the latest repeat
    uint32_t controlKeyState;  // of the press, given again with the release
};

enum class TermParse : uint8_t {
    Ground,
    Escape,    // after ESC
    Csi,       // ESC [ ...
    Ss3,       // ESC O
    LinuxFn,   // ESC [ [: the Linux console's F1..F5 letter follows
    Skip,      // a sequence past termSequenceMax: dropped up to its final byte
    String,    // ESC ] (OSC), ESC P (DCS), ESC _, ESC ^, ESC X: a terminal's
               // string, dropped up to its BEL or ESC \ (ST)
    StringEscape,  // an ESC inside a string: ST if a backslash follows
};

struct TermInput {
    TermParse parse;
    uint8_t sequence[termSequenceMax];  // parameter and intermediate bytes of a CSI
    int sequenceLength;
    uint32_t sequenceStartMs;  // time the pending ESC arrived
    bool kitty;                // the terminal reports releases itself
    bool detected;             // KittyDetected or LegacyDetected was emitted
    bool pasting;              // between bracketed-paste markers
    uint8_t stringIntroducer;  // String: the byte after its ESC
    int stringLength;          // String: bytes of its body so far
    uint32_t lastByteMs;
    TermHeldKey held[termHeldKeys];  // A..Z, then 0..9
};

// Sets every field: ground state, legacy mode, nothing held.
void TermInputReset(TermInput& in);

// Decodes `count` bytes that arrived at `nowMs`. Writes the events into
// `events`, which must hold `count` entries (one byte completes at most one
// event), and returns how many. Timeouts are not applied here, so a
// sequence split across reads still decodes: feed everything that could be
// read, then call TermInputPoll.
int TermInputFeed(TermInput& in, const uint8_t* bytes, int count, uint32_t nowMs, TermEvent* events);

// Applies the timeouts due at `nowMs`: a lone ESC becomes Escape (ESC [ and
// ESC O become Alt+[ and Alt+Shift+O), and legacy keys whose repeats stopped
// get their key-up. `events` must hold termPollEventsMax entries.
int TermInputPoll(TermInput& in, uint32_t nowMs, TermEvent* events);

// Milliseconds from `nowMs` until the next timeout Poll would act on, or -1
// when none is pending (for the caller's poll(2) timeout).
int TermInputNextTimeout(const TermInput& in, uint32_t nowMs);
