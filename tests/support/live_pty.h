// The live program as a player meets it, for tests: `orva` started on a
// pseudo-terminal of its own (a new session, the pty its controlling
// terminal), typed at through the pty master, and its output read back into a
// terminal model. Also small process helpers for the clients tests start
// beside it. Test thread only.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/vt_screen.h"

// The test programs that run orva define ORVA_BINARY, its path in the build
// tree; a default argument is evaluated where the call is written.
#ifdef ORVA_BINARY
#define LIVE_ORVA_BINARY ORVA_BINARY
#else
#define LIVE_ORVA_BINARY "orva"
#endif

// True when the input, output, control and local modes and the control
// characters are the same: what a program must restore.
bool SameModes(const termios& a, const termios& b);

// orva running on a pty of 90 x 52 with the given TERM, extra environment
// entries ("NAME=value") and arguments. Without an XDG_DATA_HOME entry it
// gets a private one for the test program, so no patch reaches the home
// folder of whoever runs the tests. DISPLAY, WAYLAND_DISPLAY, WINDOWID,
// TMUX and STY reach it only as entries of `env`.
class LiveOrva {
public:
    LiveOrva(const char* term, std::vector<std::string> args, std::vector<std::string> env = {},
             const char* binary = LIVE_ORVA_BINARY);
    // Kills orva (SIGKILL) if it still runs and closes the pty.
    ~LiveOrva();
    LiveOrva(const LiveOrva&) = delete;
    LiveOrva& operator=(const LiveOrva&) = delete;

    // Reads what orva wrote for up to `ms`, applying it to the model and
    // answering the keyboard query as a kitty terminal (unless answerKitty
    // is false).
    void Pump(int ms);
    // Pumps until the condition holds or `ms` pass.
    bool WaitFor(const std::function<bool()>& condition, int ms = 5000);
    // Writes all the bytes to the terminal, pumping orva's output meanwhile
    // so that neither side blocks. False when the pty refuses them or they
    // are not all taken within `ms`.
    bool Send(const char* bytes, size_t count, int ms = 10000);
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
    // Closes the pty master: the terminal window goes away.
    void CloseMaster();
    // True while the process has not ended (reaps it when it has).
    bool Running();
    // Waits for the exit, pumping; returns the exit status, or -1 when orva
    // was killed by a signal or is still running after `ms`.
    int Exit(int ms = 5000);
    // The pty's current modes, as seen from the terminal side.
    termios Modes() const;

    int master = -1, slave = -1;
    pid_t pid = -1;
    int exitStatus = -1;  // the wait status once reaped
    termios before = {};  // the modes before orva started
    VtScreen screen;
    std::string output;   // everything orva wrote
    bool answerKitty = true;
    bool answered = false;
};

// Starts a command in the background with its output sent to /dev/null;
// returns its process id.
pid_t Spawn(std::vector<std::string> args);
// SIGTERM, then waits for it.
void Reap(pid_t pid);

// The lines of `text` that start with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix);
