// The terminal presenter: shows the in-memory `screen` on a real terminal
// and owns the terminal's modes for the run.
//
// Frames: EncodeFrame turns the difference between the screen last shown and
// the screen to show into bytes: a cursor move (CUP) only where the next
// changed cell is not where the cursor already stands, 16-colour SGR only
// where the colours change, code-page-437 glyphs as UTF-8. It is pure, so
// tests check it against a terminal model. TerminalPresent sends one frame
// in one write(2), on a descriptor of its own that never blocks: a terminal
// that stops reading keeps the rest of the frame pending and gets no new one
// until it has taken it, and the program goes on playing meanwhile.
//
// Modes: TerminalEnter puts the terminal in raw mode (no echo, no line
// editing, no signals from keys: Ctrl+C arrives as a key, as the classic
// console delivered it), switches to the alternate screen, hides the cursor,
// sets the window title, asks for the kitty keyboard protocol (pushed after
// the alternate screen is entered, as kitty keeps a flag stack per screen),
// queries it and turns on focus reporting. TerminalLeave undoes all of it in
// reverse order; when the terminal is not reading, the output it has not
// taken is dropped so that the restore still reaches it. The terminal is
// restored on every way out:
// - normal exit (TerminalLeave, also registered with atexit);
// - SIGINT, SIGTERM, SIGHUP: TerminalQuitRequested turns true and the main
//   loop leaves as after Escape; a second such signal restores at once and
//   ends the process with the signal;
// - SIGTSTP (or TerminalSuspend): restored, then the process stops; on
//   SIGCONT the modes are set again and the next frame is a full repaint;
// - SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL: restored, then the signal's
//   default action (core dump) runs;
// - every other signal whose default action ends the process (SIGQUIT,
//   SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, the timer, resource-limit and
//   real-time signals...), unless it was ignored at Enter: restored, then
//   the default action.
// SIGWINCH re-reads the size and makes the next frame a full repaint. A
// terminal smaller than 80 x 50 is asked once to resize (CSI 8;50;80 t) and
// shows a one-line notice of the size needed until it is large enough; sound
// and keys go on meanwhile.
//
// Main thread only, except that the signal handlers (any thread) restore the
// terminal with write(2) and tcsetattr from byte strings made at Enter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/screen.h"

// Worst case of one frame: every cell with its own cursor move
// (ESC[50;80H, 8 bytes), colour change (ESC[97;107m, 9 bytes) and a 3-byte
// glyph, plus the clear of a full repaint.
constexpr size_t frameBytesMax = (size_t)screenCells * 20 + 64;

// ANSI colour number (0..7, red = 1, green = 2, blue = 4) of a console
// colour's three low bits (blue = 1, green = 2, red = 4).
inline int AnsiColour(int consoleColour) {
    return ((consoleColour & 1) << 2) | (consoleColour & 2) | ((consoleColour & 4) >> 2);
}

// Writes the bytes that make a terminal showing `last` show `next`, and
// returns their count; `out` must hold frameBytesMax bytes. With `last`
// null: a full repaint (attributes reset, display cleared, every cell
// painted). Assumes nothing about the cursor or the colours at the start;
// leaves the colours set and the cursor wherever the last cell put it.
size_t EncodeFrame(const Screen& next, const Screen* last, char* out);

// The notice shown instead of the screen on a terminal of `columns` x
// `rows` below 80 x 50: display cleared, one line at the top left, cut to
// the width. Returns the byte count; `out` must hold 256 bytes.
size_t EncodeSizeNotice(int columns, int rows, char* out);

// Puts the terminal on `inFd` / `outFd` (normally standard input and
// output) into the program's modes, with `title` as the window title
// (control characters dropped). Installs the signal handlers. Returns false,
// changing nothing, when `inFd` is not a terminal.
bool TerminalEnter(int inFd, int outFd, const char* title);

// Restores everything TerminalEnter changed: kitty flags popped, focus
// reporting off, cursor shown, main screen, title, termios, signal
// handlers. Does nothing when not entered; safe to call any number of times.
void TerminalLeave();

// TerminalLeave for a leave that a key asked for (Escape, Ctrl+C). The
// key's release, sent by the terminal before it took the restore, would
// reach the shell as text (";1:3u"): input is read and dropped until the
// terminal answers a device-attributes query sent after the restore, for
// at most 300 ms.
void TerminalLeaveAfterKey();

// Ctrl+Z: restores the terminal as TerminalLeaveAfterKey does and stops
// the process group, as a cooked terminal would; on SIGCONT it comes back
// as after SIGTSTP. Does nothing when stops were ignored at Enter.
void TerminalSuspend();

// Shows `s`: the changed cells, or everything after a resize, a resume or
// TerminalRequestRepaint; the size notice while the terminal is too small.
// One write(2), and none when no cell changed.
void TerminalPresent(const Screen& s);

// Makes the next TerminalPresent a full repaint.
void TerminalRequestRepaint();

// Reads what the terminal sent, waiting up to `timeoutMs` (0: do not wait)
// for the first byte. Returns the byte count, 0 when nothing came, -1 when
// the terminal is gone (hang-up, end of input). With `wakeFd` (a keyboard
// device's descriptor, -1 for none), the wait also ends, returning 0, once
// that descriptor is readable or at its end; the caller reads it.
int TerminalRead(uint8_t* buffer, int capacity, int timeoutMs, int wakeFd = -1);

// True once SIGINT, SIGTERM or SIGHUP arrived: the main loop ends as after
// Escape.
bool TerminalQuitRequested();

// True (once) after the process was stopped and continued: key releases of
// that time went elsewhere, so the caller releases its held note keys.
bool TerminalTakeResumed();

// The terminal's size in cells as last read (0 x 0 when unknown), and
// whether it holds the 80 x 50 screen.
int TerminalColumns();
int TerminalRows();
bool TerminalLargeEnough();
