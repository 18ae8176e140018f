#include "devices/midi_input.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <rtmidi/RtMidi.h>

#include "base/debug.h"
#include "devices/audio_out.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "tests/support/jack_server.h"
#include "tests/support/measure.h"
#include "instrument/midi_message.h"
#include "tests/support/device_feed.h"
#include "tests/support/patches.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Call {
    uint32_t message;
    uint32_t param1;
    bool operator==(const Call&) const = default;
};

void Record(void* context, uint32_t message, uint32_t param1, uint32_t param2) {
    EXPECT_EQ(param2, 1234u);
    static_cast<std::vector<Call>*>(context)->push_back({message, param1});
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Closes the input and stops capturing on every way out of a test.
struct InputSession {
    std::string log;
    InputSession() { DebugSetCapture(&log); }
    ~InputSession() {
        CloseMidiInput(0);
        DebugSetCapture(nullptr);
    }
};

// A jack_midiseq client playing note 60 and note 64 in turn, 20 ms each, in
// a 100 ms loop, on its output port NAME:out.
class Sequencer {
public:
    explicit Sequencer(const char* name) : name_(name) {
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("jack_midiseq", "jack_midiseq", name, "4800", "0", "60", "960", "2400", "64", "960",
                   (char*)nullptr);
            _exit(127);
        }
    }
    ~Sequencer() { Stop(); }
    bool WaitForPort() const {
        for (int i = 0; i < 100; i++) {
            std::string ports;
            RunCommand("jack_lsp 2>/dev/null", &ports);
            if (ports.find(name_ + ":out\n") != std::string::npos) return true;
            Sleep(20);
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// The test instrument playing through JACK, as the live program runs it:
// the MIDI input's port joins the audio output's client, whose process
// callback plays what arrives. The voices are read once both are closed.
class MidiJackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (RunCommand("command -v jackd >/dev/null 2>&1") == 0) started = server.Start();
    }
    static void TearDownTestSuite() { server.Stop(); }
    void SetUp() override {
        if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(started) << server.error();
        SetUpInstrument(48000);
        synth.ampEnvelope.enabled = true;
        // Released voices stay in their release until both are closed.
        SetEnvelopeTimes(synth.ampEnvelope, 0.01f, 0.1f, 0.5f, 1.0f);
        ASSERT_TRUE(OpenAudio({AudioApi::Jack, true}, TestInstrumentSource())) << AudioFailure();
        StartAudio();
    }
    void TearDown() override { CloseAudio(); }

    // After the input is closed: notes 60 and 64 both came in and went out,
    // with time stamps in order and within the time the input was open, and
    // each note's voice is in the state its last logged message left it.
    void ExpectPlayed(const std::string& log, int openMs) {
        uint32_t last = 0;
        for (size_t at = log.find("s #01 Note"); at != std::string::npos; at = log.find("s #01 Note", at + 1)) {
            unsigned sec = 0, ms = 0;
            size_t start = log.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            ASSERT_EQ(std::sscanf(log.c_str() + start, "%u.%3u", &sec, &ms), 2) << log.substr(start, 40);
            uint32_t stamp = sec * 1000 + ms;
            EXPECT_GE(stamp, last);
            EXPECT_LE(stamp, (uint32_t)openMs + 50);
            last = stamp;
        }
        for (int note : {60, 64}) {
            SCOPED_TRACE(note);
            std::string on = "Note On:        note=" + std::to_string(note) + " velocity=64\n";
            std::string off = "Note Off:       note=" + std::to_string(note) + " velocity=64\n";
            EXPECT_GE(Count(log, on), 2u) << log;
            EXPECT_GE(Count(log, off), 2u) << log;
            bool held = log.rfind(on) > log.rfind(off) || log.rfind(off) == std::string::npos;
            int voice = -1;
            for (int v = 0; v < voiceCount; v++)
                if (synth.voiceNote[v] == note && synth.ampEnvState[v].stage != Off) voice = v;
            ASSERT_GE(voice, 0);
            EXPECT_EQ(synth.ampEnvState[voice].gate, held);
            EXPECT_EQ(synth.ampEnvState[voice].stage == Release, !held);
        }
    }

    static inline JackServer server;
    static inline bool started = false;
};

}  // namespace

TEST(MidiInput, SplitsWhatTheLibraryDelivers) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {{0x90, 0x3c, 0x40}, {{MimData, 0x403c90}}},
        {{0xc5, 0x0c}, {{MimData, 0x0cc5}}},
        {{0xf8}, {{MimData, 0xf8}}},
        {{0xf2, 0x01, 0x02}, {{MimData, 0x0201f2}}},
        // Too short for its kind: never a release of note 60 or of note 0.
        {{0x90, 0x3c}, {{MimError, 0x3c90}}},
        {{0x90}, {{MimError, 0x90}}},
        {{0xe0, 0x10}, {{MimError, 0x10e0}}},
        {{0xb0, 0x7b}, {{MimError, 0x7bb0}}},
        // Several messages in one delivery, running status, real time between.
        {{0x90, 0x3c, 0x40, 0x80, 0x3c, 0x00}, {{MimData, 0x403c90}, {MimData, 0x003c80}}},
        {{0x90, 0x3c, 0x40, 0x3e, 0x41}, {{MimData, 0x403c90}, {MimData, 0x413e90}}},
        {{0x90, 0x3c, 0xf8, 0x40}, {{MimData, 0xf8}, {MimData, 0x403c90}}},
        {{0x90, 0x3c, 0x80, 0x3c, 0x00}, {{MimError, 0x3c90}, {MimData, 0x003c80}}},
        {{0x3c, 0x40}, {{MimError, 0x403c}}},
        // System exclusive: its length; it ends running status.
        {{0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}, {{MimLongData, 6}}},
        {{0xf0, 0x7e, 0x90, 0x3c, 0x40}, {{MimLongData, 2}, {MimData, 0x403c90}}},
        {{0x90, 0x3c, 0x40, 0xf0, 0xf7, 0x3e, 0x40}, {{MimData, 0x403c90}, {MimLongData, 2}, {MimError, 0x403e}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::vector<Call> calls;
        MidiSplitMessages(c.bytes.data(), c.bytes.size(), 1234, Record, &calls);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(MidiInput, OnlyASystemExclusiveMessageCarriesOverToTheNextEvent) {
    struct Case {
        std::vector<std::vector<uint8_t>> events;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        // Unfinished, then the note-off and All Notes Off in events of their own.
        {{{0xf0, 0x01}, {0x80, 0x3c, 0x00}, {0xb0, 0x7b, 0x00}}, {{MimData, 0x3c80}, {MimData, 0x7bb0}}},
        // Continued: its data skipped, real time taken, ended by its EOX.
        {{{0xf0, 0x01}, {0x02, 0xf8, 0x03}, {0x04, 0xf7}, {0x90, 0x3c, 0x40}}, {{MimData, 0xf8}, {MimData, 0x403c90}}},
        // Ended by a status byte inside the continuing event.
        {{{0xf0, 0x01}, {0x02, 0x80, 0x3c, 0x00}}, {{MimData, 0x3c80}}},
        {{{0xf0, 0x01}, {0xf0, 0x02, 0xf7}, {0x3c}}, {{MimError, 0x3c}}},
        // Begun after a message in the same event.
        {{{0x90, 0x3c, 0x40, 0xf0, 0x01}, {0x02, 0xf7}, {0x80, 0x3c, 0x00}},
         {{MimData, 0x403c90}, {MimLongData, 2}, {MimData, 0x3c80}}},
        // A finished one leaves nothing open; nor does running status carry over.
        {{{0xf0, 0x01, 0xf7}, {0x3c, 0x40}}, {{MimError, 0x403c}}},
        {{{0x90, 0x3c, 0x40}, {0x3e, 0x40}}, {{MimData, 0x403c90}, {MimError, 0x403e}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.events));
        std::vector<Call> calls;
        bool sysexOpen = false;
        for (const auto& event : c.events) MidiSplitEvent(event.data(), event.size(), sysexOpen, 1234, Record, &calls);
        EXPECT_EQ(calls, c.calls);
    }
}

// The test instrument as the MIDI input's player, as the live program wires
// it (without letting go of the keys when an input closes).
bool PlayNow(void*, const MidiNowEvent* events, int count) {
    if (!EngineTryEditLock(synth)) return false;
    for (int i = 0; i < count; i++)
        if (events[i].message == MimData) MidiPlay(instrument, events[i].param1);
    EngineEditUnlock(synth);
    return true;
}
const MidiPlayer testPlayer{[](void*, uint32_t msg, uint32_t timeMs) { MidiShortMessage(instrument, msg, timeMs); },
                            nullptr, PlayNow,
                            [](void*, uint32_t msg, uint32_t timeMs) { MidiLogMessage(instrument, msg, timeMs); }};

TEST(MidiInput, HandlesTheServiceNotifications) {
    SetUpEngine(48000);
    InputSession session;
    MidiInProc(&testPlayer, MimData, 0x403c99, 61005);
    MidiInProc(&testPlayer, MimLongData, 6, 1000);
    MidiInProc(&testPlayer, MimError, 0x3c90, 1001);
    MidiInProc(&testPlayer, MimOpen, 0, 0);
    MidiInProc(&testPlayer, MimClose, 0, 0);
    EXPECT_EQ(session.log,
              "  61.005s #10 Note On:        note=60 velocity=64\n"
              "MIDI Input Long Data: 00000006 000003e8\n"
              "MIDI Input Error: 00003c90 000003e9\n"
              "MIDI Input Open\nMIDI Input Close\n");
    EXPECT_EQ(synth.voiceNote[0], 60);
    EXPECT_TRUE(synth.ampEnvState[0].gate);
}

TEST(MidiInput, WithoutASequencerTheProgramRunsOn) {
    InputSession session;
    ::testing::internal::CaptureStderr();
    int count = OpenMidiInput({MidiInputApi::Alsa, "0", testPlayer});
    CloseMidiInput(count);
    CloseMidiInput(count);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The client library's complaints would land on the screen.
    EXPECT_EQ(err, "");
    if (access("/dev/snd/seq", F_OK) == 0) {
        // A machine with a sequencer: at least the virtual port opens.
        EXPECT_EQ(session.log.rfind("MIDI input devices: " + std::to_string(count) + "\n", 0), 0u) << session.log;
        EXPECT_NE(session.log.find("MIDI Input Open\n"), std::string::npos) << session.log;
        EXPECT_EQ(Count(session.log, "MIDI Input Open\n"), Count(session.log, "MIDI Input Close\n"));
        return;
    }
    EXPECT_EQ(count, 0);
    const std::string head = "MIDI input devices: 0\nError opening MIDI input: ";
    EXPECT_EQ(session.log.rfind(head, 0), 0u) << session.log;
    // One error line with its line end, and nothing opened or closed.
    EXPECT_EQ(Count(session.log, "\n"), 2u) << session.log;
    EXPECT_GT(session.log.size(), head.size() + 1);
    EXPECT_EQ(session.log.back(), '\n');
}

TEST_F(MidiJackTest, PlaysWhatAClientSendsToTheVirtualPort) {
    InputSession session;
    auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenMidiInput({MidiInputApi::Jack, "0", testPlayer}), 0);
    // The log is read once the input is closed: until then the service
    // thread writes to it.
    std::string ports;
    RunCommand("jack_lsp 2>/dev/null", &ports);
    // One client for sound and MIDI: its two outputs and the MIDI port.
    EXPECT_EQ(Count(ports, "ORVA"), 3u) << ports;
    for (const char* port : {"ORVA:outport 0\n", "ORVA:outport 1\n", "ORVA:midi_in\n"})
        EXPECT_NE(ports.find(port), std::string::npos) << port << ports;

    Sequencer seq("orva-test-seq");
    ASSERT_TRUE(seq.WaitForPort());
    ASSERT_EQ(RunCommand("jack_connect orva-test-seq:out ORVA:midi_in 2>&1"), 0);
    Sleep(400);
    seq.Stop();
    int openMs = (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened)
                     .count();
    CloseMidiInput(0);
    CloseAudio();
    EXPECT_EQ(session.log.rfind("MIDI input devices: 0\nMIDI Input Open\n   ", 0), 0u) << session.log;
    EXPECT_EQ(session.log.substr(session.log.size() - 17), "MIDI Input Close\n");
    ExpectPlayed(session.log, openMs);
}

TEST_F(MidiJackTest, OpensTheListedPortAndTheVirtualPort) {
    Sequencer seq("orva-test-dev");
    ASSERT_TRUE(seq.WaitForPort());
    InputSession session;
    const std::string list = "MIDI input devices: 1\n0: orva-test-dev:out\n";
    // A port number past the list: the error line, and the virtual port opens.
    EXPECT_EQ(OpenMidiInput({MidiInputApi::Jack, "5", testPlayer}), 1);
    CloseMidiInput(1);
    std::string error = list + "Error opening MIDI input: ";
    EXPECT_EQ(session.log.rfind(error, 0), 0u) << session.log;
    size_t end = session.log.find('\n', error.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(session.log.substr(end + 1), "MIDI Input Open\nMIDI Input Close\n");

    // Port 0 is the sequencer's output, the only MIDI output on the server:
    // opening it connects it, with no patching.
    session.log.clear();
    auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenMidiInput({MidiInputApi::Jack, "0", testPlayer}), 1);
    Sleep(400);
    seq.Stop();
    int openMs = (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened)
                     .count();
    CloseMidiInput(1);
    CloseAudio();
    EXPECT_EQ(session.log.rfind(list + "MIDI Input Open\nMIDI Input Open\n   ", 0), 0u) << session.log;
    EXPECT_EQ(Count(session.log, "MIDI Input Close\n"), 2u);
    ExpectPlayed(session.log, openMs);
}

TEST_F(MidiJackTest, AnUnfinishedSystemExclusiveLeavesNoNoteHanging) {
    // The sender's output is the server's only MIDI output: port 0, which
    // the input connects.
    {
        EngineEditLock lock(synth);
        SetEnvelopeTimes(synth.ampEnvelope, 0.01f, 0.1f, 0.5f, 0.2f);
    }
    RtMidiOut sender(RtMidi::UNIX_JACK, "orva-test-sysex");
    sender.openVirtualPort("out");
    InputSession session;
    ASSERT_EQ(OpenMidiInput({MidiInputApi::Jack, "0", testPlayer}), 1) << session.log;
    // One JACK MIDI event each, a few periods apart.
    auto send = [&](std::vector<uint8_t> bytes) {
        sender.sendMessage(&bytes);
        Sleep(30);
    };
    send({0x90, 60, 64});
    send({0x90, 64, 64});
    send({0xf0, 0x01});
    send({0x80, 60, 0});
    send({0xf0, 0x7e, 0x7f});
    send({0xb0, 123, 0});
    Sleep(100);
    CloseMidiInput(1);
    CloseAudio();
    EXPECT_EQ(Count(session.log, "Note On:"), 2u) << session.log;
    EXPECT_EQ(Count(session.log, "Note Off:       note=60"), 1u) << session.log;
    EXPECT_EQ(Count(session.log, "All Notes Off\n"), 1u) << session.log;
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(synth.ampEnvState[v].gate);
    }
    // The 0.2 s releases are long over after a second: silence.
    std::vector<float> out = Render(48000);
    EXPECT_LT(Peak(out, 43200), 1e-3);
}

// A source leaving the port (disconnected, or its client gone) is a lost
// link: the player is told, after what the source sent, so that what it
// held can be let go.
TEST_F(MidiJackTest, ASourceLeavingThePortIsALostLink) {
    InputSession session;
    static std::atomic<int> losses{0};
    losses = 0;
    // A lost link comes to playNow, in order with the messages, on the
    // audio thread; the close tells `lost`.
    const MidiPlayer player{testPlayer.play, [](void*) { losses++; },
                            [](void* user, const MidiNowEvent* events, int count) {
                                if (!PlayNow(user, events, count)) return false;
                                for (int i = 0; i < count; i++)
                                    if (events[i].message == MimLinkLost) losses++;
                                return true;
                            },
                            testPlayer.logged, nullptr};
    EXPECT_EQ(OpenMidiInput({MidiInputApi::Jack, "0", player}), 0);
    Sequencer seq("orva-test-leaves");
    ASSERT_TRUE(seq.WaitForPort());
    ASSERT_EQ(RunCommand("jack_connect orva-test-leaves:out ORVA:midi_in 2>&1"), 0);
    Sleep(200);
    EXPECT_EQ(losses, 0);
    ASSERT_EQ(RunCommand("jack_disconnect orva-test-leaves:out ORVA:midi_in 2>&1"), 0);
    for (int i = 0; i < 100 && losses == 0; i++) Sleep(20);
    EXPECT_EQ(losses, 1);
    CloseMidiInput(0);
    // The close is a lost link too.
    EXPECT_EQ(losses, 2);
    size_t lost = session.log.find("MIDI Input Link Lost\n");
    ASSERT_NE(lost, std::string::npos) << session.log;
    EXPECT_EQ(session.log.find("Note", lost), std::string::npos) << "nothing of the source after its loss";
}

TEST(MidiInput, APortIsChosenByNumberOrAPartOfItsName) {
    const std::vector<std::string> names = {"system:midi_capture_1", "a2j:Keystation 49 [20] (capture): MIDI 1",
                                            "a2j:Keystation 88"};
    const struct {
        const char* choice;
        int port;
    } cases[] = {
        {"0", 0}, {"2", 2}, {"3", -1}, {"00", 0}, {"keystation", 1}, {"STATION 88", 2}, {"capture", 0},
        {"nope", -1}, {"", -1}, {"-1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(MidiPortMatch(c.choice, names), c.port);
    }
}

// On a server with two MIDI outputs: the port asked for, by number or by a
// part of its name in any case, is the one connected and named; one that
// is not there is said so, with the ports there are.
TEST_F(MidiJackTest, OpensThePortChosenByNumberOrName) {
    Sequencer first("orva-test-first"), second("orva-test-second");
    ASSERT_TRUE(first.WaitForPort());
    ASSERT_TRUE(second.WaitForPort());
    std::vector<std::string> ports;
    std::string error;
    ASSERT_TRUE(ListMidiPorts(MidiInputApi::Jack, ports, error)) << error;
    ASSERT_EQ(ports.size(), 2u);
    int secondIndex = ports[0] == "orva-test-second:out" ? 0 : 1;
    ASSERT_EQ(ports[(size_t)secondIndex], "orva-test-second:out");
    for (const std::string& choice : {std::to_string(secondIndex), std::string("TEST-SEC")}) {
        SCOPED_TRACE(choice);
        InputSession session;
        MidiOpened opened;
        EXPECT_EQ(OpenMidiInput({MidiInputApi::Jack, choice, testPlayer}, &opened), 2);
        EXPECT_EQ(opened.port, "orva-test-second:out");
        EXPECT_FALSE(opened.noSuchPort);
        EXPECT_TRUE(opened.errors.empty());
        std::string connections;
        RunCommand("jack_lsp -c 2>/dev/null", &connections);
        EXPECT_NE(connections.find("\nORVA:midi_in\n   orva-test-second:out\n"), std::string::npos)
            << connections;
        CloseMidiInput(2);
    }
    InputSession session;
    MidiOpened opened;
    OpenMidiInput({MidiInputApi::Jack, "keystation", testPlayer}, &opened);
    EXPECT_TRUE(opened.noSuchPort);
    EXPECT_EQ(opened.port, "");
    ASSERT_EQ(opened.errors.size(), 1u);
    EXPECT_EQ(opened.errors[0].rfind("there is no MIDI input port keystation (ports: ", 0), 0u) << opened.errors[0];
    EXPECT_NE(opened.errors[0].find("orva-test-second:out"), std::string::npos) << opened.errors[0];
}
