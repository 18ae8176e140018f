/*
 * Feeds terminal byte sequences to the key decoder and compares the events it gives, written as
 * short strings such as "Z+:S". Time is an argument of each feed and poll, so timeouts are tested
 * without waiting. Bytes that are complete give their events from the feed, while a lone Escape,
 * an unfinished sequence or a key whose repeats stopped is settled by a later poll. The decoder
 * keeps state between calls, so each case starts from a reset one and its steps must run in time
 * order.
 */
#include "console/term_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/keys.h"

namespace {

// Letters and digits have their upper-case ASCII codes as key codes and name themselves. An
// unknown code comes out in hex, so a failed comparison still shows which key it was.
std::string KeyName(uint16_t vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, (char)vk);
    if (vk >= VkF1 && vk <= VkF12) return "F" + std::to_string(vk - VkF1 + 1);
    switch (vk) {
    case VkTab: return "Tab";
    case VkEscape: return "Esc";
    case VkSpace: return "Space";
    case VkReturn: return "Enter";
    case VkBack: return "Back";
    case VkUp: return "Up";
    case VkDown: return "Down";
    case VkLeft: return "Left";
    case VkRight: return "Right";
    case VkOemMinus: return "Minus";
    case VkOemPlus: return "Plus";
    case VkOem4: return "[";
    case VkOem6: return "]";
    case VkSubtract: return "PadMinus";
    case VkAdd: return "PadPlus";
    default: {
        // Room for the longest result: "0x", four digits of a 16-bit code and the terminator make
        // 7.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", vk);
        return hex;
    }
    }
}

// One event as text: "Z+" press, "Z-" release, then ":S", ":C", ":A" for
// Shift, Ctrl, Alt; focus and detection events by name.
std::string Format(const TermEvent& e) {
    switch (e.kind) {
    case TermEventKind::FocusIn: return "focus-in";
    case TermEventKind::FocusOut: return "focus-out";
    // The two events that are not keys but carry a value keep it in virtualKey: the flags here,
    // the pasted character for Paste.
    case TermEventKind::KittyDetected: return "kitty=" + std::to_string(e.virtualKey);
    case TermEventKind::LegacyDetected: return "legacy";
    case TermEventKind::Paste: return std::string("paste ") + (char)e.virtualKey;
    case TermEventKind::Key: break;
    }
    std::string s = KeyName(e.virtualKey) + (e.keyDown ? "+" : "-");
    // The colon stands for any modifier bit at all, so a bit other than the three below leaves a
    // bare ":" and fails the comparison. The letters come in the fixed order S, C, A.
    if (e.controlKeyState) s += ":";
    if (e.controlKeyState & ShiftPressed) s += "S";
    if (e.controlKeyState & LeftCtrlPressed) s += "C";
    if (e.controlKeyState & LeftAltPressed) s += "A";
    return s;
}

// Keeps the order of the events, one space between them; no events give an empty string, which is
// how the tables say that nothing happens.
std::string Join(const TermEvent* events, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += (i ? " " : "") + Format(events[i]);
    return s;
}

std::string Feed(TermInput& in, const std::string& bytes, uint32_t nowMs) {
    // A byte gives at most one event, checked after the call, so the input's length is room
    // enough. The extra element keeps the buffer from being empty when there are no bytes.
    std::vector<TermEvent> events(bytes.size() + 1);
    int n = TermInputFeed(in, (const uint8_t*)bytes.data(), (int)bytes.size(), nowMs, events.data());
    EXPECT_LE(n, (int)bytes.size());
    return Join(events.data(), n);
}

// Runs the timeouts due at nowMs; the buffer has the size the decoder promises not to exceed in
// one poll.
std::string Poll(TermInput& in, uint32_t nowMs) {
    TermEvent events[termPollEventsMax];
    return Join(events, TermInputPoll(in, nowMs, events));
}

// Bytes of one key decoded on their own, then a poll past every timeout
// but the legacy hold, whose release is another test's concern.
std::string Decode(TermInput& in, const std::string& bytes) {
    std::string s = Feed(in, bytes, 1000);
    // The poll settles a sequence still waiting for more bytes, so "\x1b" alone would give Esc.
    // Were the legacy hold to end this soon as well, "z" would give "Z+ Z-" and the tables would
    // fail.
    std::string p = Poll(in, 1000 + escapeTimeoutMs);
    return p.empty() ? s : s.empty() ? p : s + " " + p;
}

struct DecodeCase {
    const char* bytes;
    const char* events;
};

// Each row gets its own decoder, so nothing a row leaves pending reaches the next. With kitty set,
// the terminal's answer is fed first and switches the decoder over; the same bytes can then mean
// something else, as "hello" does, which gives no keys.
void CheckTable(const DecodeCase* cases, size_t count, bool kitty) {
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(testing::PrintToString(std::string(cases[i].bytes)));
        TermInput in;
        TermInputReset(in);
        if (kitty) {
            ASSERT_EQ(Feed(in, "\x1b[?11u", 0), "kitty=11");
        }
        EXPECT_EQ(Decode(in, cases[i].bytes), cases[i].events);
    }
}

// A timed case: bytes fed (or, with none, a poll) at each time, and the
// events each step must give, walked from a fresh decoder.
struct Step {
    uint32_t timeMs;
    const char* bytes;  // nullptr: poll
    const char* events;
};
// The steps share one decoder, so each one depends on what those before it left pending.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// The array's length is deduced, so a case added to a table is run without a count to update.
template <size_t N>
void RunTimedCases(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TermInput in;
        TermInputReset(in);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.timeMs);
            // A step without bytes polls. This matters because feeding does not expire a waiting
            // sequence; only a poll does.
            EXPECT_EQ(s.bytes ? Feed(in, s.bytes, s.timeMs) : Poll(in, s.timeMs), s.events);
        }
    }
}

TEST(TermInput, KittyProtocolSequences) {
    // The form is key;modifiers:event. Modifiers are 1 plus a bit mask of Shift 1, Alt 2, Ctrl 4
    // and super 8; events are 1 press, 2 repeat, 3 release. So "1;6:2A" is 6 - 1 = 5, Shift and
    // Ctrl, repeating, and reads "Up+:SC". In "122;9u" the mask is 8, super alone, which is
    // dropped and leaves a plain "Z+". A repeat counts as another press.
    static const DecodeCase cases[] = {
        // Letters as measured with kitty: press, repeat, release.
        {"\x1b[122u", "Z+"},
        {"\x1b[122;1:2u", "Z+"},
        {"\x1b[122;1:3u", "Z-"},
        {"\x1b[122;2u", "Z+:S"},
        {"\x1b[99;5u", "C+:C"},
        {"\x1b[99;5:3u", "C-:C"},
        {"\x1b[120;3u", "X+:A"},
        {"\x1b[50u", "2+"},
        {"\x1b[45u", "Minus+"},
        {"\x1b[61u", "Plus+"},
        {"\x1b[61;2u", "Plus+:S"},
        {"\x1b[91u", "[+"},
        {"\x1b[93;1:2u", "]+"},
        {"\x1b[9u", "Tab+"},
        {"\x1b[9;2u", "Tab+:S"},
        {"\x1b[27u", "Esc+"},
        {"\x1b[13u", "Enter+"},
        {"\x1b[32u", "Space+"},
        {"\x1b[57412u", "PadMinus+"},
        {"\x1b[57413;1:3u", "PadPlus-"},
        // Arrows and F-keys keep their legacy shape, with event types.
        {"\x1b[C", "Right+"},
        {"\x1b[1;1:3C", "Right-"},
        {"\x1b[1;2C", "Right+:S"},
        {"\x1b[1;5C", "Right+:C"},
        {"\x1b[1;3C", "Right+:A"},
        {"\x1b[1;6:2A", "Up+:SC"},
        {"\x1b[P", "F1+"},
        {"\x1b[1;1:3P", "F1-"},
        {"\x1b[S", "F4+"},
        {"\x1b[13~", "F3+"},
        {"\x1b[15~", "F5+"},
        {"\x1b[17;1:3~", "F6-"},
        // The patch keys.
        {"\x1b[18~", "F7+"},
        {"\x1b[19;1:3~", "F8-"},
        {"\x1b[20~", "F9+"},
        {"\x1b[24~", "F12+"},
        {"\x1b[24;2:2~", "F12+:S"},
        // The modifier keys' own reports, super alone, unknown event types.
        {"\x1b[57441u", ""},
        {"\x1b[57441;2u", ""},
        {"\x1b[57442;5:3u", ""},
        {"\x1b[57448;1:3u", ""},
        {"\x1b[122;9u", "Z+"},
        {"\x1b[122;1:4u", ""},
        // Plain bytes cannot be keys here: pasted text is ignored.
        {"hello", ""},
    };
    CheckTable(cases, std::size(cases), true);
}

TEST(TermInput, LegacySequences) {
    static const DecodeCase cases[] = {
        {"z", "Z+"},
        {"Z", "Z+:S"},
        {"2", "2+"},
        {"@", "2+:S"},
        {"-", "Minus+"},
        {"_", "Minus+:S"},
        {"=", "Plus+"},
        {"+", "Plus+:S"},
        {"[", "[+"},
        {"]", "]+"},
        {"\t", "Tab+"},
        {"\x1b[Z", "Tab+:S"},
        {"\r", "Enter+"},
        {"\x7f", "Back+"},
        {" ", "Space+"},
        // Ctrl+letter as control bytes: Ctrl+C is the note C, not a signal.
        {"\x03", "C+:C"},
        {"\x1a", "Z+:C"},
        {"\x11", "Q+:C"},
        // Alt as an ESC prefix.
        {"\x1bz", "Z+:A"},
        {"\x1bZ", "Z+:SA"},
        {"\x1b-", "Minus+:A"},
        {"\x1b\x03", "C+:CA"},
        // Cursor keys, normal and application mode, with modifiers.
        {"\x1b[A", "Up+"},
        {"\x1b[1;2A", "Up+:S"},
        {"\x1b[1;5D", "Left+:C"},
        {"\x1bOA", "Up+"},
        {"\x1bOC", "Right+"},
        // F-keys: xterm, VT220, the Linux console.
        {"\x1bOP", "F1+"},
        {"\x1bOS", "F4+"},
        {"\x1b[1;5P", "F1+:C"},
        {"\x1b[11~", "F1+"},
        {"\x1b[15~", "F5+"},
        {"\x1b[17;2~", "F6+:S"},
        {"\x1b[18~", "F7+"},
        {"\x1b[19~", "F8+"},
        {"\x1b[20~", "F9+"},
        {"\x1b[21~", "F10+"},
        {"\x1b[23~", "F11+"},
        {"\x1b[24~", "F12+"},
        {"\x1b[[A", "F1+"},
        {"\x1b[[E", "F5+"},
        // Keypad in application mode; xterm's modifyOtherKeys.
        {"\x1bOk", "PadPlus+"},
        {"\x1bOm", "PadMinus+"},
        {"\x1b[27;5;99~", "C+:C"},
        // A control byte cuts a sequence off and counts as itself; ESC
        // starts the next sequence.
        {"\x1b[1;\x03", "C+:C"},
        {"\x1b[1\x1b[A", "Up+"},
        {"\x1bO\x1a", "Z+:C"},
        // Multi-byte characters and unknown sequences give nothing.
        {"\xc3\xa9", ""},
        {"\xe2\x82\xac", ""},
        {"\x1b[99X", ""},
        {"\x1b[>1;2c", ""},
        {"\x1b[1 q", ""},
    };
    CheckTable(cases, std::size(cases), false);
}

TEST(TermInput, LoneEscapeWaitsForItsTimeout) {
    // ESC is both a key and the start of other keys, so it is held back for 50 ms. When the wait
    // ends, ESC with "[" or "O" is taken as Alt and that key, while a longer beginning such as
    // "\x1b[1;" cannot be a key and is dropped. In the late read the rest arrives after 200 ms
    // with no poll between, and still completes the sequence. Of two ESC the second proves the
    // first to be a key, so that one comes at once.
    const Case cases[] = {
        {"lone ESC", {{0, "\x1b", ""}, {0, nullptr, ""}, {49, nullptr, ""}, {50, nullptr, "Esc+"}}},
        {"ESC [ A split across reads",
         {{0, "\x1b", ""}, {20, nullptr, ""}, {30, "[A", "Up+"}, {500, nullptr, ""}}},
        {"read late: a poll not yet due keeps the sequence",
         {{0, "\x1b", ""}, {200, "[1;2B", "Down+:S"}, {300, nullptr, ""}}},
        {"ESC [ alone is Alt+[", {{0, "\x1b[", ""}, {60, nullptr, "[+:A"}}},
        {"ESC O alone is Alt+Shift+O", {{0, "\x1bO", ""}, {60, nullptr, "O+:SA"}}},
        {"two ESC", {{0, "\x1b\x1b", "Esc+"}, {50, nullptr, "Esc+"}}},
        {"an unfinished sequence is dropped", {{0, "\x1b[1;", ""}, {60, nullptr, ""}, {70, "z", "Z+"}}},
    };
    RunTimedCases(cases);
}

TEST(TermInput, LegacyKeyReleasedWhenRepeatsStop) {
    // A legacy terminal reports no releases, so the decoder makes them up: the first repeat is
    // awaited for one time, each later one for another. In the hold the last repeat comes at 566,
    // so the release is due at 566 + gap and not a millisecond earlier.
    const uint32_t first = legacyFirstRepeatMs, gap = legacyRepeatGapMs;
    // Steps with fixed times after computed ones limit the constants: the paste that times out at
    // 100 + pasteTimeoutMs is followed by a step at 700, so a paste timeout above 600 would put
    // the steps out of order. The wrapping case starts 256 ms before the 32-bit clock returns to
    // zero, and its unsigned sums wrap in the same way.
    const Case cases[] = {
        {"a tap: released when no repeat came",
         {{1000, "z", "Z+"}, {1000 + first - 1, nullptr, ""}, {1000 + first, nullptr, "Z-"},
          {5000, nullptr, ""}}},
        {"a hold: repeats are key-downs, the release follows the last one",
         {{0, "z", "Z+"}, {500, "z", "Z+"}, {533, "z", "Z+"}, {566, "z", "Z+"},
          {566 + gap - 1, nullptr, ""}, {566 + gap, nullptr, "Z-"}}},
        {"the release keeps the press's modifiers",
         {{0, "\x03", "C+:C"}, {first, nullptr, "C-:C"}}},
        {"another key does not release the first",
         {{0, "z", "Z+"}, {100, "x", "X+"}, {first - 1, nullptr, ""}, {first, nullptr, "Z-"},
          {100 + first, nullptr, "X-"}}},
        {"a held key survives the clock wrapping",
         {{0xFFFFFF00u, "q", "Q+"}, {0xFFFFFF00u + first - 1, nullptr, ""},
          {0xFFFFFF00u + first, nullptr, "Q-"}}},
        {"non-note keys are not held", {{0, "-", "Minus+"}, {0, "\x1b[A", "Up+"}, {5000, nullptr, ""}}},
        {"a reported release ends the hold", {{0, "\x1b[122u", "Z+"}, {100, "\x1b[122;1:3u", "Z-"},
                                              {5000, nullptr, ""}}},
        {"focus-out forgets held keys (the main loop releases notes)",
         {{0, "z", "Z+"}, {10, "\x1b[O", "focus-out"}, {5000, nullptr, ""}, {5001, "\x1b[I", "focus-in"}}},
        {"a bracketed paste is not played: its printable text comes as text",
         {{0, "\x1b[200~zS\r\x01x\x1b[201~", "paste z paste S paste x"}, {10, "c", "C+"}}},
        {"a paste without its end marker times out",
         {{0, "\x1b[200~zsx", "paste z paste s paste x"}, {100, nullptr, ""}, {100 + pasteTimeoutMs, nullptr, ""},
          {700, "c", "C+"}}},
        {"Escape ends an unfinished paste and acts, as a lone ESC or a kitty Escape",
         {{0, "\x1b[200~z", "paste z"}, {10, "\x1b", ""}, {10 + escapeTimeoutMs, nullptr, "Esc+"},
          {100, "c", "C+"}, {200, "\x1b[200~q\x1b[27u", "paste q Esc+"}}},
        {"a terminal's strings (a title, a capability answer) are no keys",
         {{0, "\x1b]0;zsx\x07", ""}, {10, "\x1bP1+r6b6263\x1b\\", ""}, {20, "\x1b_Gzz\x1b\\\x1b^q\x18", ""},
          {30, "c", "C+"}}},
        {"a string's introducer alone was Alt and a key",
         {{0, "\x1b]", ""}, {escapeTimeoutMs, nullptr, "]+:A"}, {100, "\x1bX", ""},
          {100 + escapeTimeoutMs, nullptr, "X+:SA"}}},
        {"a string cut off ends after a pause",
         {{0, "\x1b]0;zs", ""}, {pasteTimeoutMs - 1, nullptr, ""}, {pasteTimeoutMs, nullptr, ""},
          {pasteTimeoutMs + 10, "c", "C+"}}},
    };
    RunTimedCases(cases);
}

TEST(TermInput, NextTimeoutTracksPendingWork) {
    TermInput in;
    TermInputReset(in);
    // -1 means that nothing is pending, so the caller may wait for input without a limit.
    EXPECT_EQ(TermInputNextTimeout(in, 0), -1);
    Feed(in, "z", 100);
    EXPECT_EQ(TermInputNextTimeout(in, 100), (int)legacyFirstRepeatMs);
    Feed(in, "\x1b", 120);
    // The nearest deadline counts: the ESC of time 120 is due at 170, 40 ms away, before the held
    // key's release.
    EXPECT_EQ(TermInputNextTimeout(in, 130), (int)escapeTimeoutMs - 10);
    // Both deadlines are past, and the answer is 0, not a negative number, which would read as
    // nothing pending.
    EXPECT_EQ(TermInputNextTimeout(in, 1000), 0);
    Poll(in, 1000);
    EXPECT_EQ(TermInputNextTimeout(in, 1000), -1);
}

TEST(TermInput, DetectionFromQueryReplies) {
    // Inside this test the name hides the Case of the timed tables.
    struct Case {
        const char* name;
        const char* replies;
        const char* events;
        bool releasesFromTerminal;  // no synthetic release after a held "z"
    };
    // The flags are bits, and event types are bit 2: 11 is 8 + 2 + 1 and has it, 1 does not.
    // Without event types no releases would be reported, so that terminal is treated as legacy.
    // The device attributes that follow kitty's answer must not bring a second, legacy event.
    const Case cases[] = {
        {"kitty answers the flags query, then device attributes", "\x1b[?11u\x1b[?62;22c", "kitty=11", true},
        {"device attributes alone: legacy", "\x1b[?62;22c", "legacy", false},
        {"flags without event types stay legacy", "\x1b[?1u\x1b[?62c", "legacy", false},
        {"tmux answers nothing", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TermInput in;
        TermInputReset(in);
        EXPECT_EQ(Feed(in, c.replies, 0), c.events);
        // This form of "z" decodes in both modes, so the same press tests them all; by 5000 a
        // made-up release would be long due. A terminal that answers nothing gives no event, yet
        // its releases are made up too.
        Feed(in, "\x1b[122u", 10);
        EXPECT_EQ(Poll(in, 5000), c.releasesFromTerminal ? "" : "Z-");
    }
}

// Random bytes: no crash, bounded output, and the decoder comes back to a
// state where keys decode again.
TEST(TermInput, GarbageIsHarmless) {
    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        TermInput in;
        TermInputReset(in);
        // Odd rounds start in kitty mode, even ones in legacy mode.
        if (round % 2) Feed(in, "\x1b[?11u", 0);
        uint32_t now = 0;
        std::string bytes;
        for (int chunk = 0; chunk < 50; chunk++) {
            bytes.resize(random() % 200);
            // Mostly escape-sequence material, so the parser's states all run.
            static const char alphabet[] = "\x1b[O;:?<>0123456789~uABCPSZIOa\x03\x7f\xc3";
            // Three bytes in four come from the alphabet, without its terminating zero; the fourth
            // can be any value.
            for (char& b : bytes)
                b = random() % 4 ? alphabet[random() % (sizeof alphabet - 1)] : (char)random();
            Feed(in, bytes, now);
            // Steps of 0 to 79 ms fall on both sides of the 50 ms Escape timeout, so some
            // sequences are continued by the next chunk and others expire.
            now += random() % 80;
            TermEvent events[termPollEventsMax];
            ASSERT_LE(TermInputPoll(in, now, events), termPollEventsMax);
        }
        // Long silence ends any sequence, paste and hold.
        now += 10000;
        // One poll must be enough to end all that is pending, whatever state the bytes left.
        Poll(in, now);
        ASSERT_EQ(TermInputNextTimeout(in, now), -1);
        // Escape is checked because it decodes in either mode and is not held, so no release
        // follows it. Both its forms are tried, the reported one at once and the lone byte after
        // its timeout.
        EXPECT_EQ(Feed(in, "\x1b[27u", now), "Esc+");
        EXPECT_EQ(Feed(in, "\x1b", now), "");
        EXPECT_EQ(Poll(in, now + escapeTimeoutMs), "Esc+");
    }
}

TEST(TermInput, OverlongSequenceIsSkipped) {
    TermInput in;
    TermInputReset(in);
    // Far longer than a sequence may be, it must still be swallowed up to its final "A". Were it
    // given up halfway, the remaining digits would come out as presses of 1 before the "Z+".
    std::string longSequence = "\x1b[" + std::string(10000, '1') + "A";
    EXPECT_EQ(Feed(in, longSequence + "z", 0), "Z+");
    // The zeros and the four characters "1;5A" make exactly termSequenceMax bytes after "\x1b[",
    // the longest that is still decoded. Leading zeros do not change the number, so it reads as
    // 1;5A, Ctrl and Up.
    std::string justFits = "\x1b[" + std::string(termSequenceMax - 4, '0') + "1;5A";
    EXPECT_EQ(Feed(in, justFits, 0), "Up+:C");
}

}  // namespace
