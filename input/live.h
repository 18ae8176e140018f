// The live program: start-up in the fixed order (traps under a debugger,
// audio version, terminal, audio device, tables, the first screen, playback,
// MIDI), the main loop at one frame per 16 ms, and shutdown. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "audio/device.h"
#include "input/midi_message.h"

struct LiveOptions {
    AudioOptions audio;
    int midiPort = 0;
    uint16_t channels = midiAllChannels;  // the MIDI channels played (MidiSetChannels)
    std::string logFile;  // empty: standard error when it is not the screen's terminal
    std::string patch;    // --patch FILE|NAME: the patch to start from; empty: the defaults
    bool programChange = false;  // --program-change: Program Change selects library patch N
};

// Runs ORVA until Escape, a quit signal or the terminal going away; at the
// end the patch playing is kept as the user patch "last" (input/library.h).
// Returns the process's exit status: 0 on every path of the program itself,
// 1 when standard input is not a terminal, the log file cannot be opened,
// the --patch cannot be loaded or the patch could not be kept at the end.
int RunLive(const LiveOptions& options);
