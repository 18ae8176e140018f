#include "console/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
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

[[maybe_unused]] static const int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};
static const int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
static const int handledSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGSEGV, SIGABRT, SIGBUS,
                                     SIGFPE,  SIGILL,  SIGTSTP, SIGCONT, SIGWINCH};
constexpr int handledSignalCount = sizeof handledSignals / sizeof handledSignals[0];

struct TerminalState {
    int inFd;
    int outFd;
    termios saved;  // the modes found at Enter
    termios raw;
    char enterBytes[sizeof enterBeforeTitle + titleMax + sizeof enterAfterTitle];
    size_t enterLength;
    bool handlersInstalled;
    bool exitHookSet;  // TerminalLeave is registered with atexit (once per process)
    struct sigaction previous[handledSignalCount];
    int columns;  // size as last read, 0 unknown
    int rows;
    bool resizeAsked;   // the resize request goes out once per run
    bool noticeShown;
    bool shownValid;    // `shown` is what the terminal shows
    Screen shown;
    char frame[frameBytesMax];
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

// Both of these use only write(2), tcflush and tcsetattr, so the signal
// handlers may call them. Unread input is dropped both ways: type-ahead is
// not played, and replies or releases left over at exit do not reach the
// shell.
static void ApplyModes() {
    tcflush(term.inFd, TCIFLUSH);
    tcsetattr(term.inFd, TCSANOW, &term.raw);
    WriteAll(term.outFd, term.enterBytes, term.enterLength);
    entered.store(1);
}

static void RestoreModes() {
    if (!entered.exchange(0)) return;
    WriteAll(term.outFd, leaveSequence, sizeof leaveSequence - 1);
    tcflush(term.inFd, TCIFLUSH);
    tcsetattr(term.inFd, TCSANOW, &term.saved);
}

static const struct sigaction* PreviousAction(int sig) {
    for (int i = 0; i < handledSignalCount; i++)
        if (handledSignals[i] == sig) return &term.previous[i];
    return nullptr;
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
        RestoreModes();
        SetDefaultAction(sig);
        raise(sig);  // blocked until this handler returns, then it ends the process
    }
    errno = savedErrno;
}

static void OnCrash(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    RestoreModes();
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's reporter). A fault recurs when this handler returns; a
    // signal that was sent is sent again.
    const struct sigaction* previous = PreviousAction(sig);
    if (previous) sigaction(sig, previous, nullptr);
    else SetDefaultAction(sig);
    if (info == nullptr || info->si_code <= 0) raise(sig);
    errno = savedErrno;
}

static void OnStop(int) {
    int savedErrno = errno;
    if (entered.load()) {
        RestoreModes();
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
    // before the stop took effect, do it here.
    sigaction(SIGTSTP, &ours, nullptr);
    if (suspended.exchange(0)) ApplyModes();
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

static void InstallHandlers() {
    for (int i = 0; i < handledSignalCount; i++) {
        int sig = handledSignals[i];
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = OnQuit;
        for (int crash : crashSignals)
            if (sig == crash) {
                action.sa_flags = SA_SIGINFO;
                action.sa_sigaction = OnCrash;
            }
        if (sig == SIGTSTP) action.sa_handler = OnStop;
        if (sig == SIGCONT) action.sa_handler = OnContinue;
        if (sig == SIGWINCH) action.sa_handler = OnResize;
        sigaction(sig, &action, &term.previous[i]);
    }
    static_assert(sizeof quitSignals / sizeof quitSignals[0] + sizeof crashSignals / sizeof crashSignals[0] + 3 ==
                  handledSignalCount);
    term.handlersInstalled = true;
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

bool TerminalEnter(int inFd, int outFd, const char* title) {
    if (entered.load() || suspended.load()) return true;
    termios saved;
    if (!isatty(inFd) || !isatty(outFd) || tcgetattr(inFd, &saved) != 0) return false;
    term.inFd = inFd;
    term.outFd = outFd;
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

void TerminalLeave() {
    RestoreModes();
    suspended.store(0);
    if (term.handlersInstalled) {
        for (int i = 0; i < handledSignalCount; i++) sigaction(handledSignals[i], &term.previous[i], nullptr);
        term.handlersInstalled = false;
    }
}

bool TerminalLargeEnough() {
    return term.columns == 0 || (term.columns >= screenColumns && term.rows >= screenRows);
}

void TerminalPresent(const Screen& s) {
    if (!entered.load()) return;
    if (resized.exchange(0)) {
        ReadSize();
        term.shownValid = false;
        term.noticeShown = false;
    }
    if (repaintAsked.exchange(0)) {
        term.shownValid = false;
        term.noticeShown = false;
    }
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
        if (length > 0) WriteAll(term.outFd, term.frame, length);
        return;
    }
    term.noticeShown = false;
    length = EncodeFrame(s, term.shownValid ? &term.shown : nullptr, term.frame);
    if (length == 0) return;
    term.shownValid = WriteAll(term.outFd, term.frame, length);
    if (term.shownValid) term.shown = s;
}

void TerminalRequestRepaint() { repaintAsked.store(1); }

int TerminalRead(uint8_t* buffer, int capacity, int timeoutMs) {
    if (!entered.load() || capacity <= 0) return 0;
    pollfd pfd = {term.inFd, POLLIN, 0};
    int ready = poll(&pfd, 1, timeoutMs);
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
