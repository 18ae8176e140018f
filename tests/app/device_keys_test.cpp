// The note keys from a keyboard device, as a player meets them: orva in a
// real xterm on a private X server, played with real key events and focus
// changes (xdotool), each note event read back with its time from
// ORVA_EVENT_LOG; and orva on a pseudo-terminal beside an X server that
// does not see its keys, or reading a Linux input device's records from a
// FIFO. The X tests time the program against the player's keys: "Timing"
// in their names, so scripts/test runs them on their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/jack_server.h"
#include "tests/support/live_pty.h"
#include "tests/support/x_server.h"

namespace {

struct NoteEvent {
    int64_t ns;  // CLOCK_MONOTONIC
    char kind;   // n note-on, r release, o note-off
    int note;
};

std::vector<NoteEvent> ReadEvents(const std::string& path) {
    std::ifstream in(path);
    std::vector<NoteEvent> events;
    NoteEvent e;
    while (in >> e.ns >> e.kind >> e.note) events.push_back(e);
    return events;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int64_t MonotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

void SleepMs(int ms) { usleep((useconds_t)ms * 1000); }

// Waits up to `ms` for a child to end, leaving it to be reaped by whoever
// started it.
bool Ended(pid_t pid, int ms) {
    for (int waited = 0; waited <= ms; waited += 20, SleepMs(20)) {
        siginfo_t info = {};
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (info.si_pid == pid) return true;
    }
    return false;
}

// The events of `kind` from `from` on.
std::vector<NoteEvent> OfKind(const std::vector<NoteEvent>& events, char kind, size_t from = 0) {
    std::vector<NoteEvent> out;
    for (size_t i = from; i < events.size(); i++)
        if (events[i].kind == kind) out.push_back(events[i]);
    return out;
}

std::vector<int> Notes(const std::vector<NoteEvent>& events) {
    std::vector<int> notes;
    for (const NoteEvent& e : events) notes.push_back(e.note);
    return notes;
}

std::string TempDir(const char* what) {
    std::string dir = testing::TempDir() + "orva-" + what + "-XXXXXX";
    return mkdtemp(dir.data()) ? dir : std::string();
}

// A private folder for one orva: its patches, settings, log and events.
struct RunFolder {
    std::string dir = TempDir("keys");
    std::string log = dir + "/orva.log";
    std::string events = dir + "/events.log";
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// xdotool's key commands without its default 12 ms between keys, so that
// a chord goes down at once and a hold is the sleep between.
std::string Down(const char* keys) {
    std::string out;
    for (const char* k = keys; *k; k++) out += std::string(" keydown --delay 0 ") + *k;
    return out;
}
std::string Up(const char* keys) {
    std::string out;
    for (const char* k = keys; *k; k++) out += std::string(" keyup --delay 0 ") + *k;
    return out;
}

}  // namespace

// orva in an xterm of 80 x 50 on a private X server, the xterm focused.
class X11KeysTiming : public testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
        ASSERT_TRUE(x.Start()) << x.error();
        name = "orva-test-" + std::to_string(getpid());
        // xterm keeps no exit status: the shell around orva writes it.
        xterm = x.Run({"xterm", "-name", name, "-geometry", "80x50", "-e", "sh", "-c", "\"$@\"; echo $? >\"$0\"",
                       run.dir + "/status", "env", "XDG_DATA_HOME=" + run.dir, "XDG_CONFIG_HOME=" + run.dir,
                       "ORVA_EVENT_LOG=" + run.events, ORVA_BINARY, "--audio", "null", "--log", run.log});
        window = Window(name);
        ASSERT_FALSE(window.empty()) << "no xterm window";
        ASSERT_EQ(x.Command("xdotool windowfocus --sync " + window), 0);
        ASSERT_TRUE(LogSays("the note keys from the X server's keyboard")) << ReadText(run.log);
    }

    void TearDown() override {
        if (!window.empty()) {
            // Escape from the terminal still quits, and orva ends its xterm.
            x.Command("xdotool key Escape");
            EXPECT_TRUE(Ended(xterm, 15000)) << "orva did not quit on Escape:\n" << ReadText(run.log);
            EXPECT_EQ(ReadText(run.dir + "/status"), "0\n");
            EXPECT_EQ(ReadText(run.log).find("from now on"), std::string::npos)
                << "the X keys were given up in a real xterm:\n" << ReadText(run.log);
        }
    }

    // The window of the xterm started with -name `instance`.
    std::string Window(const std::string& instance) {
        std::string id;
        x.Command("timeout 10 xdotool search --sync --classname '" + instance + "' | head -n 1", &id);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    bool LogSays(const std::string& text, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 20, SleepMs(20))
            if (ReadText(run.log).find(text) != std::string::npos) return true;
        return false;
    }

    // Waits until `count` events of `kind` are logged from `from` on.
    std::vector<NoteEvent> WaitFor(char kind, size_t count, size_t from, int ms = 3000) {
        std::vector<NoteEvent> found;
        for (int waited = 0; waited <= ms; waited += 10, SleepMs(10)) {
            found = OfKind(ReadEvents(run.events), kind, from);
            if (found.size() >= count) break;
        }
        return found;
    }

    size_t Logged() { return ReadEvents(run.events).size(); }

    XServer x;
    RunFolder run;
    std::string name, window;
    pid_t xterm = -1;
};

// Z, C and B held together sound three notes, each as long as its key is
// down: within one 16 ms frame of the hold, both below the terminal's
// auto-repeat delay and past it (where xterm sends repeats that must not
// strike again); the terminal alone would hold them 700 ms.
TEST_F(X11KeysTiming, AChordHeldSoundsAsLongAsItsKeys) {
    for (int holdMs : {300, 1000}) {
        SCOPED_TRACE(holdMs);
        size_t from = Logged();
        char sleep[32];
        std::snprintf(sleep, sizeof sleep, " sleep %.3f", holdMs / 1000.0);
        ASSERT_EQ(x.Command("xdotool" + Down("zcb") + sleep + Up("zcb")), 0);
        std::vector<NoteEvent> releases = WaitFor('r', 3, from);
        std::vector<NoteEvent> ons = OfKind(ReadEvents(run.events), 'n', from);
        ASSERT_EQ(Notes(ons), (std::vector<int>{60, 64, 67}));
        ASSERT_EQ(releases.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(ons[i].note);
            EXPECT_EQ(releases[i].note, ons[i].note);
            double heldMs = (double)(releases[i].ns - ons[i].ns) / 1e6;
            EXPECT_NEAR(heldMs, holdMs, 16.0);
        }
        SleepMs(300);
        EXPECT_EQ(Logged(), from + 6) << "a note struck or released twice";
    }
}

// The focus moved to another window mid-chord: every note is released as
// it moves; the keys let go and pressed there play nothing; back in orva's
// window, a key plays again.
TEST_F(X11KeysTiming, FocusMovedMidChordReleasesIt) {
    std::string other = name + "-other";
    x.Run({"xterm", "-name", other, "-geometry", "20x5+600+0", "-e", "sleep", "60"});
    std::string otherWindow = Window(other);
    ASSERT_FALSE(otherWindow.empty());
    ASSERT_EQ(x.Command("xdotool windowfocus --sync " + window), 0);

    size_t from = Logged();
    ASSERT_EQ(x.Command("xdotool" + Down("zcb")), 0);
    ASSERT_EQ(WaitFor('n', 3, from).size(), 3u);
    SleepMs(100);
    int64_t moved = MonotonicNs();
    ASSERT_EQ(x.Command("xdotool windowfocus --sync " + otherWindow), 0);
    std::vector<NoteEvent> releases = WaitFor('r', 3, from);
    ASSERT_EQ(Notes(releases), (std::vector<int>{60, 64, 67}));
    for (const NoteEvent& r : releases) EXPECT_GE(r.ns, moved) << "released before the focus moved";
    EXPECT_LT((double)(releases.back().ns - moved) / 1e6, 100.0);

    size_t away = Logged();
    ASSERT_EQ(x.Command("xdotool" + Up("zcb") + Down("x") + " sleep 0.1" + Up("x")), 0);
    SleepMs(200);
    EXPECT_EQ(Logged(), away) << "keys played in another window";

    ASSERT_EQ(x.Command("xdotool windowfocus --sync " + window + Down("x") + " sleep 0.2" + Up("x")), 0);
    std::vector<NoteEvent> back = WaitFor('r', 1, away);
    EXPECT_EQ(Notes(OfKind(ReadEvents(run.events), 'n', away)), (std::vector<int>{62}));
    EXPECT_EQ(Notes(back), (std::vector<int>{62}));
}

// Every key acts once: ] from the terminal moves one octave (the X
// keyboard leaves it alone), a tap of Z strikes once (its bytes from the
// terminal are dropped), and Ctrl+C quits without striking C.
TEST_F(X11KeysTiming, NoKeyActsTwice) {
    size_t from = Logged();
    ASSERT_EQ(x.Command("xdotool key --delay 0 bracketright sleep 0.2" + Down("z") + " sleep 0.1" + Up("z")), 0);
    WaitFor('r', 1, from);
    SleepMs(200);
    ASSERT_EQ(x.Command("xdotool key ctrl+c"), 0);
    // A sanitizer's checks at exit may take seconds.
    EXPECT_TRUE(Ended(xterm, 15000)) << "Ctrl+C did not quit:\n" << ReadText(run.log);
    std::vector<NoteEvent> events = ReadEvents(run.events);
    EXPECT_EQ(Notes(OfKind(events, 'n', from)), (std::vector<int>{72}));
    EXPECT_EQ(Notes(OfKind(events, 'r', from)), (std::vector<int>{72}));
}

// Where the X keyboard is used and where not, as the status row and the log
// say: by DISPLAY, a Wayland session, --keyboard, and the terminal's answer.
TEST(LiveProgram, KeySourceByDisplayAndOption) {
    std::string missing;
    if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
    XServer x;
    ASSERT_TRUE(x.Start()) << x.error();
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        bool kitty;
        const char* status;
        const char* log;
    };
    const std::string display = "DISPLAY=" + x.display();
    const Case cases[] = {
        {"no display", {}, {}, false, "keys: legacy (repeat)", "keys: from the terminal: no X display (DISPLAY is not set)"},
        {"Wayland only", {"WAYLAND_DISPLAY=wayland-orva-test"}, {}, false, "keys: legacy (repeat)",
         "keys: from the terminal: a Wayland session without an X display"},
        {"Wayland, no X window", {display, "WAYLAND_DISPLAY=wayland-orva-test"}, {}, false, "keys: legacy (repeat)",
         "a Wayland session, and the terminal names no window on the X display (WINDOWID)"},
        {"tmux, no X window", {display, "TMUX=/tmp/tmux-orva-test,1,0"}, {}, false, "keys: legacy (repeat)",
         "inside tmux or screen, and the terminal names no window on the X display (WINDOWID)"},
        {"a display that refuses", {"DISPLAY=:" + std::to_string(9000 + getpid() % 500)}, {}, false,
         "keys: legacy (repeat)", "keys: from the terminal: the X display does not accept a connection"},
        {"X", {display}, {}, false, "keys: X11", "the note keys from the X server's keyboard"},
        {"X and kitty", {display}, {}, true, "keys: press+release",
         "the terminal reports releases itself: the X server's keyboard is closed"},
        {"--keyboard terminal", {display}, {"--keyboard", "terminal"}, false, "keys: legacy (repeat)",
         "keys: from the terminal (--keyboard terminal)"},
        {"--keyboard x11 in kitty", {display}, {"--keyboard", "x11"}, true, "keys: X11", "the X server's keyboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder run;
        std::vector<std::string> args = {"--audio", "null", "--log", run.log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        LiveOrva orva("xterm", args, c.env);
        orva.answerKitty = c.kitty;
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
        if (!c.kitty) orva.Send("\x1b[?62;22c");  // device attributes, no kitty answer
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows(c.status); })) << orva.screen.Text(49);
        orva.Send("\x1b");
        EXPECT_EQ(orva.Exit(), 0);
        EXPECT_NE(ReadText(run.log).find(c.log), std::string::npos) << ReadText(run.log);
    }

    // A keyboard asked for that cannot be had: refused before the terminal
    // is touched.
    LiveOrva noX("xterm", {"--audio", "null", "--keyboard", "x11"});
    EXPECT_EQ(noX.Exit(), 1);
    EXPECT_NE(noX.output.find("orva: --keyboard x11: no X display (DISPLAY is not set)"), std::string::npos)
        << noX.output;
    LiveOrva noDevice("xterm", {"--audio", "null", "--keyboard-device", "/nonexistent/event0"});
    EXPECT_EQ(noDevice.Exit(), 1);
    EXPECT_NE(noDevice.output.find("cannot read the keyboard device '/nonexistent/event0': No such file"),
              std::string::npos)
        << noDevice.output;
    EXPECT_EQ(noDevice.output.find("\x1b[?1049h"), std::string::npos);
}

// A terminal that is not on the X server it can reach (a remote or nested
// session): the X keyboard never sees its keys. The first key it sends
// still plays, a moment late, and from then on the terminal plays.
TEST(LiveProgram, KeysTheXServerDoesNotSeePlayFromTheTerminal) {
    std::string missing;
    if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
    XServer x;
    ASSERT_TRUE(x.Start()) << x.error();
    RunFolder run;
    LiveOrva orva("xterm", {"--audio", "null", "--log", run.log},
                  {"DISPLAY=" + x.display(), "ORVA_EVENT_LOG=" + run.events});
    orva.answerKitty = false;
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
    orva.Send("\x1b[?62;22c");
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: X11"); }));
    int64_t typed = MonotonicNs();
    orva.Send("z");
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: legacy (repeat)"); }));
    EXPECT_TRUE(orva.WaitFor([&] { return OfKind(ReadEvents(run.events), 'r').size() == 1; }, 2000));
    std::vector<NoteEvent> events = ReadEvents(run.events);
    ASSERT_EQ(Notes(OfKind(events, 'n')), (std::vector<int>{60}));
    EXPECT_LT((double)(events[0].ns - typed) / 1e6, 300.0);
    orva.Send("c");
    EXPECT_TRUE(orva.WaitFor([&] { return OfKind(ReadEvents(run.events), 'n').size() == 2; }, 500));
    orva.Send("\x1b");
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_NE(ReadText(run.log).find("did not see a key the terminal sent"), std::string::npos) << ReadText(run.log);
}

// --keyboard-device: a Linux input device's records, fed through a FIFO.
// A chord sounds and holds; the terminal's bytes for a held key strike
// nothing more; auto-repeat records strike nothing; the terminal's focus
// report releases every note and keys play nothing until the focus is
// back.
TEST(LiveProgram, InputDeviceKeysPlayChordsWhileFocused) {
    RunFolder run;
    std::string fifo = run.dir + "/event0";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing (and reading, so the open does not wait), so
    // orva never sees the end of the device.
    int device = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(device, 0);
    auto key = [&](uint16_t code, int value) {
        input_event records[2] = {};
        records[0].type = EV_KEY;
        records[0].code = code;
        records[0].value = value;
        records[1].type = EV_SYN;  // SYN_REPORT ends the device's report
        ASSERT_EQ(write(device, records, sizeof records), (ssize_t)sizeof records);
    };
    auto count = [&](char kind) { return OfKind(ReadEvents(run.events), kind).size(); };

    LiveOrva orva("xterm", {"--audio", "null", "--keyboard-device", fifo, "--log", run.log},
                  {"ORVA_EVENT_LOG=" + run.events});
    orva.answerKitty = false;
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
    orva.Send("\x1b[?62;22c");
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: input device"); })) << orva.screen.Text(49);

    key(KEY_Z, 1);
    key(KEY_C, 1);
    key(KEY_B, 1);
    orva.Send("b");  // what the terminal sends for the same key
    key(KEY_B, 2);   // and the device's auto-repeat
    ASSERT_TRUE(orva.WaitFor([&] { return count('n') >= 3; }, 2000));
    orva.Pump(900);  // past the terminal's own release timeout
    EXPECT_EQ(Notes(OfKind(ReadEvents(run.events), 'n')), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(count('r'), 0u) << "a held device key was released";

    orva.Send("\x1b[O");  // the terminal lost the focus
    EXPECT_TRUE(orva.WaitFor([&] { return count('r') == 3; }, 2000));
    key(KEY_Z, 0);
    key(KEY_C, 0);
    key(KEY_B, 0);
    key(KEY_X, 1);
    key(KEY_X, 0);
    orva.Pump(300);
    EXPECT_EQ(count('n'), 3u) << "a key played without the focus";

    orva.Send("\x1b[I");
    orva.Pump(100);
    key(KEY_X, 1);
    EXPECT_TRUE(orva.WaitFor([&] { return count('n') == 4; }, 2000));
    key(KEY_X, 0);
    EXPECT_TRUE(orva.WaitFor([&] { return count('r') == 4; }, 2000));
    EXPECT_EQ(ReadEvents(run.events).back().note, 62);

    orva.Send("\x1b");
    EXPECT_EQ(orva.Exit(), 0);
    close(device);
    EXPECT_NE(ReadText(run.log).find("keys: the note keys from the input device '" + fifo + "'"), std::string::npos)
        << ReadText(run.log);
}
