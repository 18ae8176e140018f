/*
 * Checks the terminal presenter in two stages. First, frames from EncodeFrame are compared with
 * exact byte strings or played into TerminalModel, a small emulator whose cells must then match
 * the Screen that was encoded. Second, the live functions run on a Pty, whose slave end is handed
 * to TerminalEnter while the test reads the master end and compares the terminal modes with those
 * saved beforehand. Cases that end or stop the process run in a forked child, so the parent
 * survives to inspect what the terminal was left with. Enter must come before Present, and the
 * entering bytes must be drained before a test compares later output exactly.
 */
#include "console/terminal.h"

#include <gtest/gtest.h>

#include "tests/support/sanitized.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "base/text.h"
#include "console/screen.h"

namespace {

// ANSI colour index (0..7, bright +8) of each console colour, written out
// rather than derived: console blue (1) is ANSI blue (4), and so on.
const int ansiOfConsole[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// A terminal of 80 x 50 cells that understands what the presenter may send:
// CUP, SGR colours and reset, ED 2, UTF-8 text with pending wrap at the
// right edge. Anything else fails the test.
struct TerminalModel {
    // What the terminal would show, with colours held as ANSI indexes. No console colour maps to
    // -1, so a cell left in the default colours can never pass ExpectShows.
    char32_t glyph[screenRows][screenColumns];
    int fg[screenRows][screenColumns];  // -1: the terminal's default
    int bg[screenRows][screenColumns];
    int row = 0, column = 0;
    // Set after a glyph lands in the last column: the cursor stays there, and the wrap happens
    // when the next glyph arrives. A cursor move cancels it.
    bool wrapPending = false;
    int currentFg = -1, currentBg = -1;

    // Colour 99 lies outside the 0..15 that ExpectShows looks for, so a cell that the first frame
    // forgets to paint shows up as a mismatch.
    TerminalModel() { Fill(U'?', 99, 99); }

    void Fill(char32_t c, int f, int b) {
        for (int r = 0; r < screenRows; r++)
            for (int col = 0; col < screenColumns; col++) {
                glyph[r][col] = c;
                fg[r][col] = f;
                bg[r][col] = b;
            }
    }

    // Applies the parameters in order on top of the current colours, so a sequence naming one half
    // leaves the other alone: after 32;40, a lone 31 gives red on the same black. No parameters at
    // all means reset, as 0 does.
    void Sgr(const std::vector<int>& params) {
        if (params.empty()) {
            currentFg = currentBg = -1;
            return;
        }
        for (int p : params) {
            if (p == 0) currentFg = currentBg = -1;
            else if (p >= 30 && p <= 37) currentFg = p - 30;
            else if (p >= 90 && p <= 97) currentFg = p - 90 + 8;
            else if (p >= 40 && p <= 47) currentBg = p - 40;
            else if (p >= 100 && p <= 107) currentBg = p - 100 + 8;
            else ADD_FAILURE() << "SGR " << p;
        }
    }

    // Writes one cell in the current colours and advances. With the cursor at row 3, column 79,
    // the first glyph stays on row 3 and the second goes to row 4, column 0.
    void Put(char32_t c) {
        if (wrapPending) {
            wrapPending = false;
            column = 0;
            if (++row >= screenRows) {
                ADD_FAILURE() << "text scrolled the screen";
                // Keeps the row inside the arrays after the failure has been recorded.
                row = screenRows - 1;
            }
        }
        glyph[row][column] = c;
        fg[row][column] = currentFg;
        bg[row][column] = currentBg;
        if (column == screenColumns - 1) wrapPending = true;
        else column++;
    }

    // Plays bytes into the model. Cursor, colours and cells persist between calls, which lets a
    // frame holding only changes be applied on top of the previous one. A failed ASSERT returns
    // from here and leaves the rest of the bytes unplayed.
    void Apply(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            unsigned char b = (unsigned char)bytes[i];
            if (b == 0x1b) {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[') << "only CSI expected at " << i;
                size_t j = i + 2;
                std::vector<int> params;
                // -1 means no digit seen yet, which tells an absent parameter from a written 0.
                int value = -1;
                while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                    if (bytes[j] == ';') {
                        params.push_back(value < 0 ? 0 : value);
                        value = -1;
                    } else {
                        value = (value < 0 ? 0 : value) * 10 + (bytes[j] - '0');
                    }
                    j++;
                }
                // Stores the number after the last semicolon. "37;40" pushes 37 inside the loop
                // and 40 here; "37;" pushes 37 and then 0; a sequence without digits or semicolons
                // leaves the list empty.
                if (value >= 0 || !params.empty()) params.push_back(value < 0 ? 0 : value);
                ASSERT_LT(j, bytes.size());
                char final = bytes[j];
                if (final == 'H') {
                    // CUP counts from 1, row first, and a missing or zero parameter means 1.
                    // "49;73" therefore lands on row 48, column 72 of the arrays.
                    int r = params.size() > 0 && params[0] > 0 ? params[0] : 1;
                    int c = params.size() > 1 && params[1] > 0 ? params[1] : 1;
                    ASSERT_LE(r, screenRows);
                    ASSERT_LE(c, screenColumns);
                    row = r - 1;
                    column = c - 1;
                    wrapPending = false;
                } else if (final == 'm') {
                    Sgr(params);
                } else if (final == 'J') {
                    ASSERT_EQ(params, std::vector<int>{2});
                    // The erased cells take the current colours. After a reset these are -1, so a
                    // repaint that clears and then skips blank cells still fails ExpectShows.
                    Fill(U' ', currentFg, currentBg);
                } else {
                    ADD_FAILURE() << "unexpected CSI final " << final;
                }
                i = j + 1;
                continue;
            }
            ASSERT_GE(b, 0x20) << "control byte in text at " << i;
            char32_t c;
            // The lead byte gives the length of the UTF-8 sequence.
            int length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            // The shifted mask drops the length bits of the lead byte. For E2 80 A2 the length is
            // 3 and the mask 0x0F, leaving 2; the two following bytes add six bits apiece, giving
            // U+2022.
            c = length == 1 ? b : b & (0x7F >> length);
            ASSERT_LE(i + length, bytes.size());
            for (int k = 1; k < length; k++) c = (c << 6) | ((unsigned char)bytes[i + k] & 0x3F);
            Put(c);
            i += length;
        }
    }

    // Every cell shows what `s` holds: the glyph, and the colours.
    void ExpectShows(const Screen& s) {
        int mismatches = 0;
        for (int r = 0; r < screenRows; r++)
            for (int col = 0; col < screenColumns; col++) {
                const CharInfo& cell = s.cells[r][col];
                // The low four bits of the attribute are the foreground, the high four the
                // background. 0x1E has foreground 14, shown as ANSI 11, and background 1, shown as
                // ANSI 4.
                bool same = glyph[r][col] == cp437Glyphs[cell.ch] && fg[r][col] == ansiOfConsole[cell.attr & 15] &&
                            bg[r][col] == ansiOfConsole[cell.attr >> 4];
                // The count goes up for each wrong cell, but the details of just the first five
                // are printed, so a badly broken frame does not flood the log.
                if (!same && mismatches++ < 5)
                    ADD_FAILURE() << "cell " << col << "," << r << ": code " << (int)cell.ch << " attr "
                                  << (int)cell.attr << " shown as U+" << std::hex << (unsigned)glyph[r][col]
                                  << std::dec << " fg " << fg[r][col] << " bg " << bg[r][col];
            }
        EXPECT_EQ(mismatches, 0);
    }
};

// Encodes the step from `last` to `next`, or a full repaint when `last` is null. The static buffer
// is reused by the next call, so the bytes are copied into the returned string.
std::string Encode(const Screen& next, const Screen* last) {
    static char buffer[frameBytesMax];
    size_t n = EncodeFrame(next, last, buffer);
    EXPECT_LE(n, frameBytesMax);
    return std::string(buffer, n);
}

void FillScreen(Screen& s, uint8_t ch, uint8_t attr) {
    for (auto& row : s.cells)
        for (CharInfo& c : row) c = CharInfo{ch, attr};
}

// The search resumes one byte after the start of a match, so overlapping matches would count too.
int CountOf(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
    return n;
}

TEST(EncodeFrame, RandomScreensAndChangesRoundTrip) {
    // The fixed seed gives the same sequence of screens in each run, so a failing frame number can
    // be reproduced.
    std::mt19937 random(77);
    // Mostly a few attributes, as pages use, so runs of equal colours (and
    // gaps written over) occur; sometimes any attribute.
    auto attr = [&random]() {
        static const uint8_t palette[] = {0x07, 0x1E, 0x70};
        return random() % 4 ? palette[random() % 3] : (uint8_t)random();
    };
    Screen shown;
    for (auto& row : shown.cells)
        for (CharInfo& c : row) c = CharInfo{(uint8_t)random(), attr()};
    TerminalModel model;
    // The model starts from a full repaint, because the frames that follow describe differences
    // from a screen it must already show.
    model.Apply(Encode(shown, nullptr));
    model.ExpectShows(shown);
    for (int frame = 0; frame < 300; frame++) {
        SCOPED_TRACE(frame);
        Screen next = shown;
        int changes = random() % 40;
        for (int k = 0; k < changes; k++) {
            int r = random() % screenRows, col = random() % screenColumns;
            // A run may have length 0, and the loop below cuts it at the right edge, so a run does
            // not continue onto the next row.
            int run = random() % 4 == 0 ? random() % 30 : 1;  // runs, as displays write rows
            for (int i = 0; i < run && col + i < screenColumns; i++) {
                CharInfo& c = next.cells[r][col + i];
                // Changing the glyph alone, the colours alone or both exercises the different
                // reasons a cell may have to be sent. The drawn value can equal the old one, in
                // which case the cell has not changed.
                switch (random() % 3) {
                case 0: c.ch = (uint8_t)random(); break;
                case 1: c.attr = attr(); break;
                default: c = CharInfo{(uint8_t)random(), attr()}; break;
                }
            }
        }
        // Frames 49, 99 and so on up to 299 are full repaints, six in all. The model is spoiled
        // first, so nothing left from the previous frame can help them pass.
        bool full = frame % 50 == 49;
        if (full) model.Fill(U'#', 3, 5);  // what a resized terminal may show
        model.Apply(Encode(next, full ? nullptr : &shown));
        model.ExpectShows(next);
        // Later frames build on this one, so going on after a mismatch would report the same
        // damage again and again.
        if (HasFailure()) return;
        shown = next;
    }
}

TEST(EncodeFrame, ColoursAndGlyphsOfOneCell) {
    struct Case {
        uint8_t ch;
        uint8_t attr;
        const char* bytes;  // after the cursor move to the top left
    };
    // The foreground is written as 30 + n, or 90 + n for the bright half, and the background as 40
    // + n or 100 + n. For 0x1E, foreground 14 becomes ANSI 11, hence 93, and background 1 becomes
    // ANSI 4, hence 44.
    static const Case cases[] = {
        {'A', 0x07, "\x1b[37;40mA"},   // light grey on black
        {'A', 0x08, "\x1b[90;40mA"},   // dark grey: bright black
        {'A', 0x01, "\x1b[34;40mA"},   // blue
        {'A', 0x04, "\x1b[31;40mA"},   // red
        {'A', 0x05, "\x1b[35;40mA"},   // magenta
        {'A', 0x06, "\x1b[33;40mA"},   // brown: ANSI yellow
        {'A', 0x0C, "\x1b[91;40mA"},   // light red
        {'A', 0x0E, "\x1b[93;40mA"},   // yellow
        {'A', 0x1E, "\x1b[93;44mA"},   // yellow on blue: a selected page row
        {'A', 0x3A, "\x1b[92;46mA"},   // light green on cyan
        {'A', 0x4F, "\x1b[97;41mA"},   // white on red
        {'A', 0x6E, "\x1b[93;43mA"},   // yellow on brown
        {'A', 0x70, "\x1b[30;47mA"},   // envelope stages: black on light grey,
        {'A', 0x80, "\x1b[30;100mA"},  // dark grey,
        {'A', 0xA0, "\x1b[30;102mA"},  // light green,
        {'A', 0xC0, "\x1b[30;101mA"},  // light red
        {'A', 0xF0, "\x1b[30;107mA"},
        {0x00, 0x17, "\x1b[37;44m "},  // code 0 is a blank
        {0x07, 0x07, "\x1b[37;40m\xe2\x80\xa2"},  // bullet
        {0x10, 0x0E, "\x1b[93;40m\xe2\x96\xba"},  // right-pointing triangle
        {0x11, 0x0E, "\x1b[93;40m\xe2\x97\x84"},  // left-pointing triangle
        {0xDC, 0x02, "\x1b[32;40m\xe2\x96\x84"},  // lower half block
        {0xDD, 0x47, "\x1b[37;41m\xe2\x96\x8c"},  // left half block
        {0xDE, 0x27, "\x1b[37;42m\xe2\x96\x90"},  // right half block
        {0xDF, 0x02, "\x1b[32;40m\xe2\x96\x80"},  // upper half block
    };
    Screen last;
    // No case uses attribute 0x99, so the top left cell differs from `last` in every case, even
    // where the glyph is a blank.
    FillScreen(last, ' ', 0x99);
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.attr);
        Screen next = last;
        next.cells[0][0] = CharInfo{c.ch, c.attr};
        EXPECT_EQ(Encode(next, &last), std::string("\x1b[1;1H") + c.bytes);
    }
}

TEST(EncodeFrame, SendsLittleForSmallChanges) {
    Screen last;
    FillScreen(last, ' ', 0x07);
    struct Change {
        int row, column;
        CharInfo cell;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        const char* bytes;
    };
    // The strings fix the encoder's economies. Columns 1 to 3 between 'a' and 'b' cost three
    // blanks, less than the six bytes of a cursor move, while 39 blanks would cost more than the
    // seven bytes of "\x1b[4;41H". From 0x02 to 0x04 only the foreground differs, so 31 is sent
    // alone; from 0x04 to 0x14 only the background does, so 44 is.
    const Case cases[] = {
        {"nothing changed", {}, ""},
        {"one cell", {{48, 72, {'9', 0x07}}}, "\x1b[49;73H\x1b[37;40m9"},
        {"a run needs one cursor move", {{10, 5, {'O', 0x07}}, {10, 6, {'u', 0x07}}, {10, 7, {'t', 0x07}}},
         "\x1b[11;6H\x1b[37;40mOut"},
        {"a short gap is written over, not jumped", {{3, 0, {'a', 0x07}}, {3, 4, {'b', 0x07}}},
         "\x1b[4;1H\x1b[37;40ma   b"},
        {"a long gap is jumped", {{3, 0, {'a', 0x07}}, {3, 40, {'b', 0x07}}},
         "\x1b[4;1H\x1b[37;40ma\x1b[4;41Hb"},
        {"only the half of the colours that changed", {{0, 0, {'x', 0x02}}, {0, 1, {'y', 0x04}}, {0, 2, {'z', 0x14}}},
         "\x1b[1;1H\x1b[32;40mx\x1b[31my\x1b[44mz"},
        {"after the last column the cursor is moved", {{0, 79, {'e', 0x07}}, {1, 0, {'n', 0x07}}},
         "\x1b[1;80H\x1b[37;40me\x1b[2;1Hn"},
        {"an attribute change alone", {{5, 5, {' ', 0x70}}}, "\x1b[6;6H\x1b[30;47m "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen next = last;
        for (const Change& ch : c.changes) next.cells[ch.row][ch.column] = ch.cell;
        EXPECT_EQ(Encode(next, &last), c.bytes);
    }
}

// A blank screen is the tempting one to shorten, since the clear already leaves blanks. The count
// of spaces shows that all cells are written nonetheless.
TEST(EncodeFrame, FullRepaintClearsThenPaintsEveryCell) {
    Screen s;
    FillScreen(s, ' ', 0x07);
    std::string bytes = Encode(s, nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(CountOf(bytes, " "), screenCells);
    EXPECT_EQ(CountOf(bytes, "m"), 2);  // the reset and one colour setting
}

TEST(EncodeFrame, SizeNoticeFitsTheWidth) {
    char buffer[256];
    // The function returns the number of bytes it wrote, which becomes the length of the string.
    // The string holds its own copy, so the buffer can be used again below.
    std::string wide(buffer, EncodeSizeNotice(100, 30, buffer));
    EXPECT_NE(wide.find("100 x 30"), std::string::npos);
    EXPECT_NE(wide.find("80 x 50"), std::string::npos);
    std::string narrow(buffer, EncodeSizeNotice(20, 10, buffer));
    std::string prefix = "\x1b[0m\x1b[2J\x1b[1;1H";
    ASSERT_EQ(narrow.rfind(prefix, 0), 0u);
    // After the clear and the cursor move, exactly 20 bytes of text remain for a terminal 20
    // columns wide, so the notice fills the row without wrapping.
    EXPECT_EQ(narrow.size(), prefix.size() + 20);
}

// ---- The live terminal, on a pseudo-terminal -----------------------------

struct Pty {
    int master = -1;
    int slave = -1;

    explicit Pty(int columns = 80, int rows = 50) {
        winsize size = {};
        size.ws_col = (unsigned short)columns;
        size.ws_row = (unsigned short)rows;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    }
    ~Pty() {
        // A test that hangs up closes the master itself and sets it to -1, which keeps the
        // descriptor from being closed twice.
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    // The pty is not the controlling terminal of the test process, so the kernel sends it no
    // SIGWINCH for this. Tests raise the signal themselves afterwards.
    void Resize(int columns, int rows) {
        winsize size = {};
        size.ws_col = (unsigned short)columns;
        size.ws_row = (unsigned short)rows;
        ioctl(master, TIOCSWINSZ, &size);
    }

    // Everything written to the terminal so far: a marker is written after
    // it, and the master is read up to the marker (the pty keeps order).
    std::string Output() {
        static const char marker[] = "<<end-of-output>>";
        // The size leaves out the terminating zero. The marker has no newline or control byte, so
        // it passes unchanged whether the slave is in raw or ordinary mode.
        if (write(slave, marker, sizeof marker - 1) < 0) ADD_FAILURE() << "write marker";
        return ReadUntil(marker);
    }

    // Reads the master until `text` arrived; returns what came before it.
    std::string ReadUntil(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // The text may have arrived with an earlier read, so what is already held is searched
            // before waiting for more.
            size_t at = pending.find(text);
            if (at != std::string::npos) {
                std::string before = pending.substr(0, at);
                // Removes the returned part and the text itself but keeps what follows, so
                // successive calls return successive stretches of output.
                pending.erase(0, at + text.size());
                return before;
            }
            pollfd pfd = {master, POLLIN, 0};
            // The short wait lets the loop look at the deadline again, so a silent terminal fails
            // the test after about five seconds instead of hanging it.
            if (poll(&pfd, 1, 50) > 0) {
                char buffer[4096];
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) pending.append(buffer, (size_t)n);
                else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
            }
        }
        ADD_FAILURE() << "no " << text << " from the terminal";
        return pending;
    }

    // Bytes read from the master that no call has consumed yet.
    std::string pending;
};

termios Modes(int fd) {
    termios t = {};
    tcgetattr(fd, &t);
    return t;
}

// Compares the four flag words and the control characters one by one; comparing whole structures
// would also compare any padding. Speeds are left out.
bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The private modes are set by a final h and reset by a final l, so an on and off pair differs in
// its last byte. The kitty keyboard sequences instead push onto and pop from a stack, which is why
// the tests count them: one pop must answer one push.
const char altScreenOn[] = "\x1b[?1049h";
const char altScreenOff[] = "\x1b[?1049l";
const char kittyPush[] = "\x1b[>11u";
const char kittyPop[] = "\x1b[<u";
const char kittyQuery[] = "\x1b[?u";
const char focusOn[] = "\x1b[?1004h";
const char focusOff[] = "\x1b[?1004l";
const char cursorShow[] = "\x1b[?25h";
const char cursorHide[] = "\x1b[?25l";

// The positions of `steps` in `bytes`, which must come in that order.
void ExpectInOrder(const std::string& bytes, std::initializer_list<const char*> steps) {
    size_t at = 0;
    for (const char* step : steps) {
        size_t found = bytes.find(step, at);
        ASSERT_NE(found, std::string::npos) << testing::PrintToString(std::string(step)) << " missing or out of order";
        // The next search starts behind this match, so one occurrence cannot serve two steps.
        // Other bytes may stand between them.
        at = found + std::strlen(step);
    }
}

TEST(Terminal, EnterAndLeaveRestoreEverything) {
    Pty pty;
    termios before = Modes(pty.slave);
    // A BEL ends the title sequence, so if the one inside the name were passed on, the rest of the
    // name would be printed as text.
    ASSERT_TRUE(TerminalEnter(pty.slave, pty.slave, "ORVA\x07 synth"));
    termios during = Modes(pty.slave);
    // With these off, input arrives byte by byte, is not echoed, and Ctrl+C raises no signal.
    // Without IXON and ICRNL, Ctrl+S does not halt output and a carriage return is not turned into
    // a newline.
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & (IXON | ICRNL));
    Screen s;
    FillScreen(s, ' ', 0x07);
    TerminalPresent(s);
    TerminalLeave();
    std::string bytes = pty.Output();
    EXPECT_TRUE(SameModes(Modes(pty.slave), before));
    // The title loses its control byte; the kitty flags go onto the
    // alternate screen's stack and come off before it is left.
    ExpectInOrder(bytes, {"\x1b]2;ORVA synth\x07", altScreenOn, cursorHide, kittyPush, focusOn, kittyQuery,
                          "\x1b[2J", kittyPop, focusOff, cursorShow, altScreenOff});
    EXPECT_EQ(CountOf(bytes, kittyPush), 1);
    EXPECT_EQ(CountOf(bytes, kittyPop), 1);
    TerminalLeave();
    EXPECT_EQ(pty.Output(), "");  // a second Leave changes nothing
    EXPECT_TRUE(SameModes(Modes(pty.slave), before));
}

TEST(Terminal, RefusesWhatIsNotATerminal) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_FALSE(TerminalEnter(pipeFds[0], pipeFds[1], "ORVA"));
    // Leaving after a refused Enter must be harmless and silent too, so it is called before the
    // pipe is examined.
    TerminalLeave();
    char c;
    // The write end is still open, so a blocking read of the empty pipe would wait for ever.
    // Non-blocking, it returns -1 at once.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    EXPECT_LT(read(pipeFds[0], &c, 1), 1);  // nothing was written
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(Terminal, ReadsKeyBytesUntilHangUp) {
    Pty pty;
    ASSERT_TRUE(TerminalEnter(pty.slave, pty.slave, "ORVA"));
    pty.Output();
    uint8_t buffer[64];
    // With a zero timeout and nothing typed the result is 0, which must stay distinct from the -1
    // of a hang-up below.
    EXPECT_EQ(TerminalRead(buffer, sizeof buffer, 0), 0);
    ASSERT_EQ(write(pty.master, "z\x03\x1b[A", 5), 5);
    int n = TerminalRead(buffer, sizeof buffer, 1000);
    // A failed read gives -1, which would become an enormous length if converted directly, so it
    // is taken as 0 and the comparison fails cleanly.
    EXPECT_EQ(std::string((char*)buffer, (size_t)(n > 0 ? n : 0)), "z\x03\x1b[A");  // raw: Ctrl+C is a byte
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(TerminalRead(buffer, sizeof buffer, 1000), -1);
    TerminalLeave();
}

TEST(Terminal, SmallTerminalAsksOnceThenRepaintsWhenLarge) {
    Pty pty(60, 20);
    ASSERT_TRUE(TerminalEnter(pty.slave, pty.slave, "ORVA"));
    pty.Output();
    Screen s;
    FillScreen(s, ' ', 0x07);
    // Content in the middle and on the last row, in other colours, makes the later repaint prove
    // more than a blank screen would.
    for (int i = 0; i < 10; i++) s.cells[10][5 + i] = CharInfo{(uint8_t)("Output: 25"[i]), 0x1E};
    s.cells[49][57] = CharInfo{0x07, 0xC0};
    // Asks the terminal to resize its text area, with rows before columns: 50 by 80.
    const char request[] = "\x1b[8;50;80t";

    TerminalPresent(s);
    std::string first = pty.Output();
    EXPECT_EQ(CountOf(first, request), 1);
    EXPECT_NE(first.find("60 x 20"), std::string::npos);
    TerminalPresent(s);
    EXPECT_EQ(pty.Output(), "");  // the notice stands; nothing more to send

    pty.Resize(70, 30);
    // A raised signal is handled before raise returns, so the Present that follows already knows
    // of the new size.
    raise(SIGWINCH);
    TerminalPresent(s);
    std::string second = pty.Output();
    EXPECT_EQ(CountOf(second, request), 0);  // asked once only
    EXPECT_NE(second.find("70 x 30"), std::string::npos);

    pty.Resize(100, 60);
    raise(SIGWINCH);
    TerminalPresent(s);
    std::string repaint = pty.Output();
    EXPECT_TRUE(TerminalLargeEnough());
    // A fresh model matches no cell, so it passes only if the output repaints the whole screen and
    // does not rely on anything sent before the resize.
    TerminalModel model;
    model.Apply(repaint);
    model.ExpectShows(s);

    Screen changed = s;
    changed.cells[49][79] = CharInfo{'%', 0x07};
    TerminalPresent(changed);
    // Back to differences: one changed cell at row 49, column 79 costs one move to 50;80, its
    // colours and its glyph.
    EXPECT_EQ(pty.Output(), "\x1b[50;80H\x1b[37;40m%");
    // The screen is unchanged since the last Present, so without this request nothing would need
    // sending.
    TerminalRequestRepaint();
    TerminalPresent(changed);
    EXPECT_EQ(pty.Output().rfind("\x1b[0m\x1b[2J", 0), 0u);
    TerminalLeave();
}

TEST(Terminal, QuitSignalsSetTheFlag) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Pty pty;
        termios before = Modes(pty.slave);
        ASSERT_TRUE(TerminalEnter(pty.slave, pty.slave, "ORVA"));
        // From the second signal on, this also checks that a new Enter clears the flag that the
        // previous round set.
        EXPECT_FALSE(TerminalQuitRequested());
        raise(sig);
        EXPECT_TRUE(TerminalQuitRequested());
        EXPECT_FALSE(Modes(pty.slave).c_lflag & ICANON);  // the main loop leaves, not the handler
        TerminalLeave();
        EXPECT_TRUE(SameModes(Modes(pty.slave), before));
    }
}

#ifdef ORVA_SANITIZED
constexpr bool sanitizerReports = true;
#else
constexpr bool sanitizerReports = false;
#endif

// Runs `body` in a child process on the pty and waits for it to end;
// returns the wait status, with what it wrote in `output`.
int RunChild(Pty& pty, void (*body)(int fd), std::string& output) {
    pid_t child = fork();
    if (child == 0) {
        // Several bodies die by signals that would normally dump core; the zero limit keeps files
        // from being left behind.
        rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setpgid(0, 0);  // its own group, so a stop signal is not discarded
        body(pty.slave);
        // Ends the child without running the exit handlers and buffered output it inherited from
        // the test program.
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // The child is checked before the pty is drained. Once it is found ended, all it wrote is
        // already in the pty, so the drain that follows collects the last bytes.
        pid_t done = waitpid(child, &status, WNOHANG);
        output += pty.Output();  // keeps the pty drained
        if (done == child) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Past the deadline the child is killed and reaped, so it does not linger into later cases.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "child did not finish";
    return status;
}

TEST(Terminal, RestoredWhenTheProcessDies) {
    struct Case {
        const char* name;
        void (*body)(int fd);
        int killedBy;  // 0: exits with status 0
    };
    static const Case cases[] = {
        {"abort", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             abort();
         },
         SIGABRT},
        {"segmentation fault signal", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             raise(SIGSEGV);
         },
         SIGSEGV},
        {"floating-point trap signal", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             raise(SIGFPE);
         },
         SIGFPE},
        {"hang-up, then the main loop leaves", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             raise(SIGHUP);
             if (TerminalQuitRequested()) TerminalLeave();
             // The flag must survive Leave for this to give 0; status 3 tells a missed hang-up
             // from other endings.
             _exit(TerminalQuitRequested() ? 0 : 3);
         },
         0},
        {"SIGTERM twice: the main loop did not react", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             raise(SIGTERM);
             raise(SIGTERM);
             // Reached only if the second SIGTERM did not end the process. Status 4 then fails the
             // check for death by signal.
             _exit(4);
         },
         SIGTERM},
        {"exit without Leave", [](int fd) {
             TerminalEnter(fd, fd, "ORVA");
             // Unlike _exit, exit runs the registered exit handlers, which gives the terminal code
             // a chance to restore.
             exit(0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        termios before = Modes(pty.slave);
        std::string bytes;
        int status = RunChild(pty, c.body, bytes);
        if (c.killedBy && sanitizerReports && (c.killedBy == SIGSEGV || c.killedBy == SIGFPE)) {
            // The sanitizer's own handler had the signal before us; it gets
            // it after the restore, reports and exits.
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
        } else if (c.killedBy) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.killedBy);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_TRUE(SameModes(Modes(pty.slave), before));
        ExpectInOrder(bytes, {altScreenOn, kittyPush, kittyPop, cursorShow, altScreenOff});
        // The restore can be reached from more than one way out of the process. A second pop would
        // remove keyboard flags that belong to whoever used the terminal before.
        EXPECT_EQ(CountOf(bytes, kittyPop), 1);
    }
}

// The signal a child of RestoredOnEverySignalThatEnds raises (set before
// the fork), and whether it ignores the signal before Enter.
int endingSignal = 0;
bool endingSignalIgnored = false;

// Signals whose default action ends the process, sent from outside (the
// child raises them): the terminal is restored, and the process still ends
// by the signal, as its parent expects. One that was ignored stays ignored.
TEST(Terminal, RestoredOnEverySignalThatEnds) {
    struct Case {
        const char* name;
        int signal;
        bool ignored;
    };
    const Case cases[] = {
        {"SIGQUIT", SIGQUIT, false},  {"SIGUSR1", SIGUSR1, false}, {"SIGUSR2", SIGUSR2, false},
        {"SIGALRM", SIGALRM, false},  {"SIGPIPE", SIGPIPE, false}, {"SIGXCPU", SIGXCPU, false},
        {"a real-time signal", SIGRTMIN + 2, false}, {"SIGUSR1 ignored before", SIGUSR1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endingSignal = c.signal;
        endingSignalIgnored = c.ignored;
        Pty pty;
        termios before = Modes(pty.slave);
        std::string bytes;
        int status = RunChild(
            pty,
            [](int fd) {
                // Must come before Enter, which has to notice the ignored state and leave it in
                // place.
                if (endingSignalIgnored) signal(endingSignal, SIG_IGN);
                TerminalEnter(fd, fd, "ORVA");
                raise(endingSignal);
                // Reached only when the signal was ignored; in the other cases the process has
                // ended at the raise.
                TerminalLeave();
                _exit(0);
            },
            bytes);
        if (c.ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        EXPECT_TRUE(SameModes(Modes(pty.slave), before));
        ExpectInOrder(bytes, {altScreenOn, kittyPush, kittyPop, cursorShow, altScreenOff});
        EXPECT_EQ(CountOf(bytes, kittyPop), 1);
    }
}

// A terminal that stops reading: frames stay pending rather than block the
// program (a child here, so that a block fails instead of hanging the
// test), and the restore still reaches the terminal, in front of what it
// had not taken.
TEST(Terminal, TerminalThatStopsReadingNeverBlocks) {
    Pty pty;
    termios before = Modes(pty.slave);
    pid_t child = fork();
    if (child == 0) {
        TerminalEnter(pty.slave, pty.slave, "ORVA");
        std::mt19937 random(7);
        Screen s;
        // Nothing reads the master during this loop, so the pty fills up early and the later
        // frames meet a terminal that accepts no more.
        for (int frame = 0; frame < 100; frame++) {  // about 1.5 MB of full repaints
            FillScreen(s, (uint8_t)('A' + random() % 26), (uint8_t)(random() & 0x7F));
            TerminalRequestRepaint();
            TerminalPresent(s);
        }
        TerminalLeave();
        _exit(0);
    }
    int status = 0;
    // Waits at least two seconds in all, without draining the pty, since reading here would free
    // the very block being tested for.
    for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) != child; i++) usleep(1000);
    // Signal 0 sends nothing and only tests whether the process exists. A child reaped by the loop
    // above is gone, so the call fails for it.
    if (kill(child, 0) == 0) {  // not reaped: blocked in write
        ADD_FAILURE() << "blocked by a terminal that does not read";
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(SameModes(Modes(pty.slave), before));
    std::string bytes = pty.Output();
    EXPECT_NE(bytes.find(altScreenOff), std::string::npos);
    // A full repaint carries at least 4000 glyph bytes, so a hundred of them exceed 400000.
    // Staying under this limit shows that most were dropped.
    EXPECT_LT(bytes.size(), 200000u) << "frames the terminal never took were kept";
}

TEST(Terminal, StopRestoresAndContinueReenters) {
    Pty pty;
    termios before = Modes(pty.slave);
    pid_t child = fork();
    if (child == 0) {
        // Its own group within the same session has a parent outside it, so the group is not
        // orphaned and the terminal stop signal takes effect.
        setpgid(0, 0);
        TerminalEnter(pty.slave, pty.slave, "ORVA");
        Screen s;
        FillScreen(s, ' ', 0x07);
        TerminalPresent(s);
        (void)!write(pty.slave, "<ready>", 7);
        // Spins until the resume has been noticed, for at least five seconds if it is not, so a
        // lost SIGCONT shows as a failed check instead of a hang.
        for (int i = 0; i < 5000 && !TerminalTakeResumed(); i++) usleep(1000);
        TerminalPresent(s);  // a full repaint after the resume
        (void)!write(pty.slave, "<resumed>", 9);
        TerminalLeave();
        _exit(0);
    }
    // Waiting for the child's own mark ensures that it has entered and painted before the stop
    // signal is sent.
    std::string entering = pty.ReadUntil("<ready>");
    ExpectInOrder(entering, {altScreenOn, kittyPush, "\x1b[2J"});
    kill(child, SIGTSTP);
    int status = 0;
    for (int i = 0; i < 5000; i++) {
        // WUNTRACED makes waitpid report a stopped child as well as an ended one; without it the
        // stop would go unseen.
        if (waitpid(child, &status, WNOHANG | WUNTRACED) == child) break;
        usleep(1000);
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    std::string stopping = pty.Output();
    ExpectInOrder(stopping, {kittyPop, altScreenOff});
    EXPECT_TRUE(SameModes(Modes(pty.slave), before));  // the shell gets its terminal back

    kill(child, SIGCONT);
    std::string resuming = pty.ReadUntil("<resumed>");
    // The screen is the same as before the stop, yet it must be cleared and painted again, because
    // the shell may have used the terminal meanwhile.
    ExpectInOrder(resuming, {altScreenOn, kittyPush, "\x1b[2J"});
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after the child has ended, so the bytes of its final Leave are all there. This pop
    // answers the second push, made on resuming.
    ExpectInOrder(pty.Output(), {kittyPop, altScreenOff});
    EXPECT_TRUE(SameModes(Modes(pty.slave), before));
}

}  // namespace
