// The diagnostics sink behind DebugPrint: device information, the MIDI
// device list and one line per MIDI message. It is the file given by --log,
// else standard error when standard error is not the terminal that shows the
// screen, else nothing. Any thread may print; lines never interleave.
//
// The log is bounded: of the lines printed within one second (a
// DebugPrint call is a line) the first debugLinesPerSecond are written and
// the rest only counted; the next line after that second, or the change of
// sink, is preceded by one line saying how many were not logged. A MIDI
// flood so gives tens of kilobytes a second instead of megabytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Writes text as given (callers end their lines with "\n" or "\r"), escaped
// by EscapeControls with the line breaks kept: a device name may carry
// anything.
void DebugPrint(const char* text);

// Text safe to show on a terminal: control characters (C0, DEL and the C1
// range) and bytes that are not part of well-formed UTF-8 become \xNN, one
// per byte; everything else, backslashes included, is unchanged. With
// `keepLineBreaks`, newline, carriage return and tab stay as they are. Used
// for whatever quotes text from outside: device names, the user's options
// and files.
std::string EscapeControls(std::string_view text, bool keepLineBreaks = false);
constexpr int debugLinesPerSecond = 500;
// printf-style convenience over DebugPrint.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where DebugPrint writes: a file opened by the caller (not closed here), or
// nullptr for nothing. The default is nothing.
void DebugSetSink(FILE* sink);
// Tests: collect everything printed into `capture` (nullptr stops).
void DebugSetCapture(std::string* capture);
// The clock the bound counts seconds by: wall time while `ms` is negative
// (the default); otherwise the time given, until the next call. The offline
// renderer gives the score's time, so a log written much faster than the
// music plays stays complete.
void DebugSetLogTime(int64_t ms);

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
