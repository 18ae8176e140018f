// The live program: start-up in the fixed order (traps under a debugger,
// audio version, terminal, audio device, tables, the first screen, playback,
// MIDI), the main loop, and shutdown. Main thread. The loop draws one frame
// per 16 ms and between frames waits on the terminal, handling each key the
// moment it arrives. A test hook: with ORVA_EVENT_LOG=FILE in the
// environment, every note event posted is appended to FILE with its
// monotonic time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/audio_out.h"
#include "instrument/midi_message.h"

// Where the note keys' presses and releases come from (--keyboard). Auto:
// the X server's keyboard when the terminal reports no releases and an X
// display is there, else the terminal.
enum class KeyboardChoice : uint8_t { Auto, X11, Terminal };

struct LiveOptions {
    AudioOptions audio;
    std::string midiPort = "0";   // a port's number or a part of its name
    bool midiPortChosen = false;  // by the settings file or the command line: the screen names it
    bool midiPortAsked = false;   // on the command line: a port that is not there stops the start
    uint16_t channels = midiAllChannels;  // the MIDI channels played (Instrument::channels)
    // Pedal, bend range, mod wheel and program change (MidiApplySwitches).
    MidiSwitches switches;
    std::string logFile;  // empty: standard error when it is not the screen's terminal
    // The settings file's complaints, "FILE:LINE: message", for the screen
    // and the log.
    std::vector<std::string> settingsErrors;
    std::string patch;    // --patch FILE|NAME: the patch to start from; empty: the defaults
    KeyboardChoice keyboard = KeyboardChoice::Auto;
    std::string keyboardDevice;  // --keyboard-device: a Linux input device to read the keys from
};

// Runs ORVA until Escape (or Ctrl+C), a quit signal or the terminal going
// away; at the end the patch playing is kept as the user patch "last"
// (patch/library.h; under another name, said on standard error, when
// something else has that name in the folder). Returns the process's exit status: 0 on every path of
// the program itself, 1 when standard input is not a terminal, the log file
// cannot be opened, the audio library is of another version, no audio
// device opens, the --patch cannot be loaded, the --midi-port is not there,
// the keyboard asked for (--keyboard x11, --keyboard-device) cannot be read,
// or the patch could not be kept at the end. What goes wrong while it runs
// (a settings file's line, a patch that does not load, a MIDI port that
// does not open) is said on the screen and in the log.
int RunLive(const LiveOptions& options);
