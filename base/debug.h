// The diagnostics sink behind DebugPrint: device information, the MIDI
// device list and one line per MIDI message. It is the file given by --log,
// else standard error when standard error is not the terminal that shows the
// screen, else nothing. Any thread may print; lines never interleave.
#pragma once

#include <cstdio>
#include <string>

// Writes text as given (callers end their lines with "\n" or "\r"). Other
// control characters, as a device name may carry them, are written as \xNN.
void DebugPrint(const char* text);
// printf-style convenience over DebugPrint.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where DebugPrint writes: a file opened by the caller (not closed here), or
// nullptr for nothing. The default is nothing.
void DebugSetSink(FILE* sink);
// Tests: collect everything printed into `capture` (nullptr stops).
void DebugSetCapture(std::string* capture);

// Sends standard error to /dev/null for its lifetime. The audio and MIDI
// client libraries print there when there is no server or sequencer to talk
// to (some before any error callback can be set), which would land on the
// player's screen. Main thread, around opening a device.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved;
};
