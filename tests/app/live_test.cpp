// The live program as a player meets it: `orva --audio null` on a
// pseudo-terminal, typed at, read back through a terminal model, and the
// terminal's settings compared before and after; and what it plays through
// real audio servers (JACK, PulseAudio, ALSA into PulseAudio), recorded.
#include <gtest/gtest.h>

#include "tests/support/sanitized.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "patch/library.h"
#include "tests/support/jack_server.h"
#include "tests/support/live_pty.h"
#include "tests/support/measure.h"
#include "tests/support/pulse_server.h"
#include "tests/support/vt_screen.h"
#include "tests/support/wav.h"

namespace {

// The key row's colour at the key Z (column 12 of row 8) and the first voice
// indicator's (column 57 of row 49).
int KeyColour(const LiveOrva& o) { return o.screen.fg[8][12] * 100 + o.screen.bg[8][12]; }

// The level of a held Z as the program renders it offline, over its
// second half second: what any device must carry.
double RenderedHeldZLevel() {
    std::string base = "/tmp/orva-live-z-" + std::to_string(getpid());
    FILE* score = std::fopen((base + ".txt").c_str(), "w");
    if (!score) return 0;
    std::fputs("0 down Z\n1 up Z\n1 end\n", score);
    std::fclose(score);
    RunCommand(std::string("'") + LIVE_ORVA_BINARY + "' render '" + base + ".txt' -o '" + base + ".wav'");
    std::vector<float> out = ReadWavLeft(base + ".wav");
    unlink((base + ".txt").c_str());
    unlink((base + ".wav").c_str());
    return out.size() == 48000 ? Rms(out, 24000) : 0;
}

// 10 ms windows of a recording at 48000 Hz: 1 loud, 0 silent, -1 between.
std::vector<int> Windows(const std::vector<float>& rec) {
    std::vector<int> state;
    for (size_t i = 0; i + 480 <= rec.size(); i += 480) {
        double rms = Rms(rec, i, i + 480);
        state.push_back(rms > 0.05 ? 1 : rms < 1e-4 ? 0 : -1);
    }
    return state;
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

}  // namespace

TEST(LiveProgram, KittyTerminalPlaysAndRestores) {
    LiveOrva orva("xterm-kitty", {"--audio", "null"});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); })) << orva.screen.Text(10);
    EXPECT_TRUE(orva.answered);
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
    EXPECT_TRUE(orva.screen.Shows("audio: null"));
    int idle = KeyColour(orva);

    // F4 then Right: the filter page, switched on.
    orva.Send("\x1b[S\x1b[1;1:3S");
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("\u25baF4 FLT"); }));
    orva.Send("\x1b[C\x1b[1;1:3C");
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(18, 40, 20).find(" ON") != std::string::npos; }))
        << orva.screen.Text(18);

    // Z held: its key lights up; released: it goes dark again.
    orva.Send("\x1b[122u");
    EXPECT_TRUE(orva.WaitFor([&] { return KeyColour(orva) != idle; }));
    orva.Pump(300);
    EXPECT_NE(KeyColour(orva), idle) << "a held kitty key stays down";
    orva.Send("\x1b[122;1:3u");
    EXPECT_TRUE(orva.WaitFor([&] { return KeyColour(orva) == idle; }));

    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    EXPECT_NE(orva.output.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(orva.output.find("\x1b[<u"), std::string::npos);
}

TEST(LiveProgram, LegacyTerminalReleasesWhenRepeatsStop) {
    LiveOrva orva("xterm", {"--audio", "null"});
    orva.answerKitty = false;
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
    orva.Send("\x1b[?62;22c");  // a device-attributes answer with no kitty reply before it
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: legacy"); }));
    int idle = KeyColour(orva);
    orva.Send("z");
    EXPECT_TRUE(orva.WaitFor([&] { return KeyColour(orva) != idle; }, 500));
    // Auto-repeat keeps it held...
    for (int i = 0; i < 10; i++) {
        orva.Pump(i == 0 ? 500 : 35);
        orva.Send("z");
    }
    EXPECT_NE(KeyColour(orva), idle);
    // ...and when the repeats stop, the note is released.
    EXPECT_TRUE(orva.WaitFor([&] { return KeyColour(orva) == idle; }, 2000));
    orva.Send("\x1b");  // a lone Escape, after its timeout
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
}

// Started from a factory patch, saved under a name with F9, quit; started
// again by that name: the same sound, named on the status row.
TEST(LiveProgram, ASavedPatchIsInTheLibraryAfterARestart) {
    std::string data = testing::TempDir() + "orva-live-patches-XXXXXX";
    ASSERT_NE(mkdtemp(data.data()), nullptr);
    std::string env = "XDG_DATA_HOME=" + data;
    std::string folder = data + "/orva/patches/";
    {
        LiveOrva orva("xterm-kitty", {"--audio", "null", "--patch", "Sub Bass"}, {env});
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Text(9).find(" Patch: Sub Bass ") == 0; }))
            << orva.screen.Text(9);
        // The pages show the patch: its level and its oscillator an octave down.
        EXPECT_TRUE(orva.screen.Shows("Output:   8.2%")) << orva.screen.Text(10);
        EXPECT_TRUE(orva.screen.Shows("Frequency:  -12.00")) << orva.screen.Text(15);
        orva.Send("\x1b[20~");  // F9
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Save as: _"); })) << orva.screen.Text(49);
        // k e e p, Enter; the letters play no notes.
        orva.Send("\x1b[107u\x1b[107;1:3u\x1b[101u\x1b[101;1:3u\x1b[101u\x1b[101;1:3u\x1b[112u\x1b[112;1:3u");
        orva.Send("\x1b[13u");
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Saved 'keep'"); })) << orva.screen.Text(49);
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(), 0);
    }
    Patch kept, factory, last;
    std::string error;
    ASSERT_TRUE(LoadPatchFile(folder + "keep.orvapatch", kept, error)) << error;
    ASSERT_TRUE(LoadPatchFile(folder + "last.orvapatch", last, error)) << error;
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ASSERT_TRUE(LoadPatchArgument("Sub Bass", factory, error)) << error;
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(PatchSameSound(kept, factory));
    EXPECT_TRUE(PatchSameSound(last, factory));
    std::string listing;
    EXPECT_EQ(RunCommand(env + " '" + LIVE_ORVA_BINARY + "' --list-patches", &listing), 0);
    EXPECT_NE(listing.find("Sub Bass"), std::string::npos) << listing;
    EXPECT_NE(listing.find("User patches (" + data + "/orva/patches):"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" keep  "), std::string::npos) << listing;
    {
        LiveOrva orva("xterm-kitty", {"--audio", "null", "--patch", "keep"}, {env});
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(9).find(" Patch: keep ") == 0; }))
            << orva.screen.Text(9);
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(), 0);
    }
    {
        // A patch that cannot be loaded: said, and no start.
        LiveOrva orva("xterm-kitty", {"--audio", "null", "--patch", "No Such Patch"}, {env});
        EXPECT_EQ(orva.Exit(), 1);
        EXPECT_NE(orva.output.find("orva: no patch named 'No Such Patch'"), std::string::npos) << orva.output;
    }
    std::filesystem::remove_all(data);
}

TEST(LiveProgram, TerminateSignalRestoresTheTerminal) {
    LiveOrva orva("xterm-kitty", {"--audio", "null"});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
    orva.Send("\x1b[122u");  // a note left sounding
    orva.Pump(100);
    kill(orva.pid, SIGTERM);
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
}

// A device that does not open is a failure: status 1, after the restore,
// with a line that says which sound system failed, why, and what to try.
TEST(LiveProgram, NoAudioDeviceSaysSoAfterRestoringTheTerminal) {
    LiveOrva orva("xterm-kitty", {"--audio", "jack"},
                  {"JACK_DEFAULT_SERVER=orva-no-such-server", "JACK_NO_START_SERVER=1"});
    EXPECT_EQ(orva.Exit(), 1);
    size_t leave = orva.output.rfind("\x1b[?1049l");
    size_t message = orva.output.find("Can't initialize device");
    ASSERT_NE(message, std::string::npos) << orva.output;
    EXPECT_GT(message, leave);
    size_t why = orva.output.find("no JACK server is running", message);
    EXPECT_NE(why, std::string::npos) << orva.output;
    EXPECT_NE(orva.output.find("--audio null", why), std::string::npos) << orva.output;
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
}

TEST(LiveProgram, BadOptionValuesAreRefusedEscaped) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--channels", "17"},
         "orva: --channels must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, not '17'"},
        {{"--channels"}, "orva: '--channels' needs a value"},
        {{"--midi-port", "\x1b[2J\x9b"},
         "orva: bad MIDI port '\\x1b[2J\\x9b' (a number, or a part of a port's name: orva --list-midi-ports)"},
        {{"--bend-range", "25"}, "orva: bend-range must be off or a number of semitones 1 to 24, not '25'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LiveOrva orva("xterm-kitty", c.args);
        EXPECT_EQ(orva.Exit(), 2);
        EXPECT_NE(orva.output.find(c.message + "\r\nusage: orva"), std::string::npos) << orva.output;
        EXPECT_EQ(orva.output.find('\x1b'), std::string::npos);
    }
}

// Signals whose default action ends the process leave the terminal as it
// was, and the process still ends by the signal.
TEST(LiveProgram, EndingSignalsRestoreTheTerminal) {
    rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT dumps core by default
    for (int sig : {SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(sig));
        LiveOrva orva("xterm-kitty", {"--audio", "null"});
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
        kill(orva.pid, sig);
        EXPECT_EQ(orva.Exit(), -1);
        EXPECT_TRUE(WIFSIGNALED(orva.exitStatus) && WTERMSIG(orva.exitStatus) == sig) << orva.exitStatus;
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
        EXPECT_NE(orva.output.find("\x1b[<u"), std::string::npos);
        EXPECT_NE(orva.output.find("\x1b[?1049l"), std::string::npos);
    }
}

// The terminal conventions: Ctrl+C quits as Escape does, Ctrl+Z suspends
// (neither plays its note). The pty's session has no job-control shell, so
// the kernel discards the stop itself: the program leaves the terminal and
// takes it again at once, as it does around a stop.
TEST(LiveProgram, CtrlCQuitsAndCtrlZSuspends) {
    struct Case {
        const char* name;
        bool kitty;
        const char* key;
        bool quits;
    };
    const Case cases[] = {
        {"kitty Ctrl+C", true, "\x1b[99;5u", true},
        {"legacy Ctrl+C", false, "\x03", true},
        {"kitty Ctrl+Z", true, "\x1b[122;5u", false},
        {"legacy Ctrl+Z", false, "\x1a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveOrva orva(c.kitty ? "xterm-kitty" : "xterm", {"--audio", "null"});
        orva.answerKitty = c.kitty;
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
        if (!c.kitty) orva.Send("\x1b[?62;22c");
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows(c.kitty ? "keys: press+release" : "keys: legacy"); }));
        int idle = KeyColour(orva);
        size_t mark = orva.output.size();
        orva.Send(c.key);
        if (c.quits) {
            EXPECT_EQ(orva.Exit(), 0);
        } else {
            EXPECT_TRUE(orva.WaitFor([&] {
                size_t leave = orva.output.find("\x1b[?1049l", mark);
                return leave != std::string::npos && orva.output.find("\x1b[?1049h", leave) != std::string::npos;
            })) << "no leave and re-enter";
            orva.Pump(200);
            EXPECT_TRUE(orva.Running());
            EXPECT_EQ(KeyColour(orva), idle) << "Ctrl+Z played Z";
            orva.Send("\x1b[27u");
            EXPECT_EQ(orva.Exit(), 0);
        }
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    }
}

// Suspended and resumed, then a quick Escape: the terminal sends the
// Escape's release before it takes the restore (the keyboard mode is still
// pushed when the key comes up). None of it may be left for the shell, and
// every keyboard mode pushed is popped.
TEST(LiveProgram, SuspendResumeThenEscapeLeavesNothingForTheShell) {
    LiveOrva orva("xterm-kitty", {"--audio", "null"});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
    kill(orva.pid, SIGTSTP);
    ASSERT_TRUE(orva.WaitFor([&] { return Count(orva.output, "\x1b[>11u") == 2; })) << "not entered again";
    kill(orva.pid, SIGCONT);
    orva.Pump(100);
    size_t mark = orva.output.size();
    orva.Send("\x1b[27u");
    bool released = false, answered = false;
    orva.WaitFor([&] {
        size_t pop = orva.output.find("\x1b[<u", mark);
        if (pop == std::string::npos) return false;
        if (!released) released = orva.Send("\x1b[27;1:3u");
        size_t query = orva.output.find("\x1b[c", pop);
        if (query != std::string::npos && !answered) answered = orva.Send("\x1b[?62;22c");
        return !orva.Running();
    });
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    EXPECT_EQ(Count(orva.output, "\x1b[>11u"), Count(orva.output, "\x1b[<u"));
    // What the shell would read: in line mode the count leaves out an
    // unfinished line, so it is taken without.
    termios raw = orva.Modes();
    raw.c_lflag &= ~(tcflag_t)ICANON;
    tcsetattr(orva.slave, TCSANOW, &raw);
    int left = -1;
    ioctl(orva.slave, FIONREAD, &left);
    EXPECT_EQ(left, 0) << "bytes left for the shell";
}

// A key is handled the moment its bytes arrive, not at the next display
// frame: over a few hundred presses at random phases against the frame
// clock, the note-on is posted to the engine within 2 ms of the key's bytes
// being written, at the 99th percentile (the program logs each post with
// its monotonic time through ORVA_EVENT_LOG). "Timing" in the name:
// scripts/test runs it on its own.
TEST(LiveTiming, KeysReachTheEngineAsTheyArrive) {
#ifdef ORVA_SANITIZED
    GTEST_SKIP() << "times the optimised program: under a sanitizer it would time the sanitizer";
#endif
    std::string log = "/tmp/orva-events-" + std::to_string(getpid()) + ".log";
    unlink(log.c_str());
    LiveOrva orva("xterm-kitty", {"--audio", "null"}, {"ORVA_EVENT_LOG=" + log});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
    auto monotonicNs = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
    };
    // Reads (and drops) what the program draws until `ns`, so it never
    // waits on the terminal.
    auto drainUntil = [&](int64_t ns) {
        for (int64_t now = monotonicNs(); now < ns; now = monotonicNs()) {
            pollfd pfd = {orva.master, POLLIN, 0};
            if (poll(&pfd, 1, (int)((ns - now + 999999) / 1000000)) > 0 && (pfd.revents & POLLIN)) {
                char buffer[65536];
                if (read(orva.master, buffer, sizeof buffer) <= 0) return;
            }
        }
    };
    const char press[] = "\x1b[122u", release[] = "\x1b[122;1:3u";
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int64_t> gapNs(4000000, 24000000);  // across more than a 16 ms frame
    std::vector<int64_t> written;
    const int presses = 300;
    for (int i = 0; i < presses; i++) {
        drainUntil(monotonicNs() + gapNs(random));
        written.push_back(monotonicNs());
        ASSERT_EQ(write(orva.master, press, sizeof press - 1), (ssize_t)(sizeof press - 1));
        drainUntil(monotonicNs() + 3000000);
        ASSERT_EQ(write(orva.master, release, sizeof release - 1), (ssize_t)(sizeof release - 1));
    }
    drainUntil(monotonicNs() + 100000000);
    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(), 0);

    std::ifstream lines(log);
    std::vector<int64_t> posted;
    int64_t ns;
    char kind;
    int note;
    while (lines >> ns >> kind >> note)
        if (kind == 'n' && note == 60) posted.push_back(ns);
    unlink(log.c_str());
    ASSERT_EQ(posted.size(), written.size());
    std::vector<double> delaysMs;
    for (size_t i = 0; i < posted.size(); i++) delaysMs.push_back((double)(posted[i] - written[i]) / 1e6);
    std::sort(delaysMs.begin(), delaysMs.end());
    double p99 = delaysMs[(size_t)std::ceil(0.99 * (double)delaysMs.size()) - 1];
    EXPECT_GE(delaysMs.front(), 0.0);
    EXPECT_LT(p99, 2.0) << "median " << delaysMs[delaysMs.size() / 2] << " ms, max " << delaysMs.back() << " ms";
}

// The settings file is read at start-up, its bad line said on the screen
// (and once in the log) and left at the default, the command line wins,
// --save-settings writes what the command line gave and keeps the rest of
// the file, and the status line says what is on.
TEST(LiveProgram, SettingsFileOptionsAndStatusLine) {
    std::string config = "/tmp/orva-live-config-" + std::to_string(getpid());
    std::string file = config + "/orva/orva.conf", log = config + "/log";
    RunCommand("mkdir -p '" + config + "/orva'");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# mine\nsustain-pedal = on\nbend-range = 30\nmod-wheel = lfo\nvolume = 11\n", f);
    std::fclose(f);
    const std::string bad = file + ":3: bend-range must be off or a number of semitones 1 to 24, not '30'";
    {
        LiveOrva orva("xterm-kitty",
                      {"--audio", "null", "--no-sustain-pedal", "--bend-range", "12", "--save-settings", "--log", log},
                      {"XDG_CONFIG_HOME=" + config});
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(9, 50, 29).find("MIDI: bend 12 mod") == 0; }))
            << orva.screen.Text(9);
        EXPECT_EQ(orva.screen.Text(9).find("pedal"), std::string::npos);
        // On the screen, in the message area under the oscillator pages.
        std::string area;
        for (int row = 24; row <= 28; row++) area += orva.screen.Text(row, 1, 38);
        std::string words;
        for (char c : area)
            if (c != ' ') words += c;
        std::string want;
        for (char c : bad)
            if (c != ' ') want += c;
        EXPECT_NE(words.find(want), std::string::npos) << area;
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(), 0);
    }
    std::ifstream in(file), logged(log);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string logText((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
    // What the command line gave, --audio among it; the rest as it was.
    EXPECT_EQ(saved, "# mine\nsustain-pedal = off\nbend-range = 12\nmod-wheel = lfo\nvolume = 11\naudio = null\n");
    EXPECT_EQ(Count(logText, bad), 1u) << logText;
    RunCommand("rm -rf '" + config + "'");
}

// A MIDI client plays two notes in turn into ORVA's MIDI port, on the one
// client that also sends the sound; what ORVA sends to JACK has each note's
// pitch while it is held and silence after each note-off.
TEST(LiveProgram, PlaysMidiFromAJackClient) {
    if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    LiveOrva orva("xterm-kitty", {"--audio", "jack"});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("audio: JACK"); })) << orva.screen.Text(49);
    std::string ports;
    ASSERT_TRUE(orva.WaitFor([&] {
        ports.clear();
        RunCommand("jack_lsp 2>/dev/null", &ports);
        return ports.find("ORVA:midi_in\n") != std::string::npos;
    }));
    std::vector<std::string> outputs = Lines(ports, "ORVA:outport");
    ASSERT_EQ(outputs.size(), 2u) << ports;
    // One JACK client for sound and MIDI: no other port of ORVA's.
    EXPECT_EQ(Lines(ports, "ORVA").size(), 3u) << ports;

    // A one-second loop: note 69 (440 Hz) from 0 to 0.25 s, note 76 from
    // 0.5 to 0.75 s.
    pid_t seq = Spawn({"jack_midiseq", "orva-live-seq", "48000", "0", "69", "12000", "24000", "76", "12000"});
    ASSERT_TRUE(orva.WaitFor([&] {
        std::string p;
        RunCommand("jack_lsp 2>/dev/null", &p);
        return p.find("orva-live-seq:out\n") != std::string::npos;
    }));
    ASSERT_EQ(RunCommand("jack_connect orva-live-seq:out 'ORVA:midi_in' 2>&1"), 0);
    orva.Pump(200);
    std::string wav = "/tmp/orva-live-" + std::to_string(getpid()) + ".wav";
    std::thread record([&] { RunCommand("cd /tmp && timeout 10 jack_rec -f '" + wav + "' -d 2 '" + outputs[0] + "' >/dev/null 2>&1"); });
    while (true) {  // keep the screen drained while recording
        orva.Pump(50);
        if (access(wav.c_str(), F_OK) == 0) {
            orva.Pump(2300);
            break;
        }
    }
    record.join();
    Reap(seq);
    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(), 0);
    server.Stop();

    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> rec((size_t)info.frames);
    sf_readf_float(f, rec.data(), info.frames);
    sf_close(f);
    unlink(wav.c_str());
    ASSERT_GE(rec.size(), 48000u);

    // 10 ms windows, loud or silent; every loud run long enough to measure
    // has one of the two pitches, and silence follows every note.
    const size_t window = 480;
    std::vector<int> state;  // 1 loud, 0 silent, -1 between
    for (size_t i = 0; i + window <= rec.size(); i += window) {
        double rms = Rms(rec, i, i + window);
        state.push_back(rms > 0.05 ? 1 : rms < 1e-4 ? 0 : -1);
    }
    int pitches440 = 0, pitches659 = 0, silences = 0;
    for (size_t a = 0; a < state.size();) {
        size_t b = a;
        while (b < state.size() && state[b] == state[a]) b++;
        if (state[a] == 1 && b - a >= 15 && a > 0 && b < state.size()) {
            std::vector<float> part(rec.begin() + (a + 2) * window, rec.begin() + (b - 2) * window);
            double hz = PeakHz(part, 48000, 300, 800);
            if (std::fabs(Cents(hz, 440.0)) < 1) pitches440++;
            else if (std::fabs(Cents(hz, 659.2551)) < 1) pitches659++;
            else ADD_FAILURE() << "a note at " << hz << " Hz";
        }
        if (state[a] == 0 && b - a >= 15) silences++;
        a = b;
    }
    EXPECT_GE(pitches440, 1);
    EXPECT_GE(pitches659, 1);
    EXPECT_GE(silences, 2);
}

// A held Z through a private PulseAudio server: on `--audio pulse`, on
// `--audio alsa` (ALSA's default device carried into the server by the pulse
// plugin), and with no `--audio` when no JACK server runs, where PulseAudio is
// the first system with a device. What reaches the server's sink is the
// note at its pitch and at the level the program renders offline, unbroken
// while it is held, and silence after the release; the status row names the
// system in use.
TEST(LiveProgram, PlaysAHeldNoteThroughPulseAudio) {
    std::string missing;
    if (!PulseServer::Available(&missing)) GTEST_SKIP() << missing;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* status;
    };
    const Case cases[] = {
        {"--audio pulse", {"--audio", "pulse"}, "audio: PulseAudio"},
        {"--audio alsa, through the pulse plugin", {"--audio", "alsa"}, "audio: ALSA"},
        {"no --audio, no JACK server", {}, "audio: PulseAudio"},
    };
    double rendered = RenderedHeldZLevel();
    ASSERT_GT(rendered, 0.05);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulseServer server;
        ASSERT_TRUE(server.Start()) << server.error();
        std::vector<std::string> env = server.Environment();
        // No JACK server to be found, whatever runs beside the test.
        env.push_back("JACK_DEFAULT_SERVER=orva-no-such-server");
        env.push_back("JACK_NO_START_SERVER=1");
        LiveOrva orva("xterm-kitty", c.args, env);
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); })) << orva.screen.Text(49);
        EXPECT_TRUE(orva.screen.Shows(c.status)) << orva.screen.Text(49);

        server.MarkRecording();
        orva.Pump(300);
        orva.Send("\x1b[122u");  // Z held for a second and a half
        orva.Pump(1500);
        orva.Send("\x1b[122;1:3u");
        orva.Pump(1000);
        std::vector<float> rec = server.Recorded();
        // The sound never stopped on the way.
        EXPECT_TRUE(orva.screen.Shows(c.status)) << orva.screen.Text(49);
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(), 0);
        ASSERT_GE(rec.size(), 48000u * 5 / 2);

        std::vector<int> state = Windows(rec);
        size_t on = 0;
        while (on < state.size() && state[on] != 1) on++;
        size_t off = on;
        while (off < state.size() && state[off] == 1) off++;
        ASSERT_GE(off - on, 120u) << "no held note of 1.2 s or more";
        std::vector<float> held(rec.begin() + (on + 2) * 480, rec.begin() + (off - 2) * 480);
        EXPECT_NEAR(Cents(PeakHz(held, 48000, 200, 400), 261.6256), 0.0, 1.0);
        EXPECT_NEAR(Rms(held) / rendered, 1.0, 0.02);
        // After the release: a few windows of the note's end, then silence
        // to the end of the recording.
        size_t silent = off;
        while (silent < state.size() && state[silent] != 0) silent++;
        EXPECT_LE(silent - off, 2u);
        ASSERT_GE(state.size() - silent, 50u);
        for (size_t w = silent; w < state.size(); w++)
            if (state[w] != 0) {
                ADD_FAILURE() << "sound " << (w - off) * 10 << " ms after the release";
                break;
            }
    }
}

// What goes wrong is said on the screen: a library patch that does not
// load, with its file, line and reason, whole; and the help ('?') lists
// the keys and the last messages over the pages until a key.
TEST(LiveProgram, ErrorsAndTheHelpAreOnTheScreen) {
    std::string data = testing::TempDir() + "orva-live-errors-XXXXXX";
    ASSERT_NE(mkdtemp(data.data()), nullptr);
    std::filesystem::create_directories(data + "/orva/patches");
    std::string broken = data + "/orva/patches/Broken.orvapatch";
    std::ofstream(broken) << "ORVA patch 1\nname = Broken\nfilter.cutoff = 300 semitones\n";
    LiveOrva orva("xterm-kitty", {"--audio", "null"}, {"XDG_DATA_HOME=" + data});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
    auto area = [&] {
        std::string text;
        for (int row = 24; row <= 28; row++)
            for (char c : orva.screen.Text(row, 1, 38))
                if (c != ' ') text += c;
        return text;
    };
    const std::string reason = broken + ":3: filter.cutoff: 300 semitones is out of range (-120 semitones to 120 semitones)";
    std::string want;
    for (char c : "Cannot load: " + reason)
        if (c != ' ') want += c;
    orva.Send("\x1b[18~\x1b[18;1:3~");  // F7: from no patch, the library's last
    // Where there is no MIDI, that message came first and keeps the area
    // for its time: this one follows it.
    EXPECT_TRUE(orva.WaitFor([&] { return area().find(want) != std::string::npos; }, 8000)) << area();

    orva.Send("\x1b[47;2u\x1b[47;2:3u");  // '?'
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("ORVA keys"); }));
    EXPECT_TRUE(orva.screen.Shows("Last messages, newest first:"));
    EXPECT_FALSE(orva.screen.Shows("F1 OSC1"));
    orva.Pump(100);  // the live displays keep to their cells
    EXPECT_TRUE(orva.screen.Shows("ORVA keys"));
    orva.Send("\x1b[97u\x1b[97;1:3u");  // any key
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("F1 OSC1"); }));
    EXPECT_FALSE(orva.screen.Shows("ORVA keys"));
    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(), 0);
    std::filesystem::remove_all(data);
}

// On a private JACK server with a MIDI keyboard: --midi-port takes a part
// of the port's name in any case (or its number) and the screen names the
// port; a port that is not there stops the start with the ports there are;
// --list-midi-ports lists them.
TEST(LiveProgram, JackMidiPortChosenByNameOrNumber) {
    if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    pid_t seq = Spawn({"jack_midiseq", "orva-live-kbd", "48000", "0", "69", "12000"});
    std::string ports;
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100; i++) {
            ports.clear();
            RunCommand("jack_lsp 2>/dev/null", &ports);
            if (ports.find("orva-live-kbd:out\n") != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }());
    std::string listing;
    EXPECT_EQ(RunCommand(std::string("'") + LIVE_ORVA_BINARY + "' --list-midi-ports", &listing), 0);
    EXPECT_NE(listing.find("MIDI input ports of JACK (when ORVA plays through JACK):\n  0  orva-live-kbd:out\n"),
              std::string::npos)
        << listing;
    for (const char* choice : {"LIVE-KBD", "0"}) {
        SCOPED_TRACE(choice);
        LiveOrva orva("xterm-kitty", {"--audio", "jack", "--midi-port", choice});
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(11).find(" MIDI in: orva-live-kbd:out ") == 0; }))
            << orva.screen.Text(11);
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(), 0);
    }
    {
        LiveOrva orva("xterm-kitty", {"--audio", "jack", "--midi-port", "nope"});
        EXPECT_EQ(orva.Exit(), 1);
        EXPECT_NE(orva.output.find("orva: there is no MIDI input port nope (ports: 0 orva-live-kbd:out); "
                                   "orva --list-midi-ports lists them"),
                  std::string::npos)
            << orva.output;
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    }
    Reap(seq);
}
