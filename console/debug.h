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
