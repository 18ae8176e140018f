#include "console/terminal.h"

#include "base/text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

// ---- Frame encoding ------------------------------------------------------

static char* Append(char* p, const char* text) {
    while (*text) *p++ = *text++;
    return p;
}

static char* AppendNumber(char* p, unsigned v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = digits[--n];
    return p;
}

static int DigitCount(unsigned v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

static int Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

static char* AppendUtf8(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = (char)c;
    } else if (c < 0x800) {
        *p++ = (char)(0xC0 | (c >> 6));
        *p++ = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = (char)(0xE0 | (c >> 12));
        *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (char)(0x80 | (c & 0x3F));
    } else {
        *p++ = (char)(0xF0 | (c >> 18));
        *p++ = (char)(0x80 | ((c >> 12) & 0x3F));
        *p++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (char)(0x80 | (c & 0x3F));
    }
    return p;
}

// CUP to a 0-based cell; the terminal counts from 1.
static char* AppendCursorMove(char* p, int row, int column) {
    p = Append(p, "\x1b[");
    p = AppendNumber(p, (unsigned)row + 1);
    *p++ = ';';
    p = AppendNumber(p, (unsigned)column + 1);
    *p++ = 'H';
    return p;
}

static int CursorMoveLength(int row, int column) {
    return 4 + DigitCount((unsigned)row + 1) + DigitCount((unsigned)column + 1);
}

// SGR codes of the 16 colours: the intensity bit picks the bright range
// (90..97 foreground, 100..107 background) rather than bold, which many
// terminals draw as a different font instead of a brighter colour.
static unsigned ForegroundCode(int attr) {
    int colour = attr & 0x0F;
    return (colour & 8 ? 90u : 30u) + (unsigned)AnsiColour(colour & 7);
}

static unsigned BackgroundCode(int attr) {
    int colour = (attr >> 4) & 0x0F;
    return (colour & 8 ? 100u : 40u) + (unsigned)AnsiColour(colour & 7);
}

// Sets the colours of `attr`, sending only the half that changed.
static char* AppendColours(char* p, int attr, int current) {
    bool foreground = current < 0 || ((attr ^ current) & 0x0F);
    bool background = current < 0 || ((attr ^ current) & 0xF0);
    p = Append(p, "\x1b[");
    if (foreground) p = AppendNumber(p, ForegroundCode(attr));
    if (foreground && background) *p++ = ';';
    if (background) p = AppendNumber(p, BackgroundCode(attr));
    *p++ = 'm';
    return p;
}

static bool SameCell(const CharInfo& a, const CharInfo& b) { return a.ch == b.ch && a.attr == b.attr; }

size_t EncodeFrame(const Screen& next, const Screen* last, char* out) {
    char* p = out;
    int colours = -1;  // attribute the terminal draws with, -1 unknown
    int cursorRow = -1, cursorColumn = -1;  // -1: unknown
    if (!last) p = Append(p, "\x1b[0m\x1b[2J");  // cells outside 80 x 50 cleared too
    for (int row = 0; row < screenRows; row++) {
        for (int column = 0; column < screenColumns; column++) {
            const CharInfo& c = next.cells[row][column];
            if (last && SameCell(c, last->cells[row][column])) continue;
            if (row != cursorRow || column != cursorColumn) {
                // Unchanged cells between the cursor and this cell: writing
                // them again is cheaper than a cursor move when they are few
                // and need no colour change (runs in the spectrum and scope).
                bool bridged = false;
                if (row == cursorRow && cursorColumn >= 0 && cursorColumn < column) {
                    int bytes = 0;
                    bool sameColours = true;
                    for (int g = cursorColumn; g < column && sameColours; g++) {
                        sameColours = next.cells[row][g].attr == colours;
                        bytes += Utf8Length(cp437Glyphs[next.cells[row][g].ch]);
                    }
                    if (sameColours && bytes <= CursorMoveLength(row, column)) {
                        for (int g = cursorColumn; g < column; g++)
                            p = AppendUtf8(p, cp437Glyphs[next.cells[row][g].ch]);
                        bridged = true;
                    }
                }
                if (!bridged) p = AppendCursorMove(p, row, column);
            }
            if (c.attr != colours) {
                p = AppendColours(p, c.attr, colours);
                colours = c.attr;
            }
            p = AppendUtf8(p, cp437Glyphs[c.ch]);
            // After the last column the cursor waits to wrap, or stands past
            // the screen on a wider terminal: column 80 matches no cell, so
            // the next one gets an explicit move.
            cursorRow = row;
            cursorColumn = column + 1;
        }
    }
    return (size_t)(p - out);
}

size_t EncodeSizeNotice(int columns, int rows, char* out) {
    char text[128];
    int length = std::snprintf(text, sizeof text, "Terminal %d x %d is too small: ORVA needs %d x %d",
                               columns, rows, screenColumns, screenRows);
    if (length < 0) length = 0;
    if (length > (int)sizeof text - 1) length = (int)sizeof text - 1;
    if (columns > 0 && length > columns) length = columns;
    char* p = Append(out, "\x1b[0m\x1b[2J\x1b[1;1H");
    std::memcpy(p, text, (size_t)length);
    return (size_t)(p - out) + (size_t)length;
}

// ---- Terminal modes ------------------------------------------------------

// Alternate screen (1049 also saves and restores the main screen's cursor),
// hidden cursor (25), focus reports (1004), title stack (XTWINOPS 22/23 with
// 2: window title), kitty flags 11 = disambiguate (1) + event types (2) +
// all keys as escape codes (8), then the kitty query and the primary device
// attributes query: a terminal without the protocol answers only the second.
static const char enterBeforeTitle[] = "\x1b[22;2t\x1b]2;";
static const char enterAfterTitle[] = "\x07\x1b[?1049h\x1b[?25l\x1b[>11u\x1b[?1004h\x1b[?u\x1b[c";
// The same steps undone in reverse order.
static const char leaveSequence[] = "\x1b[<u\x1b[?1004l\x1b[0m\x1b[?25h\x1b[?1049l\x1b[23;2t";
static const char resizeRequest[] = "\x1b[8;50;80t";
constexpr size_t titleMax = 200;

// A leave that a key asked for ends with a device-attributes query: the
// terminal answers it after it has taken the restore, so what it sent
// before the answer (a key's release, reported while the keyboard mode was
// still pushed) is read and dropped rather than left for the shell.
static const char attributesQuery[] = "\x1b[c";
constexpr int drainLimitMs = 300;

// Signals and what they do here. The quit signals ask the main loop to
// leave; the crash signals are faults, handed on after the restore; every
// other signal whose default action ends the process restores the terminal
// and then ends it as the default action would (SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGPIPE, the timers, the resource limits, the real-time
// signals...). A signal found ignored at Enter is left ignored.
static const int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};
static const int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
static const int endSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,  SIGVTALRM, SIGPROF,
                                 SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS};
constexpr int signalSlots = NSIG;

struct TerminalState {
    int inFd;
    int outFd;
    // A file description of our own on the output terminal, opened
    // non-blocking, so that a terminal that stops reading never holds the
    // program in write(2) (O_NONBLOCK on the shared one would reach the
    // shell too). outFd, blocking, when it cannot be opened.
    int writeFd;
    bool writeNonBlocking;
    termios saved;  // the modes found at Enter
    termios raw;
    char enterBytes[sizeof enterBeforeTitle + titleMax + sizeof enterAfterTitle];
    size_t enterLength;
    bool handlersInstalled;
    bool stopIgnored;  // SIGTSTP was ignored at Enter: no job control
    bool exitHookSet;  // TerminalLeave is registered with atexit (once per process)
    bool handled[signalSlots];  // our handler was installed for the signal
    struct sigaction previous[signalSlots];
    int columns;  // size as last read, 0 unknown
    int rows;
    bool resizeAsked;   // the resize request goes out once per run
    bool noticeShown;
    bool shownValid;    // `shown` is what the terminal shows
    Screen shown;
    char frame[frameBytesMax];
    // Bytes of `frame` the terminal has not taken yet: no new frame is
    // encoded until they are out, and `shown` already counts them.
    size_t pendingFrom;
    size_t pendingTo;
};

static TerminalState term;

// Shared with the signal handlers, which may run on any thread.
static std::atomic<int> entered{0};    // modes are set on the terminal
static std::atomic<int> suspended{0};  // modes were undone for SIGTSTP
static std::atomic<int> quitSignal{0};
static std::atomic<int> resized{0};
static std::atomic<int> repaintAsked{0};
static std::atomic<int> resumed{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free flags");

// write(2) until done; false on an error (a terminal that went away).
// Only for the blocking descriptor.
static bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

// Writes what the terminal takes now: the count written (short when it is
// not reading), or -1 when it is gone.
static ssize_t WriteSome(const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(term.writeFd, data + done, length - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return -1;
        }
    }
    return (ssize_t)done;
}

// Mode changes must reach the terminal whole and at once. When it is not
// reading, what it has not taken of earlier frames is dropped to make room
// (a mode change makes those frames moot) and the sequence is written again
// from its start, since its first part went with them; a terminal that
// still takes nothing gets nothing. True when everything went out without
// dropping: the terminal is reading. Uses only write(2) and tcflush, so the
// signal handlers may call it.
static bool WriteModes(const char* data, size_t length) {
    if (!term.writeNonBlocking) return WriteAll(term.writeFd, data, length);
    ssize_t n = WriteSome(data, length);
    if (n < 0 || (size_t)n == length) return n >= 0;
    tcflush(term.writeFd, TCOFLUSH);
    WriteSome(data, length);
    return false;
}

// Reads and drops input until the terminal's answer to attributesQuery
// (CSI ? ... c), for at most drainLimitMs.
static void DrainUntilAnswer() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int state = 0;  // bytes of "ESC [ ?" matched, 3 in the parameters
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= drainLimitMs) return;
        pollfd pfd = {term.inFd, POLLIN, 0};
        int ready = poll(&pfd, 1, (int)(drainLimitMs - elapsedMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(pfd.revents & POLLIN)) return;
        uint8_t bytes[256];
        ssize_t n = read(term.inFd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; i++) {
            uint8_t b = bytes[i];
            if (state == 3 && b == 'c') return;
            if (state == 3 && ((b >= '0' && b <= '9') || b == ';')) continue;
            if (state == 1 && b == '[') state = 2;
            else if (state == 2 && b == '?') state = 3;
            else state = b == 0x1B ? 1 : 0;
        }
    }
}

// Both of these use only write(2), read(2), poll, tcflush and tcsetattr,
// so the signal handlers may call them. Unread input is dropped both ways:
// type-ahead is not played, and replies or releases left over at exit do
// not reach the shell.
static void ApplyModes() {
    tcflush(term.inFd, TCIFLUSH);
    tcsetattr(term.inFd, TCSANOW, &term.raw);
    WriteModes(term.enterBytes, term.enterLength);
    entered.store(1);
}

// `drain`: the leave follows a key, whose release may be on its way.
static void RestoreModes(bool drain) {
    if (!entered.exchange(0)) return;
    bool reading = WriteModes(leaveSequence, sizeof leaveSequence - 1);
    if (drain && reading && WriteModes(attributesQuery, sizeof attributesQuery - 1)) DrainUntilAnswer();
    tcflush(term.inFd, TCIFLUSH);
    tcsetattr(term.inFd, TCSANOW, &term.saved);
}

static const struct sigaction* PreviousAction(int sig) {
    return sig > 0 && sig < signalSlots && term.handled[sig] ? &term.previous[sig] : nullptr;
}

static void SetDefaultAction(int sig) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

static void OnQuit(int sig) {
    int savedErrno = errno;
    if (quitSignal.exchange(sig) != 0) {
        // Asked twice: the main loop is not getting there, so leave now.
        RestoreModes(false);
        SetDefaultAction(sig);
        raise(sig);  // blocked until this handler returns, then it ends the process
    }
    errno = savedErrno;
}

static void OnCrash(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    RestoreModes(false);
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's reporter). A fault recurs when this handler returns; a
    // signal that was sent is sent again.
    const struct sigaction* previous = PreviousAction(sig);
    if (previous) sigaction(sig, previous, nullptr);
    else SetDefaultAction(sig);
    if (info == nullptr || info->si_code <= 0) raise(sig);
    errno = savedErrno;
}

// A signal that ends the process: restored, then the default action.
static void OnEnd(int sig) {
    int savedErrno = errno;
    RestoreModes(false);
    SetDefaultAction(sig);
    raise(sig);  // blocked until this handler returns
    errno = savedErrno;
}

static void OnStop(int) {
    int savedErrno = errno;
    if (entered.load()) {
        RestoreModes(false);
        suspended.store(1);
    }
    struct sigaction ours;
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    raise(SIGTSTP);  // pending: this handler blocks it
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the process stops here
    // Continued: SIGCONT's handler has set the modes again; in case it ran
    // before the stop took effect, or the stop was discarded (a process
    // group with no job-control shell above it), do it here.
    sigaction(SIGTSTP, &ours, nullptr);
    if (suspended.exchange(0)) {
        ApplyModes();
        repaintAsked.store(1);
        resumed.store(1);
    }
    errno = savedErrno;
}

static void OnContinue(int) {
    int savedErrno = errno;
    if (suspended.exchange(0)) {
        ApplyModes();
    } else if (entered.load()) {
        // Stopped by SIGSTOP: a shell may have reset the line discipline.
        tcsetattr(term.inFd, TCSANOW, &term.raw);
    }
    repaintAsked.store(1);
    resumed.store(1);
    errno = savedErrno;
}

static void OnResize(int) { resized.store(1); }

static bool IsOurs(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction == OnCrash;
    return action.sa_handler == OnQuit || action.sa_handler == OnEnd || action.sa_handler == OnStop ||
           action.sa_handler == OnContinue || action.sa_handler == OnResize;
}

// Installs `handler` for `sig`, keeping the action found. With
// `onlyDefault`, a signal that is ignored or handled by someone else is
// left as it is.
static void Install(int sig, void (*handler)(int), bool onlyDefault) {
    struct sigaction found;
    if (sig <= 0 || sig >= signalSlots || sigaction(sig, nullptr, &found) != 0) return;
    if (onlyDefault && ((found.sa_flags & SA_SIGINFO) || found.sa_handler != SIG_DFL)) return;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    if (sigaction(sig, &action, &term.previous[sig]) == 0) term.handled[sig] = true;
}

static void InstallHandlers() {
    for (int sig : quitSignals) Install(sig, OnQuit, false);
    for (int sig : crashSignals) {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = OnCrash;
        if (sigaction(sig, &action, &term.previous[sig]) == 0) term.handled[sig] = true;
    }
    for (int sig : endSignals) Install(sig, OnEnd, true);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) Install(sig, OnEnd, true);
    Install(SIGTSTP, OnStop, false);
    Install(SIGCONT, OnContinue, false);
    Install(SIGWINCH, OnResize, false);
    // Started with stops ignored (no job control above us): Ctrl+Z does
    // nothing rather than stop a process nobody could continue.
    term.stopIgnored = !(term.previous[SIGTSTP].sa_flags & SA_SIGINFO) && term.previous[SIGTSTP].sa_handler == SIG_IGN;
    term.handlersInstalled = true;
}

// Puts back the actions found at Enter, where ours is still in place (a
// library may have set its own since).
static void RemoveHandlers() {
    for (int sig = 1; sig < signalSlots; sig++) {
        if (!term.handled[sig]) continue;
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && IsOurs(current)) sigaction(sig, &term.previous[sig], nullptr);
        term.handled[sig] = false;
    }
    term.handlersInstalled = false;
}

static void ReadSize() {
    winsize size = {};
    if (ioctl(term.outFd, TIOCGWINSZ, &size) != 0 && ioctl(term.inFd, TIOCGWINSZ, &size) != 0)
        size = winsize{};
    term.columns = size.ws_col;
    term.rows = size.ws_row;
}

// Raw input: bytes one by one as they come, no echo, no line editing, no
// signal keys, no flow control (Ctrl+S and Ctrl+Q are notes), CR kept as CR.
// Output processing is left as it was: frames contain no newlines.
static termios RawModes(const termios& saved) {
    termios raw = saved;
    raw.c_iflag &= ~(tcflag_t)(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | PARMRK);
    raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;  // reads never wait; TerminalRead polls first
    raw.c_cc[VTIME] = 0;
    return raw;
}

// A second open of the output terminal, non-blocking: -1 when it cannot
// be had (then the shared descriptor is written, blocking).
static int OpenOwnWriter(int outFd) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", outFd);
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat own, shared;
    if (!isatty(fd) || fstat(fd, &own) != 0 || fstat(outFd, &shared) != 0 || own.st_rdev != shared.st_rdev) {
        close(fd);
        return -1;
    }
    return fd;
}

bool TerminalEnter(int inFd, int outFd, const char* title) {
    if (entered.load() || suspended.load()) return true;
    termios saved;
    if (!isatty(inFd) || !isatty(outFd) || tcgetattr(inFd, &saved) != 0) return false;
    term.inFd = inFd;
    term.outFd = outFd;
    int own = OpenOwnWriter(outFd);
    term.writeNonBlocking = own >= 0;
    term.writeFd = own >= 0 ? own : outFd;
    term.pendingFrom = term.pendingTo = 0;
    term.saved = saved;
    term.raw = RawModes(saved);
    char* p = Append(term.enterBytes, enterBeforeTitle);
    for (size_t i = 0; title && i < titleMax && title[i]; i++) {
        unsigned char c = (unsigned char)title[i];
        if (c >= 0x20 && c != 0x7F) *p++ = (char)c;  // a control byte would end the OSC
    }
    p = Append(p, enterAfterTitle);
    term.enterLength = (size_t)(p - term.enterBytes);
    term.resizeAsked = false;
    term.noticeShown = false;
    term.shownValid = false;
    ReadSize();
    quitSignal.store(0);
    resized.store(0);
    repaintAsked.store(0);
    resumed.store(0);
    InstallHandlers();  // before the modes change, so no signal finds them unguarded
    ApplyModes();
    if (!term.exitHookSet) {
        std::atexit(TerminalLeave);
        term.exitHookSet = true;
    }
    return true;
}

static void Leave(bool drain) {
    RestoreModes(drain);
    suspended.store(0);
    if (term.handlersInstalled) RemoveHandlers();
    term.pendingFrom = term.pendingTo = 0;
    if (term.writeNonBlocking) {
        close(term.writeFd);
        term.writeNonBlocking = false;
        term.writeFd = term.outFd;
    }
}

void TerminalLeave() { Leave(false); }

void TerminalLeaveAfterKey() { Leave(true); }

void TerminalSuspend() {
    if (!entered.load() || term.stopIgnored) return;
    RestoreModes(true);
    suspended.store(1);
    kill(0, SIGTSTP);  // the whole job stops, as for Ctrl+Z in a cooked terminal
}

bool TerminalLargeEnough() {
    return term.columns == 0 || (term.columns >= screenColumns && term.rows >= screenRows);
}

// Writes what is left of an earlier frame; true when nothing is left.
static bool FlushPending() {
    if (term.pendingFrom == term.pendingTo) return true;
    ssize_t n = WriteSome(term.frame + term.pendingFrom, term.pendingTo - term.pendingFrom);
    if (n < 0) {  // gone: nothing more will reach it
        term.shownValid = false;
        term.pendingFrom = term.pendingTo = 0;
        return true;
    }
    term.pendingFrom += (size_t)n;
    if (term.pendingFrom < term.pendingTo) return false;
    term.pendingFrom = term.pendingTo = 0;
    return true;
}

// Sends the first `length` bytes of term.frame; what the terminal does not
// take now stays pending. False when the terminal is gone.
static bool SendFrame(size_t length) {
    if (!term.writeNonBlocking) return WriteAll(term.writeFd, term.frame, length);
    ssize_t n = WriteSome(term.frame, length);
    if (n < 0) return false;
    if ((size_t)n < length) {
        term.pendingFrom = (size_t)n;
        term.pendingTo = length;
    }
    return true;
}

void TerminalPresent(const Screen& s) {
    if (!entered.load()) return;
    // A full repaint follows either of these, so the rest of an earlier
    // frame is not worth sending.
    if (resized.exchange(0)) {
        ReadSize();
        term.shownValid = false;
        term.noticeShown = false;
        term.pendingFrom = term.pendingTo = 0;
    }
    if (repaintAsked.exchange(0)) {
        term.shownValid = false;
        term.noticeShown = false;
        term.pendingFrom = term.pendingTo = 0;
    }
    // A terminal that is not reading gets no new frame until it has taken
    // the last one; the next one then sends every change since.
    if (!FlushPending()) return;
    size_t length = 0;
    if (!TerminalLargeEnough()) {
        if (!term.resizeAsked) {
            length = (size_t)(Append(term.frame, resizeRequest) - term.frame);
            term.resizeAsked = true;
        }
        if (!term.noticeShown) {
            length += EncodeSizeNotice(term.columns, term.rows, term.frame + length);
            term.noticeShown = true;
        }
        term.shownValid = false;
        if (length > 0) SendFrame(length);
        return;
    }
    term.noticeShown = false;
    length = EncodeFrame(s, term.shownValid ? &term.shown : nullptr, term.frame);
    if (length == 0) return;
    term.shownValid = SendFrame(length);
    if (term.shownValid) term.shown = s;
}

void TerminalRequestRepaint() { repaintAsked.store(1); }

int TerminalRead(uint8_t* buffer, int capacity, int timeoutMs, int wakeFd) {
    if (!entered.load() || capacity <= 0) return 0;
    pollfd fds[2] = {{term.inFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const pollfd& pfd = fds[0];
    int ready = poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    if (pfd.revents & POLLIN) {
        ssize_t n = read(term.inFd, buffer, (size_t)capacity);
        if (n > 0) return (int)n;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        return -1;  // readable but empty: end of input
    }
    return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
}

bool TerminalQuitRequested() { return quitSignal.load() != 0; }

bool TerminalTakeResumed() { return resumed.exchange(0) != 0; }

int TerminalColumns() { return term.columns; }

int TerminalRows() { return term.rows; }
