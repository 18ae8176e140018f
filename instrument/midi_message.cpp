#include "instrument/midi_message.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/debug.h"
#include "engine/events.h"
#include "engine/synth.h"

// 1 / (12 x 8192) as a single-precision constant: 8192 steps of the wheel
// are one semitone of bend range, 12 semitones to the octave.
static constexpr float pitchWheelScale = 1.0f / 98304.0f;

static bool ParseChannel(std::string_view text, int& channel) {
    if (text.empty() || text.size() > 2) return false;
    int c = 0;
    for (char d : text) {
        if (d < '0' || d > '9') return false;
        c = 10 * c + (d - '0');
    }
    if (c < 1 || c > 16) return false;
    channel = c;
    return true;
}

bool ParseMidiChannels(std::string_view text, uint16_t& channels) {
    uint16_t set = 0;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        size_t dash = item.find('-');
        int first, last;
        if (!ParseChannel(item.substr(0, dash), first)) return false;
        last = first;
        if (dash != std::string_view::npos && !ParseChannel(item.substr(dash + 1), last)) return false;
        if (last < first) return false;
        for (int c = first; c <= last; c++) set |= (uint16_t)(1u << (c - 1));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    channels = set;
    return true;
}

// The line is built whole and written by one DebugPrint, so a message from
// the MIDI thread never interleaves with a diagnostic from another thread.
// MidiPlay builds none: it runs on the audio thread.
struct LineBuffer {
    char text[160];
    int length = 0;
    bool wanted = true;

    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        if (!wanted) return;
        va_list args;
        va_start(args, format);
        int room = (int)sizeof text - length;
        int n = std::vsnprintf(text + length, (size_t)room, format, args);
        va_end(args);
        if (n > 0) length += n < room ? n : room - 1;
    }
};

// The pitch bend of a wheel position with the instance's bend range:
// 2^(range x value / 98304) = value / 8192 x range semitones at the ends.
// At the default range of 2 this is the same float product as always.
static float PitchBendOf(int value, int32_t range) {
    float exponent = (float)(range * value) * pitchWheelScale;
    return (float)std::pow(2.0, (double)exponent);
}

// Controllers the player's switches give a meaning (Synth's keyboard
// switches); with a switch off its controllers stay plain Control Changes.
// The log line is the same either way. True when the control was taken.
static void PlayerControl(Synth& s, uint32_t channel, uint32_t control, uint32_t value) {
    switch (control) {
    case 64:
        if (!s.sustainPedalOn) return;
        PostSustain(s, value >= 64);
        return;
    case 1:
        if (!s.modWheelOn) return;
        {
            EngineEditLock lock(s);
            s.modWheel = (float)value / 127.0f;
        }
        return;
    case 101:
    case 100:
    case 99:
    case 98:
        if (!s.bendRangeOn) return;
        {
            // An NRPN selection deselects the RPN: its data entry is not ours.
            EngineEditLock lock(s);
            uint8_t* rpn = s.rpnSelected[channel - 1];
            if (control == 101) rpn[0] = (uint8_t)value;
            else if (control == 100) rpn[1] = (uint8_t)value;
            else rpn[0] = rpn[1] = 127;
        }
        return;
    case 6:
        if (!s.bendRangeOn) return;
        {
            // RPN 0, pitch-bend sensitivity: data entry MSB in semitones
            // (its cents, CC 38, are not used); the wheel's present position
            // bends by the new range at once.
            EngineEditLock lock(s);
            const uint8_t* rpn = s.rpnSelected[channel - 1];
            if (rpn[0] != 0 || rpn[1] != 0) return;
            s.bendRange = value < 1 ? 1 : value > 24 ? 24 : (int32_t)value;
            s.pitchBend = PitchBendOf(s.pitchWheel, s.bendRange);
        }
        return;
    default: return;
    }
}

static void ControlChange(Instrument& in, LineBuffer& line, uint32_t channel, uint32_t control, uint32_t value,
                          bool played) {
    Synth& s = in.synth;
    switch (control) {
    case 120:
        line.Add("All Sound Off\n");
        if (!played) break;
        PostAllSoundOff(s);
        for (bool& held : in.midiHeld) held = false;
        break;
    case 121: {
        line.Add("Reset All Controllers\n");
        if (!played) break;
        // The pedal goes up (after the notes before it) and the mod wheel
        // down, each only where the player switched it on.
        if (s.sustainPedalOn) PostSustain(s, false);
        EngineEditLock lock(s);
        s.pitchWheel = 0;
        s.pitchBend = 1.0f;
        if (s.modWheelOn) s.modWheel = 0.0f;
        if (s.bendRangeOn) s.rpnSelected[channel - 1][0] = s.rpnSelected[channel - 1][1] = 127;
        break;
    }
    case 122: line.Add("Local Control %s\n", value != 0 ? "On" : "Off"); break;
    case 123:
        line.Add("All Notes Off\n");
        // Every voice, not the voice the note table names for each voice's
        // last note: once another voice has taken that note, the table names
        // the newer voice twice and the older one would go on sounding.
        if (played) {
            PostReleaseAllVoices(s);
            for (bool& held : in.midiHeld) held = false;
        }
        break;
    case 124: line.Add("Omni Mode Off\n"); break;
    case 125: line.Add("Omni Mode On\n"); break;
    case 126: line.Add("Mono Mode On %u\n", value); break;
    case 127: line.Add("Poly Mode On\n"); break;
    default:
        line.Add("Control Change: control=%u value=%u\n", control, value);
        if (played) PlayerControl(s, channel, control, value);
        break;
    }
}

void MidiApplySwitches(Instrument& in, const MidiSwitches& switches) {
    in.programChangeOn.store(switches.programChange, std::memory_order_relaxed);
    in.programChange.store(-1);
    Synth& s = in.synth;
    EngineEditLock lock(s);
    s.sustainPedalOn = switches.sustainPedal;
    s.bendRangeOn = switches.bendRange != 0;
    s.bendRange = s.bendRangeOn ? switches.bendRange : 2;
    s.modWheelOn = switches.modWheel;
}

void MidiChangeSwitches(Instrument& in, const MidiSwitches& from, const MidiSwitches& to) {
    Synth& s = in.synth;
    if (from.sustainPedal && !to.sustainPedal) PostSustain(s, false);
    EngineEditLock lock(s);
    s.sustainPedalOn = to.sustainPedal;
    if (to.bendRange != from.bendRange) {
        s.bendRangeOn = to.bendRange != 0;
        s.bendRange = s.bendRangeOn ? to.bendRange : 2;
        s.pitchBend = PitchBendOf(s.pitchWheel, s.bendRange);
    }
    s.modWheelOn = to.modWheel;
}

std::string MidiSwitchesText(const MidiSwitches& switches, bool brief) {
    std::string text;
    auto add = [&](const char* item) {
        if (!text.empty()) text += brief ? " " : ", ";
        text += item;
    };
    if (switches.sustainPedal) add(brief ? "pedal" : "sustain pedal on");
    if (switches.bendRange != 0)
        add(((brief ? "bend " : "bend range ") + std::to_string(switches.bendRange) +
             (brief ? "" : " semitones, RPN 0 on")).c_str());
    if (switches.modWheel) add(brief ? "mod" : "mod wheel on the LFO depths");
    if (switches.programChange) add(brief ? "pc" : "program change on");
    return text;
}

// MidiShortMessage, with its log line or without (MidiPlay), or the line
// alone (MidiLogMessage: nothing is played, so none of the actions run).
static void HandleMessage(Instrument& in, uint32_t msg, uint32_t timeMs, bool log, bool act) {
    Synth& s = in.synth;
    uint32_t status = msg & 0xffu;
    uint32_t data1 = (msg >> 8) & 0x7fu;
    uint32_t data2 = (msg >> 16) & 0x7fu;
    uint32_t kind = (status >> 4) & 7u;
    if (status < 0x80u) kind = 7;  // a data byte where the status belongs
    uint32_t channel = (status & 0x0fu) + 1;
    bool played = act && (in.channels.load(std::memory_order_relaxed) >> (channel - 1) & 1u) != 0;

    LineBuffer line;
    line.wanted = log;
    line.Add("%4u.%03us ", timeMs / 1000u, timeMs % 1000u);
    if (kind != 7) line.Add("#%02u ", channel);

    switch (kind) {
    case 0:
        line.Add("Note Off:       note=%u velocity=%u\n", data1, data2);
        if (!played) break;
        PostReleaseNote(s, (int)data1);  // the release velocity is not used
        in.midiHeld[data1] = false;
        break;
    case 1:
        line.Add("Note On:        note=%u velocity=%u\n", data1, data2);
        if (!played) break;
        if (data2 == 0)
            PostReleaseNote(s, (int)data1);
        else
            PostNoteOn(s, (int)data1, (int)data2);
        in.midiHeld[data1] = data2 != 0;
        break;
    case 2: line.Add("Key Pressure:   note=%u pressure=%u\n", data1, data2); break;
    case 3: ControlChange(in, line, channel, data1, data2, played); break;
    case 4:
        line.Add("Program Change: program=%u\n", data1);
        if (played && in.programChangeOn.load(std::memory_order_relaxed)) in.programChange.store((int)data1);
        break;
    case 5: line.Add("Channel Pressure: pressure=%u\n", data1); break;
    case 6: {
        int value = (int)data1 + 128 * (int)data2 - 8192;
        line.Add("Pitch Wheel Change: value=%d\n", value);
        if (!played) break;
        EngineEditLock lock(s);
        s.pitchWheel = value;
        s.pitchBend = PitchBendOf(value, s.bendRange);
        break;
    }
    default:
        // System messages (real-time clock and active sensing included) are
        // only logged; their data bytes are shown as they came.
        line.Add("System %02x %02x %02x\n", status, (msg >> 8) & 0xffu, (msg >> 16) & 0xffu);
        break;
    }
    if (log) DebugPrint(line.text);
}

void MidiShortMessage(Instrument& in, uint32_t msg, uint32_t timeMs) { HandleMessage(in, msg, timeMs, true, true); }

void MidiLogMessage(Instrument& in, uint32_t msg, uint32_t timeMs) { HandleMessage(in, msg, timeMs, true, false); }

void MidiLinkLost(Instrument& in) {
    Synth& s = in.synth;
    for (int note = 0; note < 128; note++) {
        if (!in.midiHeld[note]) continue;
        PostReleaseNote(s, note);
        in.midiHeld[note] = false;
    }
    if (s.sustainPedalOn) PostSustain(s, false);
}

void MidiPlay(Instrument& in, uint32_t msg) { HandleMessage(in, msg, 0, false, true); }

uint32_t MidiPackMessage(const uint8_t* bytes, size_t count) {
    uint32_t msg = 0;
    for (size_t i = 0; i < count && i < 3; i++) msg |= (uint32_t)bytes[i] << (8 * i);
    return msg;
}
