// The live program when its surroundings fail: the JACK or PulseAudio
// server going away while it plays, the terminal closing under it, and a
// terminal that floods it with bytes. Each time ORVA must stay usable or
// leave cleanly: exit status 0, the terminal's modes restored, the audio
// device released.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include <rtmidi/RtMidi.h>

#include "console/keys.h"
#include "console/term_input.h"
#include "tests/support/jack_server.h"
#include "tests/support/live_pty.h"
#include "tests/support/pulse_server.h"
#include "tests/support/measure.h"
#include "tests/support/wav.h"

namespace {

using Clock = std::chrono::steady_clock;

bool HaveJack() { return RunCommand("command -v jackd >/dev/null 2>&1") == 0; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

std::string JackPorts() {
    std::string ports;
    RunCommand("jack_lsp 2>/dev/null", &ports);
    return ports;
}

// The jackd this process started for `server` (a child of ours), or -1.
pid_t JackdChild(const std::string& server) {
    std::istringstream ids(ReadFile("/proc/self/task/" + std::to_string(getpid()) + "/children"));
    pid_t pid;
    while (ids >> pid) {
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.rfind("jackd", 0) == 0 && cmdline.find(server) != std::string::npos) return pid;
    }
    return -1;
}

// CPU time used so far by a process of ours, in seconds.
double CpuSeconds(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t name = stat.rfind(')');  // the command name may hold spaces
    if (name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {  // utime and stime are fields 14 and 15
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return (double)(user + system) / sysconf(_SC_CLK_TCK);
}

// orva on a private JACK server with a note held, logging to a file.
struct JackOrva {
    JackServer server;
    std::string log = "/tmp/orva-faults-" + std::to_string(getpid()) + ".log";
    std::unique_ptr<LiveOrva> orva;

    // Empty on success, else what went wrong.
    std::string Start() {
        if (!server.Start()) return server.error();
        unlink(log.c_str());
        orva = std::make_unique<LiveOrva>("xterm-kitty", std::vector<std::string>{"--audio", "jack", "--log", log});
        if (!orva->WaitFor([&] { return orva->screen.Shows("audio: JACK"); }))
            return "no JACK status line: " + orva->screen.Text(49);
        if (!orva->WaitFor([&] { return JackPorts().find("ORVA:") != std::string::npos; }))
            return "no ORVA ports on the server";
        orva->Send("\x1b[122u");  // Z held: a note sounding
        orva->Pump(200);
        return "";
    }

    ~JackOrva() {
        orva.reset();
        server.Stop();
        unlink(log.c_str());
        // A server that was killed leaves its socket and semaphores behind,
        // named after it.
        if (DIR* dir = opendir("/dev/shm")) {
            std::string tag = "_" + server.name() + "_";
            while (dirent* e = readdir(dir)) {
                std::string entry = e->d_name;
                if (entry.rfind("jack", 0) == 0 && entry.find(tag) != std::string::npos)
                    unlink(("/dev/shm/" + entry).c_str());
            }
            closedir(dir);
        }
    }
};

// The text libraries print when an audio server goes away; none of it may land
// on the player's screen.
bool ShowsLibraryText(const std::string& bytes) {
    for (const char* text : {"Jack", "jack", "JACK server", "Cannot", "RtApi", "pulse"})
        if (bytes.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// The server is stopped (SIGTERM: it tells its clients) or dies (SIGKILL:
// they find out by themselves). ORVA goes on drawing and taking keys, says
// once that the sound stopped, and still leaves cleanly on Escape.
TEST(LiveFaults, JackServerGoingAwayLeavesTheProgramUsable) {
    if (!HaveJack()) GTEST_SKIP() << "jackd is not installed";
    struct Case {
        const char* name;
        int signal;
        int exitMs;  // Escape to exit
    };
    // A hung server never answers: the program gives each device close two
    // seconds before it leaves without it.
    const Case cases[] = {
        {"jackd stopped (SIGTERM)", SIGTERM, 3000},
        {"jackd killed (SIGKILL)", SIGKILL, 3000},
        {"jackd hung (SIGSTOP)", SIGSTOP, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JackOrva run;
        std::string error = run.Start();
        ASSERT_EQ(error, "");
        LiveOrva& orva = *run.orva;
        size_t before = orva.output.size();
        pid_t jackd = JackdChild(run.server.name());
        ASSERT_GT(jackd, 0);
        kill(jackd, c.signal);
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("SOUND STOPPED") != std::string::npos; }))
            << orva.screen.Text(49);

        // Keys still work: F4 makes the filter page current.
        orva.Send("\x1b[S\x1b[1;1:3S");
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("\u25baF4 FLT"); }));
        orva.Pump(500);
        EXPECT_EQ(Count(ReadFile(run.log), "the sound stopped"), 1u) << ReadFile(run.log);
        EXPECT_FALSE(ShowsLibraryText(orva.output.substr(before))) << orva.output.substr(before);

        auto start = Clock::now();
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(c.exitMs + 2000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(c.exitMs));
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
        if (c.signal == SIGSTOP) kill(jackd, SIGKILL);
    }
}

// The same with the PulseAudio server that ORVA plays on, directly or
// through ALSA's pulse plugin; nor may the failing device flood the log.
TEST(LiveFaults, PulseServerGoingAwayLeavesTheProgramUsable) {
    std::string missing;
    if (!PulseServer::Available(&missing)) GTEST_SKIP() << missing;
    struct Case {
        const char* name;
        const char* api;
        const char* status;
        int signal;
        int exitMs;  // Escape to exit
    };
    const Case cases[] = {
        {"pulseaudio stopped (SIGTERM)", "pulse", "audio: PulseAudio", SIGTERM, 3000},
        {"pulseaudio killed (SIGKILL)", "pulse", "audio: PulseAudio", SIGKILL, 3000},
        {"pulseaudio hung (SIGSTOP)", "pulse", "audio: PulseAudio", SIGSTOP, 6000},
        {"pulseaudio under ALSA stopped (SIGTERM)", "alsa", "audio: ALSA", SIGTERM, 3000},
        {"pulseaudio under ALSA hung (SIGSTOP)", "alsa", "audio: ALSA", SIGSTOP, 6000},
    };
    std::string log = "/tmp/orva-faults-pulse-" + std::to_string(getpid()) + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulseServer server;
        ASSERT_TRUE(server.Start()) << server.error();
        unlink(log.c_str());
        LiveOrva orva("xterm-kitty", {"--audio", c.api, "--log", log}, server.Environment());
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows(c.status); })) << orva.screen.Text(49);
        orva.Send("\x1b[122u");  // Z held: a note sounding
        orva.Pump(300);
        size_t before = orva.output.size();
        kill(server.pid(), c.signal);
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("SOUND STOPPED") != std::string::npos; }))
            << orva.screen.Text(49);

        // Keys still work: F4 makes the filter page current.
        orva.Send("\x1b[S\x1b[1;1:3S");
        EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("\u25baF4 FLT"); }));
        // A stream whose writes all fail must not be called on at full
        // speed: the program idles as before.
        double cpu = CpuSeconds(orva.pid);
        orva.Pump(1000);
        EXPECT_LT(CpuSeconds(orva.pid) - cpu, 0.5) << "CPU seconds in one second";
        std::string logged = ReadFile(log);
        EXPECT_EQ(Count(logged, "the sound stopped"), 1u) << logged.substr(0, 2000);
        EXPECT_LE(Count(logged, "\naudio: "), 4u) << logged.substr(0, 2000);
        EXPECT_FALSE(ShowsLibraryText(orva.output.substr(before))) << orva.output.substr(before);

        auto start = Clock::now();
        orva.Send("\x1b[27u");
        EXPECT_EQ(orva.Exit(c.exitMs + 2000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(c.exitMs));
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
        if (c.signal == SIGSTOP) kill(server.pid(), SIGKILL);
    }
    unlink(log.c_str());
}

// The JACK server goes away and comes back under the same name: ORVA
// reconnects by itself within a few seconds, the status row shows it, the
// held note sounds again and the MIDI port is back.
TEST(LiveFaults, JackServerComingBackIsReconnected) {
    if (!HaveJack()) GTEST_SKIP() << "jackd is not installed";
    JackOrva run;
    std::string error = run.Start();
    ASSERT_EQ(error, "");
    LiveOrva& orva = *run.orva;
    // A second server runs through the restart: a JACK test elsewhere on the
    // machine that finds no jackd at all may clear JACK's registry, which
    // ORVA's client library keeps mapped from its first connection.
    JackServer keeper;
    ASSERT_TRUE(keeper.Start()) << keeper.error();
    run.server.Stop();
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("SOUND STOPPED") != std::string::npos; }))
        << orva.screen.Text(49);
    orva.Pump(1500);  // a few attempts while the server is away
    ASSERT_TRUE(run.server.Start()) << run.server.error();
    auto back = Clock::now();
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("audio: JACK") != std::string::npos; }, 10000))
        << orva.screen.Text(49);
    EXPECT_LT(Clock::now() - back, std::chrono::seconds(5)) << orva.screen.Text(49) << ReadFile(run.log);
    std::string ports;
    EXPECT_TRUE(orva.WaitFor([&] {
        ports = JackPorts();
        return ports.find("ORVA:midi_in\n") != std::string::npos && ports.find("ORVA:") != std::string::npos;
    })) << ports;

    std::vector<std::string> outputs = Lines(ports, "ORVA:outport");
    ASSERT_FALSE(outputs.empty()) << ports;
    std::string wav = "/tmp/orva-reconnect-" + std::to_string(getpid()) + ".wav";
    std::thread record(
        [&] { RunCommand("cd /tmp && timeout 10 jack_rec -f '" + wav + "' -d 1 '" + outputs[0] + "' >/dev/null 2>&1"); });
    auto recordEnd = Clock::now() + std::chrono::seconds(12);
    while (Clock::now() < recordEnd && access(wav.c_str(), F_OK) != 0) orva.Pump(50);
    orva.Pump(1500);  // keep the screen drained while it records
    record.join();
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> samples((size_t)(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    unlink(wav.c_str());
    EXPECT_GT(Rms(samples), 0.01) << "silent after the reconnection";

    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(5000), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    EXPECT_EQ(Count(ReadFile(run.log), "the JACK server is back"), 1u) << ReadFile(run.log);
}

// A MIDI keyboard as a JACK client of its own process: sends `messages`
// (20 ms apart) into ORVA's port, then stays, its keys as they are, until
// ended. Returns once they are sent; -1 when it could not.
pid_t HoldKeys(const std::string& name, const std::vector<std::vector<unsigned char>>& messages) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        try {
            RtMidiOut out(RtMidi::UNIX_JACK, name);
            out.openVirtualPort("out");
            if (RunCommand("jack_connect '" + name + ":out' 'ORVA:midi_in' >/dev/null 2>&1") != 0) _exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (std::vector<unsigned char> m : messages) {
                out.sendMessage(&m);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (write(ready[1], "k", 1) != 1) _exit(1);
            for (;;) pause();
        } catch (...) {
        }
        _exit(1);
    }
    close(ready[1]);
    char k = 0;
    pollfd p = {ready[0], POLLIN, 0};
    bool sent = poll(&p, 1, 10000) == 1 && read(ready[0], &k, 1) == 1;
    close(ready[0]);
    if (!sent) EndChild(pid);
    return sent ? pid : -1;
}

// A HoldKeys process, ended with the test.
struct Keyboard {
    pid_t pid;
    ~Keyboard() { EndChild(pid); }
};

// One second of ORVA's first output, recorded from the server.
std::vector<float> RecordSecond(LiveOrva& orva) {
    std::vector<std::string> outputs = Lines(JackPorts(), "ORVA:outport");
    if (outputs.empty()) return {};
    std::string wav = "/tmp/orva-held-" + std::to_string(getpid()) + ".wav";
    unlink(wav.c_str());
    std::thread record(
        [&] { RunCommand("cd /tmp && timeout 10 jack_rec -f '" + wav + "' -d 1 '" + outputs[0] + "' >/dev/null 2>&1"); });
    auto end = Clock::now() + std::chrono::seconds(12);
    while (Clock::now() < end && access(wav.c_str(), F_OK) != 0) orva.Pump(50);
    orva.Pump(1300);  // keep the screen drained while it records
    record.join();
    std::vector<float> left = ReadWavLeft(wav);
    unlink(wav.c_str());
    return left;
}

// Notes and the sustain pedal held from a JACK MIDI keyboard when the
// server goes away can never get their note-offs: ORVA lets go of them as
// the link goes, so after the reconnection it is silent, and a new note is
// not sustained by a pedal that will never come up.
TEST(LiveFaults, JackServerGoingAwayLetsGoOfTheMidiKeysAndPedal) {
    if (!HaveJack()) GTEST_SKIP() << "jackd is not installed";
    JackServer server, keeper;  // the keeper as in the reconnection's test
    ASSERT_TRUE(server.Start()) << server.error();
    std::string log = "/tmp/orva-held-" + std::to_string(getpid()) + ".log";
    unlink(log.c_str());
    LiveOrva orva("xterm-kitty", {"--audio", "jack", "--sustain-pedal", "--log", log});
    ASSERT_TRUE(orva.WaitFor([&] { return JackPorts().find("ORVA:midi_in\n") != std::string::npos; }));
    // Note 60 held, the pedal down, note 64 struck and let go under it.
    Keyboard keys{HoldKeys("orva-test-keys", {{0x90, 60, 100}, {0xb0, 64, 127}, {0x90, 64, 100}, {0x80, 64, 0}})};
    ASSERT_GT(keys.pid, 0);
    ASSERT_TRUE(orva.WaitFor([&] { return ReadFile(log).find("Note Off:       note=64") != std::string::npos; }));
    EXPECT_GT(Rms(RecordSecond(orva)), 0.01) << "the held notes sound";

    ASSERT_TRUE(keeper.Start()) << keeper.error();
    server.Stop();
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("SOUND STOPPED") != std::string::npos; }));
    orva.Pump(1000);
    ASSERT_TRUE(server.Start()) << server.error();
    EXPECT_TRUE(orva.WaitFor([&] { return orva.screen.Text(49).find("SOUND STOPPED") == std::string::npos; }, 10000));
    ASSERT_TRUE(orva.WaitFor([&] {
        std::string ports = JackPorts();
        return ports.find("ORVA:midi_in\n") != std::string::npos && ports.find("ORVA:") != std::string::npos;
    }));
    std::vector<float> after = RecordSecond(orva);
    ASSERT_FALSE(after.empty());
    EXPECT_LT(Rms(after), 1e-4) << "the keys held before the server went still sound";

    // A new note, struck and let go: ended by its release, not held by the
    // pedal that was down when the server went.
    Keyboard again{HoldKeys("orva-test-again", {{0x90, 67, 100}, {0x80, 67, 0}})};
    ASSERT_GT(again.pid, 0);
    orva.Pump(300);  // past the 0.1 s release
    EXPECT_LT(Rms(RecordSecond(orva)), 1e-4) << "the new note is sustained";
    orva.Send("\x1b[27u");
    EXPECT_EQ(orva.Exit(5000), 0);
    unlink(log.c_str());
}

// The terminal goes away: a hang-up signal, or the terminal emulator closes
// the pty (which hangs the terminal up). ORVA leaves at once and its JACK
// client goes with it.
TEST(LiveFaults, JackClientGoesWhenTheTerminalCloses) {
    if (!HaveJack()) GTEST_SKIP() << "jackd is not installed";
    for (bool closeMaster : {false, true}) {
        SCOPED_TRACE(closeMaster ? "pty master closed" : "SIGHUP");
        JackOrva run;
        std::string error = run.Start();
        ASSERT_EQ(error, "");
        LiveOrva& orva = *run.orva;
        auto start = Clock::now();
        if (closeMaster) orva.CloseMaster();
        else kill(orva.pid, SIGHUP);
        EXPECT_EQ(orva.Exit(5000), 0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(JackPorts().find("ORVA"), std::string::npos) << JackPorts();
    }
}

// The terminal stops reading (its window is frozen) while ORVA draws, so
// the pty fills; then SIGTERM. Terminal writes must not hold ORVA: it
// leaves within 100 ms, with the terminal's modes restored, and the restore
// is the last thing the terminal gets when it reads again.
TEST(LiveFaults, TerminateSignalWhileTheTerminalDoesNotRead) {
    LiveOrva orva("xterm-kitty", {"--audio", "null"});
    ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
    orva.Send("\x1b[122u\x1b[120u");  // two notes held: the displays change every frame
    orva.Pump(200);
    // Not reading from here on. Each resize brings a full repaint; twenty
    // of them are far more than the pty holds.
    for (int i = 0; i < 20; i++) {
        winsize size = {};
        size.ws_col = (unsigned short)(90 + i % 2);
        size.ws_row = 52;
        ioctl(orva.master, TIOCSWINSZ, &size);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(orva.Running());
    auto start = Clock::now();
    kill(orva.pid, SIGTERM);
    while (orva.Running() && Clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 100);
    EXPECT_EQ(orva.Exit(), 0);
    EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
    orva.Pump(300);  // the terminal reads again
    size_t leave = orva.output.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(orva.output.rfind("\x1b[<u"), leave);
    EXPECT_EQ(orva.output.find("\x1b[", leave + 1), orva.output.rfind("\x1b[23;2t")) << "a frame after the restore";
}

namespace {

// Random bytes for the flood, with the bytes that would decode as an Escape
// key press (ESC ESC, a kitty or modifyOtherKeys Escape), Ctrl+C or Ctrl+Z
// replaced: the flood must not end or stop the program before the test does. A decoder of our own follows
// the bytes in the mode the program is in; chunk ends are placed where that
// decoder is between sequences, so a pause between chunks cannot turn a
// pending ESC into the Escape key.
struct Flood {
    std::string bytes;
    std::vector<size_t> chunkEnds;
};

Flood MakeFlood(size_t size, bool kitty, uint32_t seed) {
    Flood flood;
    flood.bytes.resize(size);
    std::mt19937 random(seed);
    TermInput model;
    TermInputReset(model);
    TermEvent events[termPollEventsMax + 1];
    if (kitty) {
        const char answer[] = "\x1b[?11u";
        TermInputFeed(model, (const uint8_t*)answer, sizeof answer - 1, 0, events);
    }
    const size_t chunk = 4096;
    size_t lastEnd = 0;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = (uint8_t)random();
        // An Escape comes from an ESC after an ESC, or from the final byte
        // of a CSI sequence; only those bytes need the trial on a copy.
        // Ctrl+C and Ctrl+Z also come as the bytes 0x03 and 0x1A.
        if (b == 0x1b && model.parse == TermParse::Escape) b = 'x';
        if (b == 0x03 || b == 0x1a) b = 'x';
        bool completes = model.parse == TermParse::Csi && b >= 0x40 && b <= 0x7e;
        TermInput saved;
        if (completes) saved = model;
        int n = TermInputFeed(model, &b, 1, 0, events);
        for (int k = 0; k < n; k++) {
            const TermEvent& e = events[k];
            bool ctrlOnly = (e.controlKeyState & (LeftCtrlPressed | RightCtrlPressed)) &&
                            !(e.controlKeyState & (LeftAltPressed | RightAltPressed));
            bool quitsOrStops =
                e.virtualKey == VkEscape || (e.keyDown && ctrlOnly && (e.virtualKey == 'C' || e.virtualKey == 'Z'));
            if (e.kind != TermEventKind::Key || !quitsOrStops) continue;
            if (!completes) ADD_FAILURE() << "an Escape from byte " << i << " that the flood cannot undo";
            model = saved;
            b = 'x';  // a final byte too: the sequence ends as something else
            TermInputFeed(model, &b, 1, 0, events);
            break;
        }
        flood.bytes[i] = (char)b;
        if (model.parse == TermParse::Ground && i + 1 - lastEnd >= chunk) {
            lastEnd = i + 1;
            flood.chunkEnds.push_back(lastEnd);
        }
    }
    flood.chunkEnds.push_back(size);
    return flood;
}

// Where a page's row markers go: the column left of its rows, and its rows.
struct MarkerSpan {
    int column, firstRow, rows;
};
constexpr MarkerSpan osc1Marker = {0, 12, 10};
constexpr MarkerSpan filterMarker = {40, 18, 11};

// True when a row marker shows in the span and in no other page's.
bool MarkerOn(const VtScreen& screen, const MarkerSpan& span) {
    int inside = 0, all = 0;
    for (int r = 0; r < 50; r++)
        for (int c = 0; c < 80; c++) {
            if (screen.glyph[r][c] != U'\u25ba') continue;
            all++;
            inside += c == span.column && r >= span.firstRow && r < span.firstRow + span.rows;
        }
    return inside == 1 && all == 1;
}

}  // namespace

// 10 MB of random bytes typed at ORVA, read as fast as it can while the test
// keeps its output drained; then, after a pause longer than the decoder's
// paste and escape timeouts, Escape. Nothing of the flood may crash it or
// leave the decoder stuck, and it must still leave cleanly.
TEST(LiveFaults, TerminalInputFloodThenEscape) {
    struct Case {
        const char* term;
        bool kitty;
        const char* escape;
    };
    const Case cases[] = {
        {"xterm-kitty", true, "\x1b[27u"},
        {"xterm", false, "\x1b"},
    };
    const size_t floodBytes = 10u << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        Flood flood = MakeFlood(floodBytes, c.kitty, 20240611u);
        LiveOrva orva(c.term, {"--audio", "null"});
        orva.answerKitty = c.kitty;
        ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("Key Octave: 4"); }));
        if (c.kitty) {
            ASSERT_TRUE(orva.WaitFor([&] { return orva.screen.Shows("keys: press+release"); }));
        }

        size_t sent = 0;
        for (size_t end : flood.chunkEnds) {
            if (!orva.Send(flood.bytes.data() + sent, end - sent, 30000)) break;
            sent = end;
        }
        EXPECT_EQ(sent, floodBytes) << "orva stopped reading after " << sent << " bytes";
        ASSERT_TRUE(orva.Running()) << "orva left during the flood";

        orva.Pump((int)(pasteTimeoutMs + legacyFirstRepeatMs + 200));
        ASSERT_TRUE(orva.Running());
        // The decoder is not stuck in a sequence or a paste: page keys move
        // the row marker to the page pressed, whichever row it selects.
        orva.Send("\x1b[P");
        EXPECT_TRUE(orva.WaitFor([&] { return MarkerOn(orva.screen, osc1Marker); }));
        orva.Send("\x1b[S");
        EXPECT_TRUE(orva.WaitFor([&] { return MarkerOn(orva.screen, filterMarker); }));
        orva.Send(c.escape);
        EXPECT_EQ(orva.Exit(5000), 0);
        EXPECT_TRUE(SameModes(orva.Modes(), orva.before));
        EXPECT_NE(orva.output.find("\x1b[?1049l"), std::string::npos);
    }
}
