// One MIDI short message: decoded, logged (one line per message through
// DebugPrint) and turned into engine calls on an instrument. The MIDI service calls it on its
// own thread (ALSA); the offline renderer calls it on the main thread for the `midi`
// events of a score and the channel messages of a Standard MIDI File. JACK
// MIDI plays on the audio thread (MidiPlay) and is logged apart
// (MidiLogMessage).
//
// Notes reach the engine through engine/events.h, so this may run
// concurrently with the keyboard handling and the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Parses a channel list: channels and ranges 1..16 separated by commas, such
// as "10" or "1-9,11-16" (no spaces, a range's first channel not above its
// last; overlaps are allowed). Returns false, leaving `channels` alone, for
// anything else.
bool ParseMidiChannels(std::string_view text, uint16_t& channels);

#include <string>

#include "instrument/instrument.h"

// The keyboard player's switches (settings file, command line), all off by
// default.
struct MidiSwitches {
    bool sustainPedal = false;   // CC 64 >= 64 holds released notes
    int32_t bendRange = 0;       // 1..24 semitones, RPN 0 from the keyboard on; 0 off (2, RPN 0 ignored)
    bool modWheel = false;       // CC 1 scales the LFO depths from 0 to the patch's own
    bool programChange = false;  // program changes choose patches (Instrument::programChange)
};

// Puts the switches on the instrument (Program Change's included), after
// its start-up and before input arrives.
void MidiApplySwitches(Instrument& instrument, const MidiSwitches& switches);

// The switches changed from `from` to `to` while notes may sound (a
// plugin's ports moved): the pedal switched off goes up first, after the
// notes before it, so no note stays held; the bend range is put on only
// where it changed, so a range RPN 0 set stays while another switch moves,
// and the wheel's position bends by a new range at once. Program Change is
// left alone. Allocates nothing and makes no system call.
void MidiChangeSwitches(Instrument& instrument, const MidiSwitches& from, const MidiSwitches& to);

// What is on, for the log ("sustain pedal on, bend range 12 semitones, ...")
// or, brief, for the status row ("pedal bend 12 mod pc", at most 20
// characters); empty when nothing is.
std::string MidiSwitchesText(const MidiSwitches& switches, bool brief);

// Decodes and acts on one message word: bits 0..7 the status byte, 8..15 the
// first data byte, 16..23 the second, 24..31 unused. A message shorter than
// its kind arrives with the missing bytes 0. `timeMs` is milliseconds since
// the input started; it is only logged.
//
// Data bytes are taken as their low 7 bits (a well-formed message has no
// others), so a note number is always 0..127; only the system line shows
// them as they came. A channel message on a channel not played is only
// logged. A status byte below 0x80 is no message at all: it is logged like a
// system message and does nothing. A Program Change, while the instrument's
// switch is on, records the program (InstrumentTakeProgramChange).
void MidiShortMessage(Instrument& instrument, uint32_t msg, uint32_t timeMs);

// The MIDI link is lost (the input closed with its server, a source left
// the port): every note MIDI holds is released and the sustain pedal lifted
// after them, as a lost keyboard focus releases the computer keyboard's
// keys; the keyboard's own notes sound on. On the thread that handled the
// messages, or once it has ended.
void MidiLinkLost(Instrument& instrument);

// What MidiShortMessage does to the instrument, without the log line.
// Allocates nothing and makes no system call, so the plugin calls it from
// its run, and the live program's JACK client from its process callback
// with the engine's edit lock taken only when free (EngineTryEditLock).
void MidiPlay(Instrument& instrument, uint32_t msg);

// MidiShortMessage's log line alone, for a message MidiPlay has played.
void MidiLogMessage(Instrument& instrument, uint32_t msg, uint32_t timeMs);

// Packs the first bytes of a message as delivered byte-wise (status first)
// into the message word; missing data bytes are 0, bytes past the third are
// ignored.
uint32_t MidiPackMessage(const uint8_t* bytes, size_t count);
