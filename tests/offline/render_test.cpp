#include "app/options.h"
#include "offline/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/text.h"
#include "console/pages.h"
#include "console/screen.h"
#include "console/status.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "instrument/midi_message.h"
#include "patch/factory_patches.h"
#include "patch/library.h"
#include "tests/support/measure.h"
#include "tests/support/patches.h"

#include "tests/support/sanitized.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = testing::TempDir() + "orva-render-XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs `orva render` with these arguments; returns the exit status and
    // keeps standard error.
    int Run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStderr();
        int status = RenderCommand((int)argv.size(), argv.data());
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    static std::vector<int16_t> ReadWav(const std::string& path, int& rate) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << path;
        if (!f) return {};
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        rate = info.samplerate;
        std::vector<int16_t> samples((size_t)info.frames * 2);
        EXPECT_EQ(sf_readf_short(f, samples.data(), info.frames), info.frames);
        sf_close(f);
        return samples;
    }

    fs::path dir;
    std::string err;
};

const char* const busyScore =
    "0     key F4\n"
    "0     key Right\n"
    "0     key Down\n"
    "0     key shift+Right\n"
    "0     down Z\n"
    "0.1   key F1\n"
    "0.1   key Down\n"
    "0.1   key Right\n"
    "0.25  note 67 100\n"
    "0.3   midi e0 00 30\n"
    "0.5   down M\n"
    "0.6   key RightBracket\n"
    "0.8   midi 90 40 7f\n"
    "1.0   up Z\n"
    "1.0   release 67\n"
    "1.1   midi b0 7b 00\n"
    "1.2   key Minus\n"
    "1.5   end\n";

TEST_F(RenderTest, SameScoreTwiceGivesIdenticalBytes) {
    std::string score = Write("busy.score", busyScore);
    ASSERT_EQ(Run({score, "-o", Path("a.wav"), "--screen", Path("a.txt")}), 0) << err;
    ASSERT_EQ(Run({score, "-o", Path("b.wav"), "--screen", Path("b.txt")}), 0) << err;
    std::string a = Read(Path("a.wav")), b = Read(Path("b.wav"));
    EXPECT_EQ(a.size(), 44u + 72000u * 4u);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(Read(Path("a.txt")), Read(Path("b.txt")));
    int rate;
    std::vector<int16_t> s = ReadWav(Path("a.wav"), rate);
    EXPECT_EQ(rate, 48000);
    int peak = 0;
    for (int16_t x : s) peak = std::max(peak, std::abs((int)x));
    EXPECT_GT(peak, 1000);

    // The screen file: 50 lines of 80 cells, an empty line, 50 lines of 160
    // hex digits; nothing else in the directory but the four files.
    std::ifstream in(Path("a.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[50], "");
    for (int i = 51; i < 101; i++) EXPECT_EQ(lines[i].size(), 160u);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 5);
}

TEST_F(RenderTest, EquivalentInputsGiveIdenticalFiles) {
    const char* tail = "0 down Z\n0.2 note 70 90\n0.4 up Z\n0.5 release 70\n0.7 end\n";
    struct Case {
        const char* what;
        std::string scoreA;
        const char* keysA;
        std::string scoreB;
    };
    const Case cases[] = {
        // Typed after the Tab they would edit page 1 instead of page 0.
        {"--keys are typed before the events of time 0", std::string("0 key Tab\n") + tail, "Right Down Right",
         std::string("0 key Right\n0 key Down\n0 key Right\n0 key Tab\n") + tail},
        {"Escape does nothing offline",
         "0 key Escape\n0 down Z\n0.1 down Escape\n0.2 note 70 90\n0.3 up Escape\n0.4 up Z\n0.5 release 70\n"
         "0.6 key Escape\n0.7 end\n",
         nullptr, tail},
        {"midi notes take the note paths", "0 midi 90 3c 40\n0.2 midi 91 46 5a\n0.4 midi 80 3c 00\n"
                                           "0.5 midi 90 46 00\n0.7 end\n",
         nullptr, "0 note 60 64\n0.2 note 70 90\n0.4 release 60\n0.5 release 70\n0.7 end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string a = Write("a.score", c.scoreA), b = Write("b.score", c.scoreB);
        std::vector<std::string> argsA = {a, "-o", Path("a.wav"), "--screen", Path("a.txt")};
        if (c.keysA) argsA.insert(argsA.end(), {"--keys", c.keysA});
        ASSERT_EQ(Run(argsA), 0) << err;
        ASSERT_EQ(Run({b, "-o", Path("b.wav"), "--screen", Path("b.txt")}), 0) << err;
        EXPECT_TRUE(Read(Path("a.wav")) == Read(Path("b.wav")));
        EXPECT_EQ(Read(Path("a.txt")), Read(Path("b.txt")));
    }
}

// The WAV holds, sample for sample, what RenderStream gives for the same
// engine calls made directly between blocks, the last block shorter.
TEST_F(RenderTest, MatchesTheEngineCalledDirectly) {
    std::string score = Write("s.score",
                              "0 note 60 100\n"
                              "0.1 note 67 80\n"
                              "0.25 release 60\n"
                              "0.3 midi e0 00 50\n"
                              "0.5 midi b0 7b 00\n"
                              "0.55 note 72 127\n"
                              "0.8 end\n");
    ASSERT_EQ(Run({score, "-o", Path("s.wav"), "--rate", "44100", "--block", "700"}), 0) << err;
    int rate = 0;
    std::vector<int16_t> wav = ReadWav(Path("s.wav"), rate);
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(wav.size(), 35280u * 2);  // round(0.8 x 44100)

    EngineSetThreaded(synth, false);
    EngineStartup(synth);
    synth.sampleRate = 44100;
    std::vector<int16_t> direct;
    int16_t buffer[700 * 2];
    for (uint32_t first = 0; first < 35280; first += 700) {
        // The first block at or after each event's frame: 0, 4410 -> 4900,
        // 11025 -> 11200, 13230 -> 13300, 22050 -> 22400, 24255 -> 24500.
        if (first == 0) PostNoteOn(synth, 60, 100);
        if (first == 4900) PostNoteOn(synth, 67, 80);
        if (first == 11200) PostReleaseNote(synth, 60);
        if (first == 13300) MidiShortMessage(instrument, 0x5000e0, 300);
        if (first == 22400) PostReleaseAllVoices(synth);
        if (first == 24500) PostNoteOn(synth, 72, 127);
        uint32_t frames = std::min<uint32_t>(700, 35280 - first);
        RenderStream(0, buffer, frames * 4, &synth);
        direct.insert(direct.end(), buffer, buffer + frames * 2);
    }
    ASSERT_EQ(direct.size(), wav.size());
    size_t firstDifference = wav.size();
    for (size_t i = 0; i < wav.size() && firstDifference == wav.size(); i++)
        if (wav[i] != direct[i]) firstDifference = i;
    EXPECT_EQ(firstDifference, wav.size()) << "first difference at frame " << firstDifference / 2;
}

// The MIDI file of the reader's own test: 120 BPM then 60 BPM from 1 s;
// notes at 0 s, 0.5 s (running status across a sysex) and 2.0 s.
const uint8_t twoTrackFile[] = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
    'M', 'T', 'r', 'k', 0, 0, 0, 28,
    0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20,            // tempo 500000 us
    0x00, 0xff, 0x01, 0x04, 'o', 'r', 'v', 'a',          // text
    0x81, 0x40, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40,      // 192: tempo 1000000 us
    0x81, 0x10, 0xff, 0x2f, 0x00,                        // 336: end of track
    'M', 'T', 'r', 'k', 0, 0, 0, 35,
    0x00, 0xc0, 0x05,                                    // program 5
    0x00, 0x90, 0x3c, 0x64,                              // 0: note on 60
    0x18, 0x3c, 0x00,                                    // 24: off, running status
    0x00, 0xf0, 0x03, 0x43, 0x12, 0xf7,                  // sysex
    0x48, 0x40, 0x64,                                    // 96: note on 64
    0x18, 0x80, 0x40, 0x00,                              // 120: note off 64
    0x81, 0x28, 0x90, 0x43, 0x64,                        // 288: note on 67
    0x18, 0x43, 0x00,                                    // 312: off
    0x18, 0xff, 0x2f, 0x00,                              // 336: end of track
};

TEST_F(RenderTest, MidiFileNotesSoundFromTheirBlocks) {
    std::string path = Write("two.mid", std::string((const char*)twoTrackFile, sizeof twoTrackFile));
    Score score;
    std::string error;
    ASSERT_TRUE(LoadScore(path, score, error)) << error;
    RenderSettings settings;
    settings.rate = 48000;
    settings.block = 700;
    std::vector<int16_t> left;
    ASSERT_TRUE(RenderScore(instrument, score, settings, [&](const int16_t* s, uint32_t frames) {
        for (uint32_t i = 0; i < frames; i++) left.push_back(s[2 * i]);
        return true;
    }));
    ASSERT_EQ(left.size(), 216000u);  // the file's 2.5 s + 2 s

    // Sounding spans [on, off): each edge is the first 700-frame block at or
    // after round(t x 48000). The engine's default amplifier envelope is
    // off, so a note sounds exactly while its gate is on.
    struct Span {
        size_t on, off;
    };
    const Span spans[] = {{0, 6300}, {24500, 30100}, {96600, 108500}};
    size_t silentFrom = 0;
    for (const Span& s : spans) {
        SCOPED_TRACE(s.on);
        for (size_t i = silentFrom; i < s.on; i++) ASSERT_EQ(left[i], 0) << "frame " << i;
        size_t onset = s.on;
        while (onset < s.off && left[onset] == 0) onset++;
        EXPECT_LT(onset, s.on + 4);  // the first sample may sit on a zero crossing
        bool soundsAtEnd = false;
        for (size_t i = s.off - 100; i < s.off; i++) soundsAtEnd |= left[i] != 0;
        EXPECT_TRUE(soundsAtEnd);
        silentFrom = s.off;
    }
    for (size_t i = silentFrom; i < left.size(); i++) ASSERT_EQ(left[i], 0) << "frame " << i;
}

// A format-0 Standard MIDI File (96 ticks to the quarter note at the default
// 120 bpm: 0.5 s) of (tick, status, data1, data2) events, those on
// `dropChannel` (1..16) left out.
struct SmfEvent {
    uint32_t tick;
    uint8_t status, data1, data2;
};

std::string SmfOf(const std::vector<SmfEvent>& events, int dropChannel = 0) {
    std::string track;
    uint32_t at = 0;
    auto vlq = [&](uint32_t v) {
        std::string bytes(1, (char)(v & 0x7f));
        while (v >>= 7) bytes.insert(bytes.begin(), (char)(0x80 | (v & 0x7f)));
        track += bytes;
    };
    for (const SmfEvent& e : events) {
        if ((e.status & 0x0f) + 1 == dropChannel) continue;
        vlq(e.tick - at);
        at = e.tick;
        track += {(char)e.status, (char)e.data1, (char)e.data2};
    }
    vlq(events.back().tick - at);
    track += {'\xff', '\x2f', '\x00'};
    auto be32 = [](uint32_t v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    return std::string("MThd") + be32(6) + std::string{0, 0, 0, 1, 0, 96} + "MTrk" + be32((uint32_t)track.size()) +
           track;
}

// Two channels doubling pitches, as multi-channel music does: a voice freed
// below a sounding note takes the note's second strike, so the pitch holds
// two voices, released in either order. The last note-off is at 1.75 s.
const std::vector<SmfEvent> doubledNotes = {
    {0, 0x90, 48, 100},   {0, 0x90, 60, 100},   // voices 0 and 1
    {48, 0x80, 48, 0},                           // voice 0 free
    {96, 0x91, 60, 90},                          // channel 2: 60 again, voice 0
    {144, 0x80, 60, 0},   {192, 0x91, 60, 0},   // channel 1 lets go first
    {240, 0x90, 50, 100}, {240, 0x91, 69, 100}, // voices 0 and 1
    {264, 0x80, 50, 0},   {288, 0x90, 69, 80},  // channel 1: 69 again, voice 0
    {312, 0x81, 69, 0},   {336, 0x80, 69, 0},   // channel 2 lets go first
};

TEST_F(RenderTest, DoubledNotesOnTwoChannelsEndWithTheirNoteOffs) {
    std::string both = Write("both.mid", SmfOf(doubledNotes));
    std::string one = Write("one.mid", SmfOf(doubledNotes, 2));
    std::string two = Write("two.mid", SmfOf(doubledNotes, 1));
    auto render = [&](std::vector<std::string> args) {
        std::string out = Path("out.wav");
        args.insert(args.end(), {"-o", out});
        EXPECT_EQ(Run(args), 0) << err;
        int rate = 0;
        return ReadWav(out, rate);
    };
    std::vector<int16_t> all = render({both});
    ASSERT_EQ(all.size(), 2u * 180000);  // 1.75 s + 2 s
    // The engine's default amplifier envelope is off, so a released voice
    // ends at once: everything after the last note-off's block is silent.
    size_t sounding = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] != 0) sounding = i / 2;
    }
    EXPECT_LT(sounding, 84000u);
    EXPECT_GE(sounding, 84000u - 480);

    // --channels plays exactly the channels it names.
    EXPECT_EQ(render({both, "--channels", "1"}), render({one}));
    EXPECT_EQ(render({both, "--channels=2,5-16"}), render({two}));
    std::vector<int16_t> none = render({both, "--channels", "3-16"});
    EXPECT_EQ(none, std::vector<int16_t>(all.size(), 0));
}

// Every Standard MIDI File of these Debian packages that is installed,
// rendered whole, is silent 2 s after its music ends.
TEST_F(RenderTest, DebianMidiFilesEndSilent) {
#ifdef ORVA_SANITIZED
    GTEST_SKIP() << "hours of music: rendered in the optimised build only";
#endif
    std::vector<std::string> paths;
    if (FILE* p = popen("dpkg -L openttd-openmsx chuck-data planetblupi-music-midi 2>/dev/null | grep -i '\\.mid$'",
                        "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string path = line;
            while (!path.empty() && path.back() == '\n') path.pop_back();
            if (fs::is_regular_file(path)) paths.push_back(path);
        }
        pclose(p);
    }
    if (paths.empty()) GTEST_SKIP() << "no MIDI files of openttd-openmsx, chuck-data or planetblupi-music-midi";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Score score;
        std::string error;
        ASSERT_TRUE(LoadScore(path, score, error)) << error;
        RenderSettings settings;  // 48 kHz; the length is the music's and 2 s
        uint64_t total = RenderFrameCount(score, settings), frame = 0;
        ASSERT_EQ(total, (uint64_t)std::llround((score.lastTime + 2.0) * 48000));
        double tailSquares = 0, peak = 0;
        ASSERT_TRUE(RenderScore(instrument, score, settings, [&](const int16_t* s, uint32_t frames) {
            for (uint32_t i = 0; i < frames; i++, frame++) {
                if (frame + 24000 < total) continue;  // the last 0.5 s
                for (int c = 0; c < 2; c++) tailSquares += (double)s[2 * i + c] * s[2 * i + c];
            }
            for (uint32_t i = 0; i < 2 * frames; i++) peak = std::max(peak, std::fabs((double)s[i]));
            return true;
        }));
        EXPECT_GT(peak, 1000) << "no music";
        EXPECT_EQ(tailSquares, 0.0) << "RMS " << std::sqrt(tailSquares / 48000);
    }
}

// A render runs far faster than the music: its log is bounded by the
// score's seconds, so a dense score's log is whole and only a score that
// floods it is cut.
TEST_F(RenderTest, TheLogIsBoundedByTheScoresTime) {
    struct Case {
        int count;
        double step;  // seconds between messages
        size_t logged;
        const char* notLogged;
    };
    const Case cases[] = {
        {1600, 0.0025, 1600, nullptr},  // 400 a second for 4 s
        {2000, 0.0, 500, "log: 1500 lines not logged (more than 500 in one second)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string text;
        for (int i = 0; i < c.count; i++) {
            char line[64];
            std::snprintf(line, sizeof line, "%.4f midi b0 01 %02x\n", 0.5 + i * c.step, i % 128);
            text += line;
        }
        Score score;
        ScoreError error;
        ASSERT_TRUE(ParseScoreText(text, score, error));
        std::string log;
        DebugSetCapture(&log);
        ASSERT_TRUE(RenderScore(instrument, score, RenderSettings{}, [](const int16_t*, uint32_t) { return true; }));
        DebugSetCapture(nullptr);
        EXPECT_EQ(Count(log, "Control Change: control=1 "), c.logged);
        if (c.notLogged)
            EXPECT_EQ(Count(log, c.notLogged), 1u) << log.substr(log.size() - 200);
        else
            EXPECT_EQ(Count(log, "not logged"), 0u);
    }
}

TEST_F(RenderTest, SustainPedalFromTheSettingsFileOrTheCommandLine) {
    // A note released under the pedal: still sounding a second later only
    // with the pedal switched on, by the settings file or the option; the
    // option wins over the file.
    std::string score = Write("pedal.score", "0 midi 90 45 64\n0 midi b0 40 7f\n0.2 midi 80 45 00\n1.5 end\n");
    fs::create_directories(dir / "config" / "orva");
    std::ofstream(dir / "config" / "orva" / "orva.conf") << "sustain-pedal = on\n";
    struct Case {
        bool file;
        std::vector<std::string> options;
        bool sounding;
    };
    const Case cases[] = {
        {false, {}, false},
        {false, {"--sustain-pedal"}, true},
        {true, {}, true},
        {true, {"--no-sustain-pedal"}, false},
    };
    const char* saved = getenv("XDG_CONFIG_HOME");
    std::string savedValue = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.options.size());
        setenv("XDG_CONFIG_HOME", (dir / (c.file ? "config" : "none")).c_str(), 1);
        std::vector<std::string> args = {score, "-o", Path("p.wav")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Run(args), 0) << err;
        int rate;
        std::vector<int16_t> s = ReadWav(Path("p.wav"), rate);
        ASSERT_EQ(s.size(), 72000u * 2);
        int peak = 0;
        for (size_t i = 48000 * 2; i < s.size(); i++) peak = std::max(peak, std::abs((int)s[i]));
        if (c.sounding) EXPECT_GT(peak, 1000);
        else EXPECT_EQ(peak, 0);
    }
    if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

// --keys reach an effect's settings as the live keys do: Enter on the
// echo's row, a setting lowered; the saved patch holds it, and rendering
// from that patch sounds the same as from the keys.
TEST_F(RenderTest, KeysReachTheEffectSettings) {
    std::string score = Write("s.txt", "0 note 60 100\n0.2 release 60\n1.5 end\n");
    ASSERT_EQ(Run({score, "-o", Path("keys.wav"), "--keys",
                   "F6 Right Down Down Down Down Right Enter Down Left Down Down shift+Left Backspace",
                   "--save-patch", Path("p.orvapatch")}),
              0)
        << err;
    std::string text = Read(Path("p.orvapatch"));
    EXPECT_NE(text.find("\n# FX Echo\nfx.echo.mix = 45 %\nfx.echo.delay.left = 400 ms\n"), std::string::npos) << text;
    ASSERT_EQ(Run({score, "-o", Path("patch.wav"), "--patch", Path("p.orvapatch")}), 0) << err;
    EXPECT_EQ(Read(Path("keys.wav")), Read(Path("patch.wav")));
}

TEST_F(RenderTest, Length) {
    struct Case {
        const char* score;
        const char* seconds;
        uint32_t rate;
        uint64_t frames;
    };
    const Case cases[] = {
        {"", nullptr, 48000, 96000},
        {"0 note 60 1\n1.5 release 60\n", nullptr, 48000, 168000},
        {"0 note 60 1\n1 end\n", nullptr, 48000, 48000},
        {"0 note 60 1\n1 end\n", "0.5", 48000, 24000},
        {"0 note 60 1\n", "0", 48000, 0},
        {"1.00001 end\n", nullptr, 44100, 44100},  // round(44100.441)
        {"0.0000114 end\n", nullptr, 44100, 1},    // round(0.50274)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        Score score;
        ScoreError error;
        ASSERT_TRUE(ParseScoreText(c.score, score, error));
        RenderSettings settings;
        settings.rate = c.rate;
        if (c.seconds) {
            settings.hasSeconds = true;
            ASSERT_TRUE(ParseSeconds(c.seconds, settings.seconds));
        }
        EXPECT_EQ(RenderFrameCount(score, settings), c.frames);
    }
}

// Score files are read through a limit, whatever they are: a file that says
// its size, one that never ends, a MIDI file. Up to the limit is fine.
TEST_F(RenderTest, ScoresLargerThanTheLimitAreRefused) {
    std::string atLimit = "0.5 end #";
    atLimit.resize(scoreMaxBytes, 'x');
    std::string midi((const char*)twoTrackFile, sizeof twoTrackFile);
    midi.resize(scoreMaxBytes + 1, '\0');  // junk after the tracks is ignored, but too much is read
    // A name with controls in it is quoted escaped: it cannot drive the
    // terminal the message lands on.
    std::string hostile = Write("over\x1b]0;owned\x07.score", atLimit + "x");
    struct Case {
        std::string path;
        bool loads;
        std::string shown;  // the path in the message
    };
    const Case cases[] = {
        {Write("limit.score", atLimit), true, ""},
        {Write("over.score", atLimit + "x"), false, Path("over.score")},
        {"/dev/zero", false, "/dev/zero"},
        {Write("over.mid", midi), false, Path("over.mid")},
        {hostile, false, Path("over\\x1b]0;owned\\x07.score")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Score score;
        std::string error;
        EXPECT_EQ(LoadScore(c.path, score, error), c.loads) << error;
        if (c.loads) EXPECT_EQ(ScoreLength(score), 0.5);
        else EXPECT_EQ(error, "orva render: score '" + c.shown + "' is larger than the limit of 64 MB\n");
    }
}

TEST_F(RenderTest, BadArgumentsFailWithoutOutput) {
    std::string score = Write("ok.score", "0 note 60 64\n0.1 end\n");
    std::string broken = Write("broken.mid", std::string((const char*)twoTrackFile, 60));
    fs::create_directory(dir / "out");
    std::string out = Path("out/x.wav");
    std::string hostile = Write("hostile.score", "0 note 60 64\n0.1 note 62 \x9b\x1b[31m\n");
    const std::string usage = "usage: orva render SCORE -o OUT.wav";
    const std::string channelsMessage =
        "orva render: --channels must list MIDI channels 1 to 16 and ranges of them, such as 1-9,11-16, not ";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
        bool usage;
    };
    const Case cases[] = {
        {{}, "orva render: missing SCORE", true},
        {{score}, "orva render: missing -o OUT.wav", true},
        {{score, "-o"}, "orva render: '-o' needs a value", false},
        {{score, "-o", out, "--frobnicate"}, "orva render: unknown option '--frobnicate'", true},
        {{score, score, "-o", out}, "orva render: more than one SCORE: '" + score + "' and '" + score + "'", false},
        {{score, "-o", out, "--rate", "0"},
         "orva render: --rate must be a whole number of Hz from 8000 to 192000, not '0'", false},
        {{score, "-o", out, "--rate=44.1"},
         "orva render: --rate must be a whole number of Hz from 8000 to 192000, not '44.1'", false},
        {{score, "-o", out, "--block", "0"},
         "orva render: --block must be a whole number of frames from 1 to 65536, not '0'", false},
        {{score, "-o", out, "--block", "65537"},
         "orva render: --block must be a whole number of frames from 1 to 65536, not '65537'", false},
        {{score, "-o", out, "--seconds", "1e3"},
         "orva render: --seconds must be a decimal number of seconds (such as 2.5, at most 1e9), not '1e3'", false},
        {{score, "-o", out, "--seconds", "99999"},
         "orva render: a render of 4799952000 frames is too long for a WAV file (at most 1073740799)", false},
        {{score, "-o", out, "--keys", "F4 Home"},
         std::string("orva render: --keys: unknown key 'Home' (keys: ") + scoreKeyNames + ")", false},
        {{score, "-o", out, "--gain", "-61"},
         "orva render: --gain must be a decimal number of dB from -60 to +60, such as -6 or -1.5, not '-61'", false},
        {{score, "-o", out, "--gain", "loud"},
         "orva render: --gain must be a decimal number of dB from -60 to +60, such as -6 or -1.5, not 'loud'", false},
        {{score, "-o", out, "--channels", "0"}, channelsMessage + "'0'", false},
        {{score, "-o", out, "--channels=1-9,,11-16"}, channelsMessage + "'1-9,,11-16'", false},
        {{score, "-o", out, "--channels", "12-10"}, channelsMessage + "'12-10'", false},
        // What the user typed or wrote is shown with its controls escaped,
        // so it cannot drive the terminal.
        {{score, "-o", out, "--keys", "\x1b[2J\x1b]0;owned\x07"},
         std::string("orva render: --keys: unknown key '\\x1b[2J\\x1b]0;owned\\x07' (keys: ") + scoreKeyNames + ")", false},
        {{score, "-o", out, "--rate", "4\n8000\xff"},
         "orva render: --rate must be a whole number of Hz from 8000 to 192000, not '4\\x0a8000\\xff'", false},
        {{hostile, "-o", out}, hostile + ":2: velocity '\\x9b\\x1b[31m' out of range 0..127", false},
        {{Path("none\r.score"), "-o", out},
         "orva render: cannot read score '" + Path("none\\x0d.score") + "': No such file or directory", false},
        {{Path("none.score"), "-o", out},
         "orva render: cannot read score '" + Path("none.score") + "': No such file or directory", false},
        {{Path("out"), "-o", out}, "orva render: cannot read score '" + Path("out") + "': Is a directory", false},
        {{broken, "-o", out}, broken + ":50: chunk 'MTrk' of 35 bytes runs past the end of the file", false},
        {{score, "-o", Path("out/none/x.wav")},
         "orva render: cannot write '" + Path("out/none/x.wav") + "': No such file or directory", false},
        {{score, "-o", out, "--screen", Path("out/none/x.txt")},
         "orva render: cannot write '" + Path("out/none/x.txt") + "': No such file or directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_EQ(err.substr(0, err.find('\n')), c.message);
        EXPECT_EQ(err.find(usage) != std::string::npos, c.usage);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

}  // namespace

// A patch with effects on plays through them: applying it puts its effects
// on the stream, as switching them on the FX page does.
// A chord far too loud for the output: the render says how many samples
// clipped and which gain would fit, and with that gain nothing clips and
// the render says nothing. The gain is a plain level after the effects:
// -6.02 dB halves every sample, to the rounding of 16 bits, and 0 dB
// changes no byte.
TEST_F(RenderTest, GainLowersTheOutputAndAClippedRenderSaysWhichGainFits) {
    std::string score = Write("loud.score",
                              "0 note 48 127\n0 note 55 127\n0 note 60 127\n0 note 64 127\n0 note 67 127\n"
                              "0.5 release 48\n0.5 release 55\n0.5 release 60\n0.5 release 64\n"
                              "0.5 release 67\n0.6 end\n");
    // The output level raised to 125 %: the saturator reaches full scale.
    std::string keys;
    for (int i = 0; i < 16; i++) keys += "Plus ";
    std::string plain = Path("plain.wav"), none = Path("none.wav"), fitted = Path("fitted.wav"),
                half = Path("half.wav");
    ASSERT_EQ(Run({score, "-o", plain, "--keys", keys}), 0);
    std::string report = err;
    ASSERT_EQ(Run({score, "-o", none, "--keys", keys, "--gain", "0"}), 0);
    EXPECT_EQ(Read(none), Read(plain));
    EXPECT_EQ(err, report);
    int rate;
    std::vector<int16_t> loud = ReadWav(plain, rate);
    size_t atRails = 0;
    for (int16_t x : loud) atRails += x >= 32767 || x <= -32768;
    ASSERT_GT(atRails, 0u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "orva render: %zu samples clipped, peak +", atRails);
    EXPECT_EQ(report.rfind(expected, 0), 0u) << report;
    size_t at = report.find("--gain ");
    ASSERT_NE(at, std::string::npos) << report;
    std::string gain = report.substr(at + 7, report.find(' ', at + 7) - at - 7);
    EXPECT_EQ(report.substr(report.size() - 11), " would fit\n") << report;

    ASSERT_EQ(Run({score, "-o", fitted, "--keys", keys, "--gain", gain}), 0);
    EXPECT_EQ(err, "");
    for (int16_t x : ReadWav(fitted, rate)) ASSERT_TRUE(x < 32767 && x > -32768);

    ASSERT_EQ(Run({score, "-o", half, "--keys", keys, "--gain=-6.0206"}), 0);
    std::vector<int16_t> halved = ReadWav(half, rate);
    ASSERT_EQ(halved.size(), loud.size());
    for (size_t i = 0; i < loud.size(); i++) {
        if (loud[i] == 32767 || loud[i] == -32768) continue;  // held at a rail
        ASSERT_LE(std::abs(2 * halved[i] - loud[i]), 1) << i;
    }
}

TEST(RenderPatchTest, APatchWithEffectsOnPlaysThroughThem) {
    Patch patch;
    std::string error;
    ASSERT_TRUE(PatchRead("ORVA patch 1\nname = Echo\nfx.enabled = on\nfx.echo = on\n", "echo", patch, error))
        << error;
    Score score;
    ScoreError scoreError;
    ASSERT_TRUE(ParseScoreText("0 note 60 100\n0.1 release 60\n1 end\n", score, scoreError));
    auto render = [&](bool withPatch) {
        RenderSettings settings;
        if (withPatch) settings.patch = patch;
        std::vector<float> left;
        static Instrument s;
        RenderScore(s, score, settings, [&](const int16_t* samples, uint32_t frames) {
            for (uint32_t i = 0; i < frames; i++) left.push_back((float)samples[2 * i] / 32768.0f);
            return true;
        });
        return left;
    };
    std::vector<float> dry = render(false), wet = render(true);
    // After the note: silence dry, the echo's repeats wet.
    EXPECT_LT(Rms(dry, 24000, 43200), 1e-4);
    EXPECT_GT(Rms(wet, 24000, 43200), 0.01);
}

namespace {

// A screen file's line as cells: its UTF-8 glyphs one by one.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < line.size();) {
        size_t n = Utf8SequenceLength(line, i);
        if (n == 0) n = 1;
        cells.push_back(line.substr(i, n));
        i += n;
    }
    return cells;
}

// The page rows of a screen file (glyphs and colours), as Panels() of the
// console's tests reads them: the output level readout and every page row
// with its markers, the oscillators' titles up to their frequency.
std::string PageCells(const std::string& dump) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < dump.size();) {
        size_t end = dump.find('\n', at);
        lines.push_back(dump.substr(at, end - at));
        at = end + 1;
    }
    auto span = [&](int row, int column, int width) {
        std::vector<std::string> cells = Cells(lines.at((size_t)row));
        std::string out;
        for (int c = column; c < column + width; c++) out += cells.at((size_t)c);
        return out + "|" + lines.at((size_t)(51 + row)).substr((size_t)(2 * column), (size_t)(2 * width)) + "\n";
    };
    std::string out = span(10, 1, 19);
    for (int page = 0; page < pageCount; page++)
        for (int row = 0; row < pageTable[page].rows; row++) {
            Coord at = Offset(pagePosition[page], -1, row);
            out += span(at.y, at.x, page <= 1 && row == 0 ? 9 : pageRowWidth + 2);
        }
    return out;
}

}  // namespace

// For every factory patch, `orva render --patch NAME --screen` shows on its
// pages exactly the values `--save-patch` writes: the pages as they are
// drawn from the saved file, and its name on the status line.
TEST_F(RenderTest, EveryFactoryPatchShowsTheValuesItsSavedFileHolds) {
    std::string score = Write("s.txt", "0 note 60 100\n0.3 release 60\n0.5 end\n");
    for (int i = 0; i < factoryPatchCount; i++) {
        const char* name = factoryPatches[i].name;
        SCOPED_TRACE(name);
        std::string screen = Path("s.screen"), saved = Path("s.orvapatch");
        ASSERT_EQ(Run({score, "-o", Path("o.wav"), "--patch", name, "--screen", screen, "--save-patch", saved}), 0);
        Patch patch;
        std::string error;
        ASSERT_TRUE(LoadPatchFile(saved, patch, error)) << error;
        auto reference = std::make_unique<Instrument>();
        RenderStartup(*reference, 48000);
        InstrumentApplyPatch(*reference, patch);
        DrawPages(*reference);
        DrawOutputLevel(reference->synth);
        std::string shown = Read(screen);
        EXPECT_EQ(PageCells(shown), PageCells(ScreenDump()));
        EXPECT_NE(shown.find(std::string(" Patch: ") + name + " "), std::string::npos);
    }

    // A Program Change loads, draws and says so, as the live program does.
    std::string changes = Write("pc.txt", "0 midi c0 05\n0.2 note 60 100\n0.5 end\n");
    ASSERT_EQ(Run({changes, "-o", Path("o.wav"), "--program-change", "--screen", Path("pc.screen")}), 0);
    Patch fifth;
    std::string error;
    ASSERT_TRUE(LoadLibraryEntry(ListLibrary()[5], fifth, error)) << error;
    auto reference = std::make_unique<Instrument>();
    RenderStartup(*reference, 48000);
    InstrumentApplyPatch(*reference, fifth);
    DrawPages(*reference);
    DrawOutputLevel(reference->synth);
    std::string shown = Read(Path("pc.screen"));
    EXPECT_EQ(PageCells(shown), PageCells(ScreenDump()));
    EXPECT_NE(shown.find(" Program Change 5: '" + fifth.name + "'"), std::string::npos) << shown.substr(0, 4100);
}
