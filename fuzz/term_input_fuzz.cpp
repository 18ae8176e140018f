// Fuzz target: the terminal keyboard decoder, in both modes at once. One
// decoder starts from TermInputReset (legacy until the terminal says more),
// a second is first fed kitty's answer "\x1b[?11u" to the flags query, so it
// decodes with releases coming from the terminal.
//
// The input is what the terminal sends, with one byte taken as a marker:
// 0xFF g ends a read. The bytes since the previous marker are fed at the
// current time, the decoders are polled, and the clock advances by gap(g)
// milliseconds (0..191 ms in 1 ms steps, then up to 4 s in 64 ms steps),
// waking at every timeout a decoder asks for in between, as the main loop's
// poll(2) does. The clock starts just short of the 32-bit wrap. Ten
// seconds after the last read nothing may be pending.
//
// Every call's events must fit the space the header promises (each buffer
// is exactly that size, so AddressSanitizer sees any overflow) and be well
// formed; a poll at a due timeout must act; the kitty decoder never holds a
// key itself; in legacy mode no note key is left down in the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/keys.h"
#include "console/term_input.h"

namespace {

constexpr uint8_t readMarker = 0xFF;
constexpr uint32_t startMs = 0xFFFFFF80u;  // 128 ms before the clock wraps
constexpr uint32_t finalGapMs = 10000;

void Check(bool ok) {
    if (!ok) std::abort();
}

uint32_t Gap(uint8_t g) { return g < 0xC0 ? g : (uint32_t)(g - 0xBF) * 64u; }

struct Decoder {
    TermInput in;
    bool kittySeen = false;   // KittyDetected was emitted
    bool legacySeen = false;  // LegacyDetected was emitted
    // Note-capable keys (A..Z, 0..9) whose last event was a key-down, as
    // the main loop sees them; a focus-out releases them all there.
    bool down[termHeldKeys] = {};
};

int NoteKeySlot(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return vk - 'A';
    if (vk >= '0' && vk <= '9') return 26 + vk - '0';
    return -1;
}

void ClearDown(Decoder& d) {
    for (bool& b : d.down) b = false;
}

void CheckState(const Decoder& d) {
    const TermInput& in = d.in;
    Check(in.sequenceLength >= 0 && in.sequenceLength <= termSequenceMax);
    if (in.kitty)
        for (const TermHeldKey& h : in.held) Check(!h.held);
}

void CheckEvents(Decoder& d, const TermEvent* events, int count, int room) {
    Check(count >= 0 && count <= room);
    for (int i = 0; i < count; i++) {
        const TermEvent& e = events[i];
        switch (e.kind) {
        case TermEventKind::Key: {
            Check(e.virtualKey != 0);
            Check((e.controlKeyState & ~(ShiftPressed | LeftAltPressed | LeftCtrlPressed)) == 0);
            int slot = NoteKeySlot(e.virtualKey);
            if (slot >= 0) d.down[slot] = e.keyDown;
            break;
        }
        case TermEventKind::FocusIn: break;
        case TermEventKind::FocusOut: ClearDown(d); break;
        case TermEventKind::KittyDetected:
            Check((e.virtualKey & 10) == 10);  // event types and all keys as escape codes
            d.kittySeen = true;
            ClearDown(d);  // from here on the terminal sends the releases
            break;
        case TermEventKind::LegacyDetected:
            // Once, and never after the protocol was found.
            Check(!d.legacySeen && !d.kittySeen);
            d.legacySeen = true;
            break;
        case TermEventKind::Paste: Check(e.virtualKey >= 0x20 && e.virtualKey < 0x7F); break;
        default: Check(false);
        }
    }
    CheckState(d);
}

void Feed(Decoder& d, const uint8_t* bytes, int count, uint32_t nowMs) {
    if (count == 0) return;
    std::vector<TermEvent> events((size_t)count);
    int n = TermInputFeed(d.in, bytes, count, nowMs, events.data());
    CheckEvents(d, events.data(), n, count);
}

// Returns whether the poll acted: emitted an event or left a sequence or a
// paste.
bool Poll(Decoder& d, uint32_t nowMs) {
    std::vector<TermEvent> events(termPollEventsMax);
    TermParse parse = d.in.parse;
    bool pasting = d.in.pasting;
    int n = TermInputPoll(d.in, nowMs, events.data());
    CheckEvents(d, events.data(), n, termPollEventsMax);
    // Everything due has been acted on.
    Check(TermInputNextTimeout(d.in, nowMs) != 0);
    return n > 0 || parse != d.in.parse || pasting != d.in.pasting;
}

// Moves the clock on by `gap`, polling each decoder whenever a timeout it
// asked for falls due on the way.
void Advance(Decoder* decoders, int count, uint32_t& nowMs, uint32_t gap) {
    while (gap > 0) {
        uint32_t step = gap;
        for (int i = 0; i < count; i++) {
            int next = TermInputNextTimeout(decoders[i].in, nowMs);
            Check(next != 0);
            if (next > 0 && (uint32_t)next < step) step = (uint32_t)next;
        }
        nowMs += step;
        gap -= step;
        for (int i = 0; i < count; i++) {
            bool due = TermInputNextTimeout(decoders[i].in, nowMs) == 0;
            bool acted = Poll(decoders[i], nowMs);
            if (due) Check(acted);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoder decoders[2];
    for (Decoder& d : decoders) TermInputReset(d.in);
    Decoder& kitty = decoders[1];
    uint32_t nowMs = startMs;
    static const uint8_t kittyReply[] = {0x1B, '[', '?', '1', '1', 'u'};
    Feed(kitty, kittyReply, (int)sizeof kittyReply, nowMs);
    Check(kitty.kittySeen && kitty.in.kitty);
    Poll(kitty, nowMs);

    std::vector<uint8_t> read;
    for (size_t i = 0; i <= size; i++) {
        bool end = i == size;
        if (!end && data[i] != readMarker) {
            read.push_back(data[i]);
            continue;
        }
        for (Decoder& d : decoders) {
            Feed(d, read.data(), (int)read.size(), nowMs);
            Poll(d, nowMs);
        }
        read.clear();
        if (end) break;
        uint32_t gap = i + 1 < size ? Gap(data[++i]) : 0;
        Advance(decoders, 2, nowMs, gap);
    }

    Advance(decoders, 2, nowMs, finalGapMs);
    for (Decoder& d : decoders) {
        Check(TermInputNextTimeout(d.in, nowMs) == -1);
        Check(d.in.parse == TermParse::Ground && !d.in.pasting);
        for (const TermHeldKey& h : d.in.held) Check(!h.held);
        // Without the protocol every press is released by its timeout: no
        // note key may be left down.
        if (!d.in.kitty)
            for (bool b : d.down) Check(!b);
    }
    Check(kitty.in.kitty);
    return 0;
}
