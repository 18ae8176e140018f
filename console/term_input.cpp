#include "console/term_input.h"

#include <iterator>

#include "base/key_codes.h"

// Escape-sequence grammar (ECMA-48): parameter bytes 0x30..0x3F,
// intermediate bytes 0x20..0x2F, one final byte 0x40..0x7E.
static bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
static bool IsParamOrIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F; }

// kitty's private-use key codes (its "functional key definitions").
constexpr int32_t kittyKeypad0 = 57399;  // KP_0..KP_9 are 57399..57408
constexpr int32_t kittyKeypadDecimal = 57409;
constexpr int32_t kittyKeypadDivide = 57410;
constexpr int32_t kittyKeypadMultiply = 57411;
constexpr int32_t kittyKeypadSubtract = 57412;
constexpr int32_t kittyKeypadAdd = 57413;
constexpr int32_t kittyKeypadEnter = 57414;
constexpr int32_t kittyKeypadLeft = 57417;  // then RIGHT, UP, DOWN
constexpr int32_t kittyKeypadDown = 57420;
static const uint16_t kittyKeypadArrowKeys[] = {VkLeft, VkRight, VkUp, VkDown};
static_assert(std::size(kittyKeypadArrowKeys) == kittyKeypadDown - kittyKeypadLeft + 1);
// rxvt's modified arrows end in a..d, in the order of A..D.
static const uint16_t rxvtArrowKeys[] = {VkUp, VkDown, VkRight, VkLeft};

// Event types of the kitty protocol, carried as a sub-field of the modifiers.
constexpr int32_t eventPress = 1;
constexpr int32_t eventRepeat = 2;
constexpr int32_t eventRelease = 3;

// kitty flags that make the terminal report releases for every key:
// event types (2) and all keys as escape codes (8).
constexpr int32_t kittyReleaseFlags = 2 | 8;

// Parameters of one CSI or SS3 sequence: up to 4 fields of up to 3
// colon-separated sub-fields, -1 where absent.
constexpr int paramFields = 4;
constexpr int paramSubFields = 3;
constexpr int32_t paramValueMax = 9999999;  // saturates garbage digits

struct CsiParams {
    int32_t v[paramFields][paramSubFields];
    int fields;         // fields present (0 for no parameters at all)
    uint8_t marker;     // private marker '<' '=' '>' '?' before the parameters, or 0
    bool malformed;     // intermediates or misplaced private bytes
};

static void ParseParams(const uint8_t* s, int n, CsiParams& p) {
    for (auto& field : p.v)
        for (int32_t& sub : field) sub = -1;
    p.fields = n > 0 ? 1 : 0;
    p.marker = 0;
    p.malformed = false;
    int f = 0, sf = 0;
    for (int i = 0; i < n; i++) {
        uint8_t b = s[i];
        if (b >= '0' && b <= '9') {
            if (f < paramFields && sf < paramSubFields) {
                int32_t& v = p.v[f][sf];
                v = v < 0 ? 0 : v;
                v = v > paramValueMax / 10 ? paramValueMax : v * 10 + (b - '0');
            }
        } else if (b == ';') {
            f++;
            sf = 0;
            if (f < paramFields) p.fields = f + 1;
        } else if (b == ':') {
            sf++;
        } else if (b >= '<' && b <= '?' && i == 0) {
            p.marker = b;
        } else {
            p.malformed = true;
        }
    }
}

static int32_t Param(const CsiParams& p, int field, int sub, int32_t absent) {
    int32_t v = p.v[field][sub];
    return v < 0 ? absent : v;
}

// The xterm and kitty modifier parameter: 1 + bits (1 shift, 2 alt, 4 ctrl;
// super, hyper, meta and the lock keys have no console flag).
static uint32_t ModifierState(int32_t mods) {
    if (mods < 2) return 0;
    uint32_t bits = (uint32_t)(mods - 1);
    uint32_t state = 0;
    if (bits & 1) state |= ShiftPressed;
    if (bits & 2) state |= LeftAltPressed;
    if (bits & 4) state |= LeftCtrlPressed;
    return state;
}

// Punctuation of the US layout: the unshifted and shifted character of each
// key, and its virtual-key code. Shifted digits are the digit keys.
static const char punctuationPlain[] = "`-=[]\\;',./";
static const char punctuationShifted[] = "~_+{}|:\"<>?";
static const uint16_t punctuationKeys[] = {VkOem3, VkOemMinus, VkOemPlus, VkOem4,
                                           VkOem6, VkOem5,     VkOem1,    VkOem7,
                                           VkOemComma, VkOemPeriod, VkOem2};
static const char shiftedDigits[] = ")!@#$%^&*(";
static_assert(sizeof punctuationPlain - 1 == sizeof punctuationKeys / sizeof punctuationKeys[0]);
static_assert(sizeof punctuationShifted == sizeof punctuationPlain);

// The key of a printable ASCII character; Shift for the shifted characters.
static bool AsciiKey(int32_t c, uint16_t& vk, uint32_t& state) {
    state = 0;
    if (c >= 'a' && c <= 'z') {
        vk = (uint16_t)(c - 'a' + 'A');
        return true;
    }
    if (c >= 'A' && c <= 'Z') {
        vk = (uint16_t)c;
        state = ShiftPressed;
        return true;
    }
    if ((c >= '0' && c <= '9') || c == ' ') {
        vk = (uint16_t)c;
        return true;
    }
    if (c <= ' ' || c > '~') return false;
    for (int i = 0; shiftedDigits[i]; i++)
        if (shiftedDigits[i] == c) {
            vk = (uint16_t)('0' + i);
            state = ShiftPressed;
            return true;
        }
    for (int i = 0; punctuationPlain[i]; i++) {
        if (punctuationPlain[i] == c || punctuationShifted[i] == c) {
            vk = punctuationKeys[i];
            state = punctuationShifted[i] == c ? ShiftPressed : 0;
            return true;
        }
    }
    return false;
}

// A byte sent on its own: a character, a control byte, DEL.
static bool PlainKey(uint8_t b, uint16_t& vk, uint32_t& state) {
    state = 0;
    switch (b) {
    case 0x00: vk = VkSpace; state = LeftCtrlPressed; return true;  // Ctrl+Space, Ctrl+@
    case 0x09: vk = VkTab; return true;       // also Ctrl+I: Tab wins
    case 0x0D: vk = VkReturn; return true;    // also Ctrl+M: Enter wins
    case 0x1D: vk = VkOem6; state = LeftCtrlPressed; return true;  // Ctrl+]
    case 0x7F: vk = VkBack; return true;
    default: break;
    }
    // Ctrl+A..Ctrl+Z, Ctrl+C among them: it plays the note C, as the
    // classic console delivered it as an ordinary key.
    if (b >= 0x01 && b <= 0x1A) {
        vk = (uint16_t)('A' + b - 1);
        state = LeftCtrlPressed;
        return true;
    }
    return AsciiKey(b, vk, state);
}

// A kitty key code (Unicode code point of the unshifted key, or a private
// use code): false for keys the console has no code for, the modifier keys
// themselves among them (57441..57454, reported with inconsistent modifiers).
static bool KittyKey(int32_t code, uint16_t& vk, uint32_t& state) {
    state = 0;
    switch (code) {
    case 8:
    case 127: vk = VkBack; return true;
    case 9: vk = VkTab; return true;
    case 13:
    case kittyKeypadEnter: vk = VkReturn; return true;
    case 27: vk = VkEscape; return true;
    case kittyKeypadDecimal: vk = VkDecimal; return true;
    case kittyKeypadDivide: vk = VkDivide; return true;
    case kittyKeypadMultiply: vk = VkMultiply; return true;
    case kittyKeypadSubtract: vk = VkSubtract; return true;
    case kittyKeypadAdd: vk = VkAdd; return true;
    default: break;
    }
    if (code >= kittyKeypad0 && code <= kittyKeypad0 + 9) {
        vk = (uint16_t)(VkNumpad0 + code - kittyKeypad0);
        return true;
    }
    if (code >= kittyKeypadLeft && code <= kittyKeypadDown) {
        vk = kittyKeypadArrowKeys[code - kittyKeypadLeft];
        return true;
    }
    return AsciiKey(code, vk, state);
}

// Keys named by a final letter: CSI 1;mods X and SS3 X.
static bool LetterKey(uint8_t final, uint16_t& vk) {
    switch (final) {
    case 'A': vk = VkUp; return true;
    case 'B': vk = VkDown; return true;
    case 'C': vk = VkRight; return true;
    case 'D': vk = VkLeft; return true;
    case 'F': vk = VkEnd; return true;
    case 'H': vk = VkHome; return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': vk = (uint16_t)(VkF1 + final - 'P'); return true;
    default: return false;
    }
}

// Keys named by a number: CSI n;mods ~ (VT220, xterm, kitty, rxvt).
static bool TildeKey(int32_t n, uint16_t& vk) {
    switch (n) {
    case 1:
    case 7: vk = VkHome; return true;
    case 2: vk = VkInsert; return true;
    case 3: vk = VkDelete; return true;
    case 4:
    case 8: vk = VkEnd; return true;
    case 5: vk = VkPrior; return true;
    case 6: vk = VkNext; return true;
    case 11:
    case 12:
    case 13:  // kitty 0.28 on moved F3 here from CSI R
    case 14:
    case 15: vk = (uint16_t)(VkF1 + n - 11); return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: vk = (uint16_t)(VkF1 + 5 + n - 17); return true;
    case 23:
    case 24: vk = (uint16_t)(VkF1 + 10 + n - 23); return true;
    default: return false;
    }
}

// SS3 keys: application cursor and keypad modes, F1..F4.
static bool Ss3Key(uint8_t final, uint16_t& vk, uint32_t& state) {
    state = 0;
    if (LetterKey(final, vk)) return true;
    if (final >= 'p' && final <= 'y') {
        vk = (uint16_t)(VkNumpad0 + final - 'p');
        return true;
    }
    if (final >= 'a' && final <= 'd') {  // rxvt: Ctrl+arrows
        vk = rxvtArrowKeys[final - 'a'];
        state = LeftCtrlPressed;
        return true;
    }
    switch (final) {
    case 'M': vk = VkReturn; return true;
    case 'j': vk = VkMultiply; return true;
    case 'k': vk = VkAdd; return true;
    case 'm': vk = VkSubtract; return true;
    case 'n': vk = VkDecimal; return true;
    case 'o': vk = VkDivide; return true;
    default: return false;
    }
}

// Slot of a note-capable key in the held table, or -1.
static int HeldSlot(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return vk - 'A';
    if (vk >= '0' && vk <= '9') return 26 + vk - '0';
    return -1;
}

static uint16_t SlotKey(int slot) { return (uint16_t)(slot < 26 ? 'A' + slot : '0' + slot - 26); }

static void ForgetHeld(TermInput& in) {
    for (TermHeldKey& h : in.held) h = TermHeldKey{false, false, 0, 0};
}

// Output of one decoding step.
struct EventOut {
    TermEvent* events;
    int count;
};

static void Emit(EventOut& out, TermEventKind kind, bool down, uint16_t vk, uint32_t state) {
    out.events[out.count++] = TermEvent{kind, down, vk, state};
}

// A key event of the given kitty event type. In legacy mode a note-capable
// key's press starts (or a repeat extends) its hold, which Poll ends.
static void EmitKey(TermInput& in, EventOut& out, uint16_t vk, uint32_t state, int32_t type,
                    uint32_t nowMs) {
    if (in.pasting) {
        // Pasted text is not played, but Escape is never pasted text (a
        // terminal sends its own sequence, and a lone ESC only after a
        // pause): it ends a paste whose end marker never came, and acts.
        if (vk != VkEscape || type == eventRelease) return;
        in.pasting = false;
    }
    if (type != eventPress && type != eventRepeat && type != eventRelease) return;
    int slot = HeldSlot(vk);
    if (type == eventRelease) {
        if (slot >= 0) in.held[slot].held = false;
        Emit(out, TermEventKind::Key, false, vk, state);
        return;
    }
    if (slot >= 0 && !in.kitty) {
        TermHeldKey& h = in.held[slot];
        if (h.held) {
            h.repeating = true;
        } else {
            h.held = true;
            h.repeating = false;
            h.controlKeyState = state;
        }
        h.lastMs = nowMs;
    }
    Emit(out, TermEventKind::Key, true, vk, state);
}

static void DispatchPrivate(TermInput& in, EventOut& out, const CsiParams& p, uint8_t final) {
    if (p.marker != '?') return;
    if (final == 'u') {  // answer to the kitty query: CSI ? flags u
        int32_t flags = Param(p, 0, 0, 0);
        if ((flags & kittyReleaseFlags) == kittyReleaseFlags) {
            in.kitty = true;
            in.detected = true;
            ForgetHeld(in);  // from now on releases come from the terminal
            Emit(out, TermEventKind::KittyDetected, false, (uint16_t)(flags & 0xFFFF), 0);
        } else if (!in.detected) {
            // The protocol is there but our flags were not taken: no releases.
            in.detected = true;
            Emit(out, TermEventKind::LegacyDetected, false, 0, 0);
        }
    } else if (final == 'c') {  // primary device attributes: CSI ? 6x;... c
        if (!in.detected) {
            in.detected = true;
            Emit(out, TermEventKind::LegacyDetected, false, 0, 0);
        }
    }
}

static void DispatchCsi(TermInput& in, EventOut& out, uint8_t final, uint32_t nowMs) {
    CsiParams p;
    ParseParams(in.sequence, in.sequenceLength, p);
    if (p.malformed) return;
    if (p.marker) {
        DispatchPrivate(in, out, p, final);
        return;
    }
    int32_t mods = Param(p, 1, 0, 1);
    int32_t type = Param(p, 1, 1, eventPress);
    uint16_t vk;
    uint32_t state;
    if (final == 'u') {
        if (KittyKey(Param(p, 0, 0, 0), vk, state))
            EmitKey(in, out, vk, state | ModifierState(mods), type, nowMs);
    } else if (final == '~') {
        int32_t n = Param(p, 0, 0, 0);
        if (n == 200) {
            in.pasting = true;
        } else if (n == 201) {
            in.pasting = false;
        } else if (n == 27 && p.fields >= 3) {  // xterm modifyOtherKeys: CSI 27;mods;code ~
            if (KittyKey(Param(p, 2, 0, 0), vk, state))
                EmitKey(in, out, vk, state | ModifierState(mods), eventPress, nowMs);
        } else if (TildeKey(n, vk)) {
            EmitKey(in, out, vk, ModifierState(mods), type, nowMs);
        }
    } else if (LetterKey(final, vk)) {
        EmitKey(in, out, vk, ModifierState(mods), type, nowMs);
    } else if (final == 'Z') {  // Shift+Tab
        EmitKey(in, out, VkTab, ShiftPressed | ModifierState(mods), type, nowMs);
    } else if (final >= 'a' && final <= 'd' && p.fields == 0) {  // rxvt: Shift+arrows
        EmitKey(in, out, rxvtArrowKeys[final - 'a'], ShiftPressed, eventPress, nowMs);
    } else if ((final == 'I' || final == 'O') && p.fields == 0) {
        if (final == 'O') ForgetHeld(in);  // the main loop releases every note key
        Emit(out, final == 'I' ? TermEventKind::FocusIn : TermEventKind::FocusOut, false, 0, 0);
    } else if (final == '[' && p.fields == 0) {
        in.parse = TermParse::LinuxFn;
    }
}

static void DispatchSs3(TermInput& in, EventOut& out, uint8_t final, uint32_t nowMs) {
    CsiParams p;
    ParseParams(in.sequence, in.sequenceLength, p);
    if (p.malformed || p.marker) return;
    uint16_t vk;
    uint32_t state;
    if (Ss3Key(final, vk, state)) {
        // Some terminals put the modifier alone: SS3 mods X.
        int32_t mods = p.fields >= 2 ? Param(p, 1, 0, 1) : Param(p, 0, 0, 1);
        EmitKey(in, out, vk, state | ModifierState(mods), eventPress, nowMs);
    }
}

static void StartEscape(TermInput& in, uint32_t nowMs) {
    in.parse = TermParse::Escape;
    in.sequenceStartMs = nowMs;
    in.sequenceLength = 0;
}

static void FeedByte(TermInput& in, EventOut& out, uint8_t b, uint32_t nowMs) {
    uint16_t vk;
    uint32_t state;
    switch (in.parse) {
    case TermParse::Ground:
        if (b == 0x1B) {
            StartEscape(in, nowMs);
        } else if (in.pasting && b >= 0x20 && b < 0x7F) {
            Emit(out, TermEventKind::Paste, false, b, 0);
        } else if (!in.kitty && PlainKey(b, vk, state)) {
            // With the kitty protocol every key arrives as a sequence, so
            // plain bytes are pasted text: ignored.
            EmitKey(in, out, vk, state, eventPress, nowMs);
        }
        return;
    case TermParse::Escape:
        if (b == '[' || b == 'O') {
            in.parse = b == '[' ? TermParse::Csi : TermParse::Ss3;
            in.sequenceLength = 0;
        } else if (b == 0x1B) {  // Escape, then a new ESC (Alt+Escape, or two presses)
            EmitKey(in, out, VkEscape, 0, eventPress, nowMs);
            StartEscape(in, nowMs);
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
            in.parse = TermParse::String;
            in.stringIntroducer = b;
            in.stringLength = 0;
        } else {
            in.parse = TermParse::Ground;
            if (!in.kitty && PlainKey(b, vk, state))  // Alt+key
                EmitKey(in, out, vk, state | LeftAltPressed, eventPress, nowMs);
        }
        return;
    case TermParse::Csi:
    case TermParse::Ss3:
    case TermParse::Skip:
        if (IsFinal(b)) {
            TermParse was = in.parse;
            in.parse = TermParse::Ground;
            if (was == TermParse::Csi) DispatchCsi(in, out, b, nowMs);
            if (was == TermParse::Ss3) DispatchSs3(in, out, b, nowMs);
        } else if (IsParamOrIntermediate(b)) {
            if (in.parse == TermParse::Skip) return;
            if (in.sequenceLength < termSequenceMax) {
                in.sequence[in.sequenceLength++] = b;
            } else {
                in.parse = TermParse::Skip;  // too long to be a key: drop it whole
            }
        } else {
            // A control byte (or a stray high byte) cuts the sequence off;
            // ESC starts the next one, anything else is read afresh.
            in.parse = TermParse::Ground;
            FeedByte(in, out, b, nowMs);
        }
        return;
    case TermParse::String:
        if (b == 0x07 || b == 0x18 || b == 0x1A) {  // BEL ends an OSC; CAN and SUB cancel any string
            in.parse = TermParse::Ground;
        } else if (b == 0x1B) {
            in.parse = TermParse::StringEscape;
        } else if (in.stringLength < 1 << 30) {
            in.stringLength++;
        }
        return;
    case TermParse::StringEscape:
        // ESC \ ends the string. An ESC and anything else cuts it off and
        // begins a sequence with that byte; a second ESC begins one afresh
        // (the string's ESC is no Escape key).
        in.parse = TermParse::Ground;
        if (b == 0x1B) {
            StartEscape(in, nowMs);
        } else if (b != '\\') {
            StartEscape(in, nowMs);
            FeedByte(in, out, b, nowMs);
        }
        return;
    case TermParse::LinuxFn:
        in.parse = TermParse::Ground;
        if (b >= 'A' && b <= 'E') {
            EmitKey(in, out, (uint16_t)(VkF1 + b - 'A'), 0, eventPress, nowMs);
        } else {
            FeedByte(in, out, b, nowMs);
        }
        return;
    }
}

void TermInputReset(TermInput& in) {
    in.parse = TermParse::Ground;
    for (uint8_t& b : in.sequence) b = 0;
    in.sequenceLength = 0;
    in.sequenceStartMs = 0;
    in.kitty = false;
    in.detected = false;
    in.pasting = false;
    in.stringIntroducer = 0;
    in.stringLength = 0;
    in.lastByteMs = 0;
    ForgetHeld(in);
}

int TermInputFeed(TermInput& in, const uint8_t* bytes, int count, uint32_t nowMs, TermEvent* events) {
    EventOut out{events, 0};
    if (count > 0) in.lastByteMs = nowMs;
    for (int i = 0; i < count; i++) FeedByte(in, out, bytes[i], nowMs);
    return out.count;
}

// Milliseconds from `since` to `now` on the wrapping clock.
static uint32_t Elapsed(uint32_t since, uint32_t now) { return now - since; }

static uint32_t HoldLimit(const TermHeldKey& h) {
    return h.repeating ? legacyRepeatGapMs : legacyFirstRepeatMs;
}

// A string with a body runs until its end or a pause; before its body it
// is an ESC and a key like any other sequence.
static bool InLongString(const TermInput& in) {
    return (in.parse == TermParse::String && in.stringLength > 0) || in.parse == TermParse::StringEscape;
}

int TermInputPoll(TermInput& in, uint32_t nowMs, TermEvent* events) {
    EventOut out{events, 0};
    if (InLongString(in)) {
        if (Elapsed(in.lastByteMs, nowMs) >= pasteTimeoutMs) in.parse = TermParse::Ground;
    } else if (in.parse != TermParse::Ground && Elapsed(in.sequenceStartMs, nowMs) >= escapeTimeoutMs) {
        // Nothing followed in time: the bytes were typed, not sent as a
        // sequence. ESC [ and ESC O are Alt+[ and Alt+Shift+O; a longer
        // unfinished sequence is dropped.
        TermParse was = in.parse;
        in.parse = TermParse::Ground;
        if (was == TermParse::Escape) {
            EmitKey(in, out, VkEscape, 0, eventPress, nowMs);
        } else if (!in.kitty && in.sequenceLength == 0 && was == TermParse::Csi) {
            EmitKey(in, out, VkOem4, LeftAltPressed, eventPress, nowMs);
        } else if (!in.kitty && in.sequenceLength == 0 && was == TermParse::Ss3) {
            EmitKey(in, out, 'O', LeftAltPressed | ShiftPressed, eventPress, nowMs);
        } else if (!in.kitty && was == TermParse::String) {
            uint16_t vk;
            uint32_t state;
            if (PlainKey(in.stringIntroducer, vk, state)) EmitKey(in, out, vk, state | LeftAltPressed, eventPress, nowMs);
        }
    }
    if (in.pasting && Elapsed(in.lastByteMs, nowMs) >= pasteTimeoutMs) in.pasting = false;
    for (int slot = 0; slot < termHeldKeys; slot++) {
        TermHeldKey& h = in.held[slot];
        if (!h.held || Elapsed(h.lastMs, nowMs) < HoldLimit(h)) continue;
        h.held = false;
        Emit(out, TermEventKind::Key, false, SlotKey(slot), h.controlKeyState);
    }
    return out.count;
}

int TermInputNextTimeout(const TermInput& in, uint32_t nowMs) {
    int64_t next = -1;
    auto consider = [&](uint32_t since, uint32_t limit) {
        uint32_t elapsed = Elapsed(since, nowMs);
        int64_t left = elapsed >= limit ? 0 : (int64_t)(limit - elapsed);
        if (next < 0 || left < next) next = left;
    };
    if (InLongString(in)) consider(in.lastByteMs, pasteTimeoutMs);
    else if (in.parse != TermParse::Ground) consider(in.sequenceStartMs, escapeTimeoutMs);
    if (in.pasting) consider(in.lastByteMs, pasteTimeoutMs);
    for (const TermHeldKey& h : in.held)
        if (h.held) consider(h.lastMs, HoldLimit(h));
    return (int)next;
}
