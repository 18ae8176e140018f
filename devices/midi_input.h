// MIDI input: lists the MIDI input ports of the ALSA sequencer or of JACK,
// opens one of them and a virtual input port that any ALSA or JACK client
// can connect to, and hands what they receive to the player it was given
// (the program gives its instrument's MIDI handling,
// instrument/midi_message.h).
//
// ALSA: the virtual port is "ORVA MIDI:ORVA", the listed port is opened by
// a client of its own. The MIDI library's thread receives, time-stamps,
// splits and queues; the MIDI service thread, started by OpenMidiInput,
// takes the queue in order and calls MidiInProc, which plays and logs.
//
// JACK: the port is "ORVA:midi_in", on the audio output's client (the one
// JACK client of the program, devices/jack_link.h), and the listed port
// chosen is connected to it. The audio client's process callback reads it
// and plays each message on the audio thread before the frames it falls in
// (MidiPlayer::playNow), so nothing runs per period for MIDI alone and a
// note starts within the 16-frame control period of its time. No thread of
// its own: the log lines follow when the main thread calls MidiInputPoll
// (the audio thread makes no system call to wake anyone), the rest at
// CloseMidiInput. The audio must play through JACK (AudioApiName() "JACK")
// before the input opens.
//
// OpenMidiInput and CloseMidiInput run on the main thread (or one it waits
// for). Time stamps are milliseconds since OpenMidiInput started the input,
// as a wrapping 32-bit count; on JACK they come from the frame times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class MidiInputApi { Alsa, Jack };

// What the JACK input's process callback hands the player: a short
// message (MimData, its word in param1) or a lost link (MimLinkLost).
struct MidiNowEvent {
    uint32_t message;
    uint32_t param1;
};

// Where the short messages go: play(user, message word, time stamp in ms),
// on the MIDI service thread (ALSA). lost(user): the link to what played is
// gone (an input closed, or a source left a JACK port), so the notes it
// held will never get their note-offs; on the service thread after
// everything that came before it, or on the closing thread once nothing
// plays any more.
//
// JACK plays on the audio thread instead: playNow(user, events, count)
// plays the events in order and returns true, or plays none and returns
// false when it cannot now without waiting (the engine is being edited:
// they come again before the next frames). It must not allocate, lock or
// make a system call. A lost source comes to it as a MimLinkLost event, in
// order with the messages. The log lines follow (MidiInputPoll):
// logged(user, message word, time stamp) for what playNow played.
// `user` outlives CloseMidiInput.
struct MidiPlayer {
    void (*play)(void* user, uint32_t msg, uint32_t timeMs) = nullptr;
    void (*lost)(void* user) = nullptr;
    bool (*playNow)(void* user, const MidiNowEvent* events, int count) = nullptr;
    void (*logged)(void* user, uint32_t msg, uint32_t timeMs) = nullptr;
    void* user = nullptr;
};

struct MidiOptions {
    MidiInputApi api = MidiInputApi::Alsa;
    // The listed port opened besides the virtual one (--midi-port): its
    // number, or a part of its name in any case (MidiPortMatch).
    std::string port = "0";
    MidiPlayer player;  // what the messages play
};

// What an OpenMidiInput did, for the screen.
struct MidiOpened {
    std::string port;    // the name of the listed port it opened; empty when none
    bool noSuchPort = false;  // no port listed is the one asked for (or none was listed)
    std::vector<std::string> errors;  // for each input that did not open, why
};

// The port of `names` (the list, in order) that `choice` names: a number
// is its index, anything else the first name holding it, ignoring the case
// of ASCII letters. -1 when none.
int MidiPortMatch(const std::string& choice, const std::vector<std::string>& names);

// The input ports of the MIDI system, in the order --midi-port numbers
// them; false with `error` when the system cannot be reached (no JACK
// server, no ALSA sequencer). Main thread.
bool ListMidiPorts(MidiInputApi api, std::vector<std::string>& names, std::string& error);

// JACK MIDI when the audio runs on JACK (AudioApiName() gives "JACK"), on
// its client, otherwise the ALSA sequencer.
MidiInputApi MidiApiForAudio(const char* audioApiName);

// Logs "MIDI input devices: %d\n" and "%d: %s\n" for every port whose name
// can be read, opens the port `options.port` names when there is any port,
// and opens the virtual port in every case the MIDI system allows. Each
// input that opens logs "MIDI Input Open\n"; each that fails logs "Error
// opening MIDI input: " and the reason (the MIDI library's error text for
// ALSA). Never throws; without a MIDI system the program runs on with the
// computer keyboard. Returns the number of ports listed; `opened`, when
// given, says what opened and what did not.
int OpenMidiInput(const MidiOptions& options, MidiOpened* opened = nullptr);

// Stops and closes every input that is open, handles what they had received,
// then logs "MIDI Input Close\n" for each. The virtual port is open even when
// no port was listed, so this closes whatever is open, whatever the count;
// safe when nothing is open and when called twice.
void CloseMidiInput(int deviceCount);

// JACK: logs what the audio thread has played since the last call (each
// message's line, a lost link, drops), as the service thread logs ALSA's.
// The main thread calls it once a frame; it never waits (a close under way
// logs instead).
void MidiInputPoll();

// The message codes of MidiInProc, numbered as the multimedia MIDI service
// of the original platform numbers them.
enum MidiInMessage : uint32_t {
    MimOpen = 0x3c1,  // an input opened
    MimClose,         // an input closed
    MimData,          // param1: a short message word, param2: its time stamp
    MimLongData,      // param1: length in bytes of a system exclusive message, param2: time stamp
    MimError,         // param1: an incomplete or stray message word, param2: time stamp
    MimLongError,     // param1, param2 as for MimLongData
    // Not the original service's: a source was disconnected from a JACK
    // input, in order with what it had sent.
    MimLinkLost,
};

// Acts on one notification of the MIDI service: logs the open and close
// notifications, passes short messages to the player, tells the player of a
// closed input or a lost source (MimClose, MimLinkLost), logs the rest in
// hexadecimal. Other codes are ignored. Runs on the MIDI service thread
// (the open and close notifications on the main thread). `player`, what the
// short messages play, as the service's instance value; without one they
// are dropped.
void MidiInProc(const MidiPlayer* player, uint32_t message, uint32_t param1, uint32_t param2);

// The log of a notification already acted on (JACK's, on the audio thread):
// what MidiInProc logs, through the player's `logged` for short messages,
// with nothing played. From MidiInputPoll or CloseMidiInput.
void MidiInLogged(const MidiPlayer* player, uint32_t message, uint32_t param1, uint32_t param2);

using MidiInSink = void (*)(void* context, uint32_t message, uint32_t param1, uint32_t param2);

// Splits the bytes the MIDI library delivers as one message (normally one
// complete MIDI message; a JACK client may send anything) into MidiInProc
// calls on `sink`, each with `timeMs` as its second parameter: a complete
// short message is one MimData (the word of MidiPackMessage); running status
// and real-time bytes between data bytes are followed; a system exclusive
// message is one MimLongData with its length; a message with fewer data
// bytes than its kind needs, and data bytes with no status byte before them,
// are one MimError each (the bytes that came, packed), so that no half
// message reaches the engine.
void MidiSplitMessages(const uint8_t* bytes, size_t count, uint32_t timeMs, MidiInSink sink, void* context);

// Splits one event as an input receives it (a JACK MIDI event, or one
// message the MIDI library decodes from the ALSA sequencer) like
// MidiSplitMessages. Only a system exclusive message carries over from one
// event to the next: `sysexOpen` (per input, false at first) says that the
// last event left one unfinished. While one is open, its data bytes are
// skipped, real-time bytes are handled, and its EOX or any other status byte
// ends it, as the MIDI standard has it; so an unfinished system exclusive
// message never swallows the note-offs after it. The input filters system
// exclusive out: one at the start of an event, or continued into it, is
// skipped; one after a message in the same event is a MimLongData as
// MidiSplitMessages gives it.
void MidiSplitEvent(const uint8_t* bytes, size_t count, bool& sysexOpen, uint32_t timeMs, MidiInSink sink,
                    void* context);
