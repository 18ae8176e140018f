#include "devices/midi_input.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

// Included by its directory so the unit compiles without the library's
// include flags.
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "devices/jack_link.h"

namespace {

struct InputEvent {
    uint32_t message;
    uint32_t param1;
    uint32_t param2;
};

// Each input's receiving thread is the one producer of its ring, the service
// thread the one consumer. 16384 events hold a burst of thousands of notes
// while the service thread waits for the engine's queue (which takes 8192
// events per 10 ms render call).
constexpr uint32_t ringSize = 16384;  // a power of two: indices wrap freely
static_assert((ringSize & (ringSize - 1)) == 0);
// Above this fill note-ons are dropped, so the note-offs and controllers of a
// burst still find room and no note is left hanging.
constexpr uint32_t noteOnLimit = ringSize / 4 * 3;

// The instance the inputs play, from OpenMidiInput on.
MidiPlayer midiPlayer;

// The ALSA sequencer is taken through the MIDI library; JACK MIDI directly,
// event by event, because the library's JACK back end lets an unfinished
// system exclusive message swallow every later event (see MidiSplitEvent).
//
// With JACK the port is the audio output's ("ORVA:midi_in", on the one
// client of the program, devices/jack_link.h) and its process callback
// plays what arrives (MidiPlayer::playNow); the ring then carries only what
// the service thread logs. The listed port the player chose is the device
// input there: it is connected to that same port.
struct MidiInput {
    std::unique_ptr<RtMidiIn> midi;  // ALSA
    jack_port_t* jackPort = nullptr;  // JACK: the virtual input's port
    // Set by JACK's notification thread when a connection of the port goes;
    // the process thread, the ring's one producer, queues the loss.
    std::atomic<bool> disconnected{false};
    bool sysexOpen = false;  // receiving thread
    bool open = false;
    bool played = false;  // its messages are played on the audio thread (JACK): the service only logs
    InputEvent ring[ringSize];
    std::atomic<uint32_t> head{0};  // next slot to write (producer)
    std::atomic<uint32_t> tail{0};  // next slot to read (service thread)
    std::atomic<uint32_t> dropped{0};
    std::atomic<uint32_t> unlogged{0};  // JACK: played, but the log ring was full
    uint32_t droppedReported = 0;  // service thread
    uint32_t unloggedReported = 0;
    // While the main thread opens the input, errors the library reports are
    // collected here instead of logged.
    std::atomic<bool> opening{false};
    std::string openError;
    int reports = 0;  // errors and warnings reported while opening
};

enum InputIndex { DeviceInput, VirtualInput, inputCount };
MidiInput inputs[inputCount];

std::atomic<int64_t> inputStartNs{0};
std::atomic<uint32_t> wakeCount{0};
std::atomic<bool> stopping{false};
// JACK: the audio thread may not wake a thread (that is a system call), and
// every wake-up costs: the main thread, awake for its frames anyway, logs
// what was played (MidiInputPoll), and CloseMidiInput the rest. One drains
// at a time.
std::mutex logDrain;
std::atomic<bool> discarding{false};  // at exit: drop what is queued unhandled
// Closing handles what is queued until this time: with the renderer stalled
// every note waits for room in the engine's queue, and a full ring would
// hold up shutdown for minutes.
std::atomic<int64_t> stopDeadlineNs{0};
constexpr int64_t stopGraceNs = 250000000;
std::thread service;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t NowMs() { return (uint32_t)((NowNs() - inputStartNs.load(std::memory_order_relaxed)) / 1000000); }

bool IsNoteOn(const InputEvent& e) {
    return e.message == MimData && (e.param1 & 0xf0u) == 0x90u && ((e.param1 >> 16) & 0x7fu) != 0;
}

// Runs on the receiving thread: never blocks.
void Push(void* context, uint32_t message, uint32_t param1, uint32_t param2) {
    MidiInput& in = *static_cast<MidiInput*>(context);
    InputEvent e{message, param1, param2};
    uint32_t head = in.head.load(std::memory_order_relaxed);
    uint32_t fill = head - in.tail.load(std::memory_order_acquire);
    if (fill >= ringSize || (fill >= noteOnLimit && IsNoteOn(e))) {
        in.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    in.ring[head % ringSize] = e;
    in.head.store(head + 1, std::memory_order_release);
}

void WakeService() {
    wakeCount.fetch_add(1, std::memory_order_release);
    wakeCount.notify_one();
}

void Receive(double /*deltaSeconds*/, std::vector<unsigned char>* bytes, void* user) {
    if (!bytes || bytes->empty()) return;
    MidiInput& in = *static_cast<MidiInput*>(user);
    // The library's delta times leave out the wait for the first message, so
    // the stamp comes from the clock the input started by.
    MidiSplitEvent(bytes->data(), bytes->size(), in.sysexOpen, NowMs(), Push, &in);
    WakeService();
}

// JACK: what the process callback has read and not yet played, in order,
// each with the frame of the period it falls in (0 for what waits from an
// earlier period, when the engine was being edited). The process thread's
// own, between AudioJackSetMidi's putting the hook in and taking it out.
// 8192 events are as many as the engine's queue takes per render call.
constexpr uint32_t dueCapacity = 8192;
constexpr uint32_t dueNoteOnLimit = dueCapacity / 4 * 3;  // as the rings: note-offs find room
// The engine's control period: a part of a period ends on a multiple of it,
// as a plugin host's events fall (plugin/orva_lv2.cpp).
constexpr uint32_t controlFrames = 16;

struct JackMidi {
    JackMidiHook hook;
    bool installed = false;        // main thread
    jack_client_t* client = nullptr;
    uint32_t rate = 48000;
    jack_nframes_t startFrame = 0;  // frame time at OpenMidiInput: the stamps count from it
    // Process thread:
    bool started = false;
    jack_nframes_t lastPeriodStart = 0;
    uint64_t framesAtPeriod = 0;  // frames from startFrame to this period's first frame
    uint32_t frame = 0;           // of the event being split, within the period
    uint32_t dueFirst = 0, dueEnd = 0;
    uint32_t dueFrames[dueCapacity];
    MidiNowEvent dueEvents[dueCapacity];
};
JackMidi jackMidi;

// A stamp in milliseconds since the input started, from the frame time.
uint32_t JackStampMs(const JackMidi& j, uint32_t frame) {
    return (uint32_t)((j.framesAtPeriod + frame) * 1000u / (j.rate ? j.rate : 48000u));
}

// MidiSplitEvent's sink on the process thread: a message to play (its log
// line for the service thread), or one only logged.
void TakeJack(void* context, uint32_t message, uint32_t param1, uint32_t param2) {
    MidiInput& in = *static_cast<MidiInput*>(context);
    JackMidi& j = jackMidi;
    if (message == MimData || message == MimLinkLost) {
        uint32_t fill = j.dueEnd - j.dueFirst;
        bool noteOn = message == MimData && IsNoteOn(InputEvent{message, param1, param2});
        if (j.dueEnd >= dueCapacity || (fill >= dueNoteOnLimit && noteOn)) {
            in.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        j.dueFrames[j.dueEnd] = j.frame;
        j.dueEvents[j.dueEnd++] = MidiNowEvent{message, param1};
    }
    uint32_t dropped = in.dropped.load(std::memory_order_relaxed);
    Push(&in, message, param1, param2);
    // The ring's own drop is a lost log line here, not a lost message.
    if (in.dropped.load(std::memory_order_relaxed) != dropped) {
        in.dropped.fetch_sub(1, std::memory_order_relaxed);
        in.unlogged.fetch_add(1, std::memory_order_relaxed);
    }
}

// The hook's read, on the process thread: what waits moves to the front
// (due at once), then the period's events of the port, split, follow in
// frame order, and a lost source after them.
void JackRead(void* context, jack_nframes_t frames) {
    JackMidi& j = *static_cast<JackMidi*>(context);
    jack_nframes_t periodStart = jack_last_frame_time(j.client);
    j.framesAtPeriod = !j.started ? (uint32_t)(periodStart - j.startFrame)
                                  : j.framesAtPeriod + (uint32_t)(periodStart - j.lastPeriodStart);
    j.started = true;
    j.lastPeriodStart = periodStart;
    uint32_t waiting = j.dueEnd - j.dueFirst;
    if (waiting > 0 && j.dueFirst > 0) {
        std::memmove(j.dueEvents, j.dueEvents + j.dueFirst, sizeof(MidiNowEvent) * waiting);
        std::memmove(j.dueFrames, j.dueFrames + j.dueFirst, sizeof(uint32_t) * waiting);
    }
    for (uint32_t i = 0; i < waiting; i++) j.dueFrames[i] = 0;
    j.dueFirst = 0;
    j.dueEnd = waiting;

    MidiInput& in = inputs[VirtualInput];
    if (!in.jackPort) return;
    void* buffer = jack_port_get_buffer(in.jackPort, frames);
    uint32_t events = buffer ? jack_midi_get_event_count(buffer) : 0;
    j.frame = 0;
    for (uint32_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        // JACK hands a port's events in time order; kept in order should a
        // server not, and within the period.
        if (event.time > j.frame) j.frame = event.time < frames ? event.time : frames - 1;
        MidiSplitEvent(event.buffer, event.size, in.sysexOpen, JackStampMs(j, j.frame), TakeJack, &in);
    }
    if (in.disconnected.load(std::memory_order_relaxed) && in.disconnected.exchange(false)) {
        in.sysexOpen = false;
        j.frame = frames - 1;
        TakeJack(&in, MimLinkLost, 0, JackStampMs(j, j.frame));
    }
}

// The hook's play, on the process thread, at frame `frame` of the period.
uint32_t JackPlay(void* context, uint32_t frame, uint32_t frames) {
    JackMidi& j = *static_cast<JackMidi*>(context);
    uint32_t n = 0;
    while (j.dueFirst + n < j.dueEnd && j.dueFrames[j.dueFirst + n] <= frame) n++;
    if (n > 0) {
        const MidiPlayer& p = midiPlayer;
        // The engine is being edited: all of it waits for the next period,
        // which renders meanwhile in one part.
        if (p.playNow && !p.playNow(p.user, j.dueEvents + j.dueFirst, (int)n)) return frames;
        j.dueFirst += n;
    }
    if (j.dueFirst == j.dueEnd) return frames;
    uint32_t next = (j.dueFrames[j.dueFirst] + controlFrames - 1) / controlFrames * controlFrames;
    return next < frames ? next : frames;
}

// On JACK's notification thread: a connection of one of the client's ports
// went away.
void JackDisconnected(void*, jack_port_t* port) {
    MidiInput& in = inputs[VirtualInput];
    if (port && port == in.jackPort) in.disconnected.store(true, std::memory_order_release);
}

void LibraryError(RtMidiError::Type type, const std::string& text, void* user) {
    MidiInput& in = *static_cast<MidiInput*>(user);
    if (in.opening.load(std::memory_order_acquire)) {
        in.reports++;
        bool warning = type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING;
        if (!warning && in.openError.empty()) in.openError = text;
        return;
    }
    if (type != RtMidiError::DEBUG_WARNING) DebugPrintf("MIDI input: %s\n", text.c_str());
}

bool PastStopDeadline() {
    return stopping.load(std::memory_order_acquire) && NowNs() > stopDeadlineNs.load(std::memory_order_relaxed);
}

void ReportDrops(MidiInput& in) {
    uint32_t dropped = in.dropped.load(std::memory_order_relaxed);
    uint32_t unlogged = in.unlogged.load(std::memory_order_relaxed);
    bool quiet = discarding.load(std::memory_order_relaxed);
    if (dropped != in.droppedReported && !quiet)
        DebugPrintf("MIDI Input Overflow: %u messages dropped\n", dropped - in.droppedReported);
    if (unlogged != in.unloggedReported && !quiet)
        DebugPrintf("MIDI Input Overflow: %u messages played, not logged\n", unlogged - in.unloggedReported);
    in.droppedReported = dropped;
    in.unloggedReported = unlogged;
}

// Hands one input's queue to MidiInProc, at most `limit` events, so that two
// busy inputs take turns. True when there was anything to do.
bool Drain(MidiInput& in, int limit) {
    uint32_t tail = in.tail.load(std::memory_order_relaxed);
    uint32_t head = in.head.load(std::memory_order_acquire);
    bool busy = tail != head;
    bool late = PastStopDeadline();
    for (; tail != head && limit-- > 0; tail++) {
        InputEvent e = in.ring[tail % ringSize];
        // The slot is free before the handler runs, which may wait for the
        // engine's queue.
        in.tail.store(tail + 1, std::memory_order_release);
        if (late || discarding.load(std::memory_order_relaxed))
            in.dropped.fetch_add(1, std::memory_order_relaxed);
        else if (in.played)
            MidiInLogged(&midiPlayer, e.message, e.param1, e.param2);
        else
            MidiInProc(&midiPlayer, e.message, e.param1, e.param2);
        if (!late && limit % 16 == 0) late = PastStopDeadline();
    }
    if (!late) ReportDrops(in);
    return busy;
}

void ServiceThread() {
    for (;;) {
        uint32_t seen = wakeCount.load(std::memory_order_acquire);
        bool busy = false;
        for (MidiInput& in : inputs) busy |= Drain(in, 256);
        if (busy) continue;
        // Stopping only once the inputs are closed and the queues are empty.
        if (stopping.load(std::memory_order_acquire)) {
            for (MidiInput& in : inputs) ReportDrops(in);
            return;
        }
        wakeCount.wait(seen, std::memory_order_acquire);
    }
}

void StopService() {
    if (!service.joinable()) return;
    stopDeadlineNs.store(NowNs() + stopGraceNs, std::memory_order_relaxed);
    stopping.store(true, std::memory_order_release);
    wakeCount.fetch_add(1, std::memory_order_release);
    wakeCount.notify_all();
    service.join();
    stopping.store(false, std::memory_order_relaxed);
}


void BeginOpening(MidiInput& in) {
    in.openError.clear();
    in.reports = 0;
    in.opening.store(true, std::memory_order_release);
}

void EndOpening(MidiInput& in) { in.opening.store(false, std::memory_order_release); }

// Creates the library's client for one input, with our callbacks. Only
// system exclusive stays filtered out: clock and active sensing are logged
// as system messages.
bool CreateInput(MidiInput& in, RtMidi::Api api, const char* clientName) {
    try {
        in.midi = std::make_unique<RtMidiIn>(api, clientName);
        in.midi->setErrorCallback(LibraryError, &in);
        in.midi->setCallback(Receive, &in);
        in.midi->ignoreTypes(true, false, false);
        return true;
    } catch (const RtMidiError& e) {
        if (in.openError.empty()) in.openError = e.getMessage();
    } catch (const std::exception& e) {
        if (in.openError.empty()) in.openError = e.what();
    }
    in.midi.reset();
    return false;
}

// Runs one opening call; with an error callback set the library reports
// failures there instead of throwing, but it may still throw.
template <class Call>
bool OpenInput(MidiInput& in, Call call) {
    try {
        call();
    } catch (const RtMidiError& e) {
        if (in.openError.empty()) in.openError = e.getMessage();
    } catch (const std::exception& e) {
        if (in.openError.empty()) in.openError = e.what();
    }
    in.open = in.openError.empty();
    if (!in.open) in.midi.reset();
    return in.open;
}

// Takes the JACK port off the process callback and off the client (unless
// the client is gone with its server: its ports went with it).
void CloseJackInput(MidiInput& in) {
    JackMidi& j = jackMidi;
    if (j.installed) {
        AudioJackSetMidi(nullptr);
        j.installed = false;
    }
    if (in.jackPort) {
        if (jack_client_t* client = AudioJackClient(); client && client == j.client)
            jack_port_unregister(client, in.jackPort);
    }
    in.jackPort = nullptr;
    in.sysexOpen = false;
    j.dueFirst = j.dueEnd = 0;
    j.started = false;
}

// Registers the input port "midi_in" on the audio output's client and puts
// the MIDI part into its process callback.
bool OpenJackInput(MidiInput& in, jack_client_t* client) {
    JackMidi& j = jackMidi;
    in.sysexOpen = false;
    in.disconnected.store(false);
    in.played = true;
    in.jackPort = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!in.jackPort) {
        in.openError = "cannot register the JACK MIDI port midi_in";
        return false;
    }
    j.client = client;
    j.rate = jack_get_sample_rate(client);
    j.startFrame = jack_frame_time(client);
    j.started = false;
    j.dueFirst = j.dueEnd = 0;
    j.hook = JackMidiHook{JackRead, JackPlay, JackDisconnected, &j};
    AudioJackSetMidi(&j.hook);
    j.installed = true;
    in.open = true;
    return true;
}

void LogOpenError(const std::string& text) {
    // The format has no line end because the system's error text carries
    // one; the library's texts do not, so it is added here.
    std::string line = text.empty() ? std::string("unknown error") : text;
    if (line.back() != '\n') line += '\n';
    DebugPrintf("Error opening MIDI input: %s", line.c_str());
}

void CloseInputs() {
    bool closed[inputCount] = {};
    for (int i = 0; i < inputCount; i++) {
        MidiInput& in = inputs[i];
        if (!in.midi && !in.jackPort && !in.open) continue;
        if (in.midi) {
            try {
                in.midi->closePort();
            } catch (const std::exception&) {
            }
            in.midi.reset();  // joins the library's thread
        }
        CloseJackInput(in);
        closed[i] = in.open;
        in.open = false;
    }
    StopService();  // after the receivers: what they queued is handled first
    {
        // What the audio thread played until the end is logged before the
        // close.
        std::lock_guard<std::mutex> lock(logDrain);
        for (MidiInput& in : inputs) {
            if (!in.played) continue;
            while (Drain(in, 4096)) {
            }
            ReportDrops(in);
            in.played = false;
        }
    }
    for (bool c : closed)
        if (c) MidiInProc(&midiPlayer, MimClose, 0, 0);
}

// A program that leaves without CloseMidiInput (an early exit) must not end
// with the service thread still joinable, which would terminate it. The
// other units' statics (the diagnostics sink) may be gone by now, so nothing
// is handled or logged.
struct ExitGuard {
    ~ExitGuard() {
        if (!service.joinable()) return;
        discarding.store(true, std::memory_order_relaxed);
        for (MidiInput& in : inputs) {
            try {
                in.midi.reset();
            } catch (...) {
            }
            in.jackPort = nullptr;  // the client, if any, goes with the process
        }
        StopService();
    }
} exitGuard;

std::vector<std::string> PortNames(const std::vector<std::pair<int, std::string>>& listed) {
    std::vector<std::string> names;
    for (const auto& [id, name] : listed) names.push_back(name);
    return names;
}

std::string NoSuchPort(const std::string& choice, const std::vector<std::pair<int, std::string>>& listed) {
    std::string text = "there is no MIDI input port " + choice + " (ports:";
    for (const auto& [id, name] : listed) text += " " + std::to_string(id) + " " + name + ";";
    text.back() = ')';
    return text;
}

// Data bytes that follow a status byte.
int DataBytes(uint8_t status) {
    if (status < 0xf0) return (status & 0xe0) == 0xc0 ? 1 : 2;  // program change, channel pressure: 1
    switch (status) {
    case 0xf1: return 1;  // time code quarter frame
    case 0xf2: return 2;  // song position
    case 0xf3: return 1;  // song select
    default: return 0;
    }
}

}  // namespace

MidiInputApi MidiApiForAudio(const char* audioApiName) {
    return audioApiName && !std::strcmp(audioApiName, "JACK") ? MidiInputApi::Jack : MidiInputApi::Alsa;
}

int MidiPortMatch(const std::string& choice, const std::vector<std::string>& names) {
    bool number = !choice.empty() && choice.size() <= 9 && choice.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        int index = std::atoi(choice.c_str());
        return index < (int)names.size() ? index : -1;
    }
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        return s;
    };
    std::string want = lower(choice);
    if (want.empty()) return -1;
    for (size_t i = 0; i < names.size(); i++)
        if (lower(names[i]).find(want) != std::string::npos) return (int)i;
    return -1;
}

bool ListMidiPorts(MidiInputApi api, std::vector<std::string>& names, std::string& error) {
    names.clear();
    QuietStderr quiet;
    if (api == MidiInputApi::Jack) {
        jack_status_t status;
        jack_client_t* client = jack_client_open("ORVA MIDI list", JackNoStartServer, &status);
        if (!client) {
            error = "cannot connect to the JACK server (is it running?)";
            return false;
        }
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        for (int i = 0; ports && ports[i]; i++) names.emplace_back(ports[i]);
        if (ports) jack_free(ports);
        jack_client_close(client);
        return true;
    }
    MidiInput probe;
    BeginOpening(probe);
    bool ok = CreateInput(probe, RtMidi::LINUX_ALSA, "ORVA MIDI list");
    if (ok) {
        try {
            unsigned count = probe.midi->getPortCount();
            for (unsigned id = 0; id < count; id++) names.push_back(probe.midi->getPortName(id));
        } catch (const std::exception& e) {
            probe.openError = e.what();
        }
    }
    EndOpening(probe);
    probe.midi.reset();
    if (!ok || (!probe.openError.empty() && names.empty())) {
        error = probe.openError.empty() ? std::string("cannot open the ALSA sequencer") : probe.openError;
        return false;
    }
    return true;
}

int OpenMidiInput(const MidiOptions& options, MidiOpened* opened) {
    midiPlayer = options.player;
    CloseInputs();
    RtMidi::Api api = options.api == MidiInputApi::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
    inputStartNs.store(NowNs(), std::memory_order_relaxed);

    int count = 0;
    std::vector<std::pair<int, std::string>> names;
    bool tried[inputCount] = {};
    bool noSuchPort = false;
    std::string openedPort;
    if (api == RtMidi::UNIX_JACK) {
        // One port on the audio output's client; the listed port chosen is
        // connected to it.
        MidiInput& device = inputs[DeviceInput];
        MidiInput& virt = inputs[VirtualInput];
        device.openError.clear();
        virt.openError.clear();
        tried[VirtualInput] = true;
        jack_client_t* client = AudioJackClient();
        if (!client) {
            virt.openError = "the sound does not play through JACK, whose client the MIDI port joins";
        } else {
            const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
            for (; ports && ports[count]; count++) names.emplace_back(count, ports[count]);
            if (ports) jack_free(ports);
            OpenJackInput(virt, client);
            if (count > 0) {
                tried[DeviceInput] = true;
                int chosen = MidiPortMatch(options.port, PortNames(names));
                const std::string& name = chosen >= 0 ? names[(size_t)chosen].second : std::string();
                if (chosen < 0) {
                    device.openError = NoSuchPort(options.port, names);
                    noSuchPort = true;
                } else if (!virt.open) {
                    device.openError = virt.openError;
                } else if (int e = jack_connect(client, name.c_str(), jack_port_name(virt.jackPort)); e != 0 && e != EEXIST) {
                    device.openError = "cannot connect " + name;
                } else {
                    device.open = true;
                    openedPort = name;
                }
            }
        }
    } else {
        QuietStderr quiet;
        MidiInput& device = inputs[DeviceInput];
        BeginOpening(device);
        if (CreateInput(device, api, "ORVA MIDI device")) {
            try {
                count = (int)device.midi->getPortCount();
                for (int id = 0; id < count; id++) {
                    // A port whose name cannot be read (gone since it was
                    // counted) is left out of the list.
                    int reports = device.reports;
                    std::string name = device.midi->getPortName((unsigned)id);
                    if (device.reports == reports) names.emplace_back(id, std::move(name));
                }
            } catch (const std::exception&) {
            }
            device.openError.clear();
            if (count > 0) {
                tried[DeviceInput] = true;
                // Checked here: JACK's openPort takes any number and quietly
                // connects nothing.
                // By number: ports whose names could not be read keep their
                // place.
                std::vector<std::string> byId((size_t)count);
                for (const auto& [id, name] : names) byId[(size_t)id] = name;
                int chosen = MidiPortMatch(options.port, byId);
                if (chosen < 0) {
                    device.openError = NoSuchPort(options.port, names);
                    noSuchPort = true;
                }
                OpenInput(device, [&] {
                    if (device.openError.empty()) device.midi->openPort((unsigned)chosen, "input");
                });
                if (device.open) openedPort = device.midi->getPortName((unsigned)chosen);
            } else {
                device.midi.reset();
            }
        }
        EndOpening(device);

        MidiInput& virt = inputs[VirtualInput];
        BeginOpening(virt);
        tried[VirtualInput] = true;
        if (CreateInput(virt, api, "ORVA MIDI")) OpenInput(virt, [&] { virt.midi->openVirtualPort("ORVA"); });
        EndOpening(virt);
    }

    DebugPrintf("MIDI input devices: %d\n", count);
    for (const auto& [id, name] : names) DebugPrintf("%d: %s\n", id, name.c_str());
    bool any = false;
    if (opened) *opened = MidiOpened{openedPort, noSuchPort || count == 0, {}};
    for (int i = 0; i < inputCount; i++) {
        if (!tried[i]) continue;
        if (inputs[i].open) {
            MidiInProc(&midiPlayer, MimOpen, 0, 0);
            any = true;
            continue;
        }
        LogOpenError(inputs[i].openError);
        if (!opened) continue;
        std::string why = inputs[i].openError.empty() ? std::string("unknown error") : inputs[i].openError;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        if (i == VirtualInput) why = "cannot open the virtual MIDI port \"ORVA\": " + why;
        else if (!noSuchPort) why = "cannot open MIDI input port " + options.port + ": " + why;
        opened->errors.push_back(why);
    }
    // What arrived while opening waits in the queues until now, so it is
    // logged after the open notifications.
    if (any && !inputs[VirtualInput].played) {
        try {
            service = std::thread(ServiceThread);
        } catch (const std::exception& e) {
            // No thread, no input: close again rather than let the queues fill.
            DebugPrintf("MIDI input: %s\n", e.what());
            CloseInputs();
        }
    }
    return count;
}

void CloseMidiInput(int /*deviceCount*/) { CloseInputs(); }

void MidiInputPoll() {
    std::unique_lock<std::mutex> lock(logDrain, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (MidiInput& in : inputs)
        if (in.played) Drain(in, 4096);
}

void MidiInProc(const MidiPlayer* player, uint32_t message, uint32_t param1, uint32_t param2) {
    switch (message) {
    case MimOpen: DebugPrint("MIDI Input Open\n"); break;
    case MimClose:
        DebugPrint("MIDI Input Close\n");
        if (player && player->lost) player->lost(player->user);
        break;
    case MimLinkLost:
        DebugPrint("MIDI Input Link Lost\n");
        if (player && player->lost) player->lost(player->user);
        break;
    case MimData:
        if (player && player->play) player->play(player->user, param1, param2);
        break;
    case MimLongData: DebugPrintf("MIDI Input Long Data: %08x %08x\n", param1, param2); break;
    case MimError: DebugPrintf("MIDI Input Error: %08x %08x\n", param1, param2); break;
    case MimLongError: DebugPrintf("MIDI Input Long Error: %08x %08x\n", param1, param2); break;
    default: break;
    }
}

void MidiInLogged(const MidiPlayer* player, uint32_t message, uint32_t param1, uint32_t param2) {
    switch (message) {
    case MimData:
        if (player && player->logged) player->logged(player->user, param1, param2);
        break;
    case MimLinkLost: DebugPrint("MIDI Input Link Lost\n"); break;
    case MimLongData:
    case MimError:
    case MimLongError: MidiInProc(player, message, param1, param2); break;  // only logged there
    default: break;
    }
}

void MidiSplitEvent(const uint8_t* bytes, size_t count, bool& sysexOpen, uint32_t timeMs, MidiInSink sink,
                    void* context) {
    size_t i = 0;
    if (count > 0 && (sysexOpen || bytes[0] == 0xf0)) {
        // The system exclusive message this event starts or continues.
        sysexOpen = true;
        for (i = bytes[0] == 0xf0 ? 1 : 0; i < count; i++) {
            uint8_t b = bytes[i];
            if (b >= 0xf8) {
                sink(context, MimData, b, timeMs);
                continue;
            }
            if (b < 0x80) continue;
            sysexOpen = false;
            if (b == 0xf7) i++;
            break;
        }
    }
    MidiSplitMessages(bytes + i, count - i, timeMs, sink, context);
    // Still open after the event when its last status byte (real time aside)
    // begins a system exclusive message.
    for (size_t j = count; j-- > i;) {
        uint8_t b = bytes[j];
        if (b >= 0x80 && b < 0xf8) {
            sysexOpen = b == 0xf0;
            break;
        }
    }
}

void MidiSplitMessages(const uint8_t* bytes, size_t count, uint32_t timeMs, MidiInSink sink, void* context) {
    uint8_t running = 0;  // the last channel status, for running status
    size_t i = 0;
    while (i < count) {
        uint8_t b = bytes[i];
        if (b >= 0xf8) {  // real time: one byte, allowed anywhere
            sink(context, MimData, b, timeMs);
            i++;
            continue;
        }
        if (b == 0xf0) {
            // Ends at its EOX, or unfinished at any other status byte.
            uint32_t length = 1;
            for (i++; i < count; i++) {
                uint8_t c = bytes[i];
                if (c >= 0xf8) {
                    sink(context, MimData, c, timeMs);
                    continue;
                }
                if (c >= 0x80 && c != 0xf7) break;
                length++;
                if (c == 0xf7) {
                    i++;
                    break;
                }
            }
            sink(context, MimLongData, length, timeMs);
            running = 0;
            continue;
        }
        uint8_t status;
        if (b >= 0x80) {
            status = b;
            running = b < 0xf0 ? b : 0;  // system common messages cancel running status
            i++;
        } else if (running) {
            status = running;
        } else {
            // Data bytes with no status before them: one error for the run.
            uint32_t word = 0;
            for (int n = 0; i < count && bytes[i] < 0x80; i++, n++)
                if (n < 3) word |= (uint32_t)bytes[i] << (8 * n);
            sink(context, MimError, word, timeMs);
            continue;
        }
        int need = DataBytes(status);
        uint32_t word = status;
        int got = 0;
        while (got < need && i < count) {
            uint8_t c = bytes[i];
            if (c >= 0xf8) {
                sink(context, MimData, c, timeMs);
                i++;
                continue;
            }
            if (c >= 0x80) break;
            word |= (uint32_t)c << (8 * (got + 1));
            got++;
            i++;
        }
        sink(context, got == need ? MimData : MimError, word, timeMs);
    }
}
