#include "devices/audio_out.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <RtAudio.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/debug.h"
#include "base/run_within.h"
#include "devices/device_info.h"
#include "devices/jack_link.h"
#include "engine/events.h"

namespace {

// Our own JACK back end (RtAudio 5 keeps its client to itself, and the MIDI
// input's ports belong on the same client): the client "ORVA", its two
// outputs "outport 0" and "outport 1" as RtAudio named them, and the
// generation its periods render as.
struct JackStream {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    uint32_t generation = 0;
};

// An output stream on RtAudio (PulseAudio, ALSA) or on JACK: one of the two.
struct Stream {
    std::unique_ptr<RtAudio> dac;
    std::unique_ptr<JackStream> jack;
    explicit operator bool() const { return dac || jack; }
};

constexpr uint32_t requestedRate = 48000;
constexpr uint32_t updatePeriodMs = 10;
// Twice the samples handed to the displays, so the latest ones stay put
// while the main thread copies them and the audio thread writes the next
// block.
constexpr int ringSize = 2 * audioLatestCount;

std::atomic<float> ring[ringSize];
// Samples written so far (high 32 bits, wrapping) and how many of the last
// of them are known silent (low 32 bits, at most ringSize): one word, so the
// displays read both of one moment. The audio thread writes it.
std::atomic<uint64_t> feedState{0};
std::atomic<bool> outputFed{false};
uint32_t feedSilent = 0;  // audio thread: its own copy of the low half

std::atomic<float> cpuLoad{0.0f};
std::atomic<bool> streamStopped{false};

// A device whose every write fails has stopped too, though its library
// calls each failure a warning and goes on: RtAudio 5's PulseAudio back end
// when the server has gone, its ALSA back end when the device cannot be
// prepared again (ALSA's pulse plugin with the server gone). Such a stream
// never recovers, and with nothing to wait for it calls back at full speed.
// A warning on each of this many callbacks in a row, come in less than half
// the time they stand for, is no underrun of an overloaded machine (whose
// callbacks come late, not early).
constexpr uint32_t failedWritesLimit = 100;
std::atomic<uint32_t> failedWrites{0};     // warnings on consecutive callbacks
std::atomic<uint32_t> lastFailedWrite{0};  // callbackCount at the latest warning
std::atomic<int64_t> failedSince{0};       // steady clock (ns) at the first of them
std::atomic<bool> writesFailing{false};    // the device is given up

// A device that stops calling back has stopped, whatever its library says:
// RtAudio 5's JACK back end closes the stream when the server shuts down or
// dies without calling the error callback, and a hung server reports
// nothing at all. The device's thread counts its callbacks; the main thread
// watches the count. A second without one is no momentary overload (the
// period is 10 ms) but sound gone.
constexpr auto callbackSilenceLimit = std::chrono::milliseconds(1000);
// Checks further apart than this mean the main thread itself was not running
// (the process was stopped): the device had no chance either, so the silence
// is measured afresh.
constexpr auto watchGapLimit = std::chrono::milliseconds(250);
std::atomic<uint32_t> callbackCount{0};
bool watching = false;  // main thread: an RtAudio stream was started
uint32_t watchedCount = 0;
std::chrono::steady_clock::time_point watchedSince, lastWatch;

AudioOptions options;
// What the stream renders, from OpenAudio on.
AudioSource source{};
std::string failure;
const char* apiName = "";
Stream device;
RtAudio::Api deviceApi = RtAudio::UNSPECIFIED;  // what `device` was opened on
uint32_t blockFrames = 480;

// Only one stream may render at a time. Each opened stream renders as a
// generation (its callback's user value); once a newer one plays, the
// callbacks of an older one (a stream of a server that went away and may
// wake again) give silence. The flag makes sure two callbacks never render
// at once, without either waiting: the loser gives silence for a period.
std::atomic<uint32_t> liveGeneration{0};
std::atomic<bool> rendering{false};

// Reconnecting to a JACK server that went away: about once a second, a
// thread of its own (a server that hangs never answers, and the main thread
// must not wait for it) closes the dead stream and opens a new one; the main
// thread starts it when the attempt is done.
constexpr auto reconnectInterval = std::chrono::milliseconds(1000);

struct OpenedStream {
    Stream stream;
    unsigned int frames = 0;
    uint32_t rate = 0;
    long latency = 0;
};

struct Reconnection {
    std::mutex mutex;
    bool finished = false;
    bool abandoned = false;  // the device was closed meanwhile: the worker drops what it opened
    OpenedStream opened;     // a stream not yet started, or none
    uint32_t generation = 0;
    std::string error;
};

// jack2's client library must not be asked to open a client while no
// server runs: after such a failed open, closing the MIDI input's client of
// the server that went away calls through a null pointer. jack2 serves
// clients on a socket in /dev/shm named after the server and the user; when
// that socket was there at the first open, an attempt waits until it
// accepts connections again. (Other JACK libraries, PipeWire's, have no
// such socket and are simply asked.)
std::string jackSocket;  // empty: not known

std::string JackSocketPath() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (!server || !*server) server = "default";
    return "/dev/shm/jack_" + std::string(server) + "_" + std::to_string(getuid()) + "_0";
}

bool JackServerListening(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return true;  // cannot tell: ask
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool listening = connect(fd, (const sockaddr*)&address, sizeof address) == 0;
    close(fd);
    return listening;
}

std::shared_ptr<Reconnection> reconnection;  // the attempt under way (main thread)
std::chrono::steady_clock::time_point nextReconnect;
bool reconnectFailureLogged = false;

// The null device: a thread that pulls 480 frames every 10 ms, paced by the
// monotonic clock, and throws them away after the spectrum has seen them.
std::thread nullThread;
std::atomic<bool> nullRunning{false};


// Silence that comes while the ring holds only silence moves the count on
// and writes nothing.
void FeedOutput(const int16_t* samples, uint32_t frames, bool silent) {
    uint32_t w = (uint32_t)(feedState.load(std::memory_order_relaxed) >> 32);
    if (!(silent && feedSilent >= (uint32_t)ringSize))
        for (uint32_t i = 0; i < frames; i++)
            ring[(w + i) % ringSize].store(samples[2 * i] / 32768.0f, std::memory_order_relaxed);
    feedSilent = !silent ? 0 : frames >= (uint32_t)ringSize - feedSilent ? (uint32_t)ringSize : feedSilent + frames;
    feedState.store((uint64_t)(w + frames) << 32 | feedSilent, std::memory_order_release);
    outputFed.store(true, std::memory_order_relaxed);
}

// One period (or part of one) of the stream: the source renders it, the
// displays' feed keeps it. True when it is known silent.
bool ProcessBlock(int16_t* samples, uint32_t frames) {
    bool silent = source.render(source.user, samples, frames);
    FeedOutput(samples, frames, silent);
    return silent;
}

void MeasureLoad(std::chrono::steady_clock::time_point start, uint32_t frames, uint32_t rate) {
    double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double period = rate ? (double)frames / rate : 0.01;
    float percent = (float)(100.0 * spent / period);
    float old = cpuLoad.load(std::memory_order_relaxed);
    cpuLoad.store(old + (percent - old) * 0.1f, std::memory_order_relaxed);
}

int DeviceCallback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    // A stream whose writes all fail is still called, as fast as they fail:
    // it is aborted here, on the device's thread.
    if (writesFailing.load(std::memory_order_relaxed)) return 2;
    uint32_t generation = (uint32_t)(uintptr_t)user;
    if (generation != liveGeneration.load(std::memory_order_acquire) ||
        rendering.exchange(true, std::memory_order_acquire)) {
        std::memset(output, 0, (size_t)frames * 4);
        return 0;
    }
    if (generation == liveGeneration.load(std::memory_order_acquire)) {
        auto start = std::chrono::steady_clock::now();
        ProcessBlock((int16_t*)output, frames);
        MeasureLoad(start, frames, deviceInfo.freq);
        callbackCount.fetch_add(1, std::memory_order_relaxed);
    } else {
        std::memset(output, 0, (size_t)frames * 4);
    }
    rendering.store(false, std::memory_order_release);
    return 0;
}

const char* NoDeviceReason(RtAudio::Api api);

// The JACK back end. The MIDI input's part of the process callback, put in
// and taken out by the main thread; `midiBusy` is set while a period may
// use it.
std::atomic<const JackMidiHook*> midiHook{nullptr};
std::atomic<bool> midiBusy{false};
std::atomic<bool> notifyBusy{false};  // the same for the port-connection callback
std::atomic<jack_client_t*> liveJackClient{nullptr};

// The largest part rendered at once; a longer JACK period renders in parts.
constexpr uint32_t jackChunkFrames = 2048;

// Renders frames [first, first + count) of a period into the two outputs.
// A stream that is not the live one, or that loses the race to render,
// gives silence, as DeviceCallback does.
void RenderJackPart(const JackStream& stream, float* const out[2], uint32_t first, uint32_t count) {
    static int16_t samples[jackChunkFrames * 2];
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < jackChunkFrames ? count - done : jackChunkFrames;
        bool silent = true;
        // `samples` is the renderer's: read while the flag is held.
        if (stream.generation == liveGeneration.load(std::memory_order_acquire) &&
            !rendering.exchange(true, std::memory_order_acquire)) {
            silent = ProcessBlock(samples, n);
            for (int c = 0; c < 2 && !silent; c++)
                for (uint32_t i = 0; i < n; i++) out[c][first + done + i] = samples[2 * i + c] * (1.0f / 32768.0f);
            rendering.store(false, std::memory_order_release);
        }
        if (silent)
            for (int c = 0; c < 2; c++) std::memset(out[c] + first + done, 0, sizeof(float) * n);
        done += n;
    }
}

// The process callback, on JACK's realtime thread: the MIDI input reads its
// ports, then the period renders in parts, each after the MIDI that falls
// before it has played.
int JackProcess(jack_nframes_t frames, void* arg) {
    const JackStream& stream = *static_cast<const JackStream*>(arg);
    float* out[2];
    for (int c = 0; c < 2; c++) out[c] = (float*)jack_port_get_buffer(stream.ports[c], frames);
    if (!out[0] || !out[1]) return 0;
    auto start = std::chrono::steady_clock::now();
    bool live = stream.generation == liveGeneration.load(std::memory_order_acquire);
    midiBusy.store(true);  // before the hook is read: see AudioJackSetMidi
    // The hook reads the live client's ports: a stream left behind (its
    // server gone) has none of them.
    const JackMidiHook* midi = live ? midiHook.load() : nullptr;
    if (midi) midi->read(midi->context, frames);
    for (uint32_t done = 0; done < frames;) {
        uint32_t end = midi ? midi->play(midi->context, done, frames) : frames;
        if (end <= done || end > frames) end = frames;
        RenderJackPart(stream, out, done, end - done);
        done = end;
    }
    midiBusy.store(false);
    if (live) {
        MeasureLoad(start, frames, deviceInfo.freq);
        callbackCount.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// The server shut down or died: the stream has stopped (on one of JACK's
// threads, perhaps the process thread: nothing is logged here; the main
// thread says so when it sees the stream stopped).
void JackShutdown(jack_status_t, const char*, void* arg) {
    const JackStream& stream = *static_cast<const JackStream*>(arg);
    if (stream.generation == liveGeneration.load(std::memory_order_acquire))
        streamStopped.store(true, std::memory_order_relaxed);
}

// On JACK's notification thread: a connection went away. The MIDI input
// hears of those of the client's own ports (a source leaving its port).
void JackPortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    if (connect) return;
    const JackStream& stream = *static_cast<const JackStream*>(arg);
    if (stream.generation != liveGeneration.load(std::memory_order_acquire)) return;
    notifyBusy.store(true);
    if (const JackMidiHook* midi = midiHook.load()) {
        for (jack_port_id_t id : {a, b}) {
            jack_port_t* port = jack_port_by_id(stream.client, id);
            if (port && jack_port_is_mine(stream.client, port)) midi->disconnected(midi->context, port);
        }
    }
    notifyBusy.store(false);
}

// What libjack prints (a server that is not there, one that went away)
// goes nowhere: on the player's terminal it would scribble over the screen.
void JackSilent(const char*) {}

// Opens the client and registers its outputs, not yet active; false with
// the error text and code. Changes no state of this unit, so a
// reconnection's thread may call it.
bool OpenJackStream(uint32_t generation, OpenedStream& out, std::string& error, int& code) {
    jack_set_error_function(JackSilent);
    jack_set_info_function(JackSilent);
    QuietStderr quiet;
    jack_status_t status;
    jack_client_t* client = jack_client_open("ORVA", JackNoStartServer, &status);
    if (!client) {
        error = NoDeviceReason(RtAudio::UNIX_JACK);
        code = RtAudioError::NO_DEVICES_FOUND;
        return false;
    }
    auto stream = std::make_unique<JackStream>();
    stream->client = client;
    stream->generation = generation;
    const char* names[2] = {"outport 0", "outport 1"};
    for (int c = 0; c < 2; c++)
        stream->ports[c] = jack_port_register(client, names[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // Every callback is set before the client is activated, as JACK asks.
    if (!stream->ports[0] || !stream->ports[1] || jack_set_process_callback(client, JackProcess, stream.get()) != 0 ||
        jack_set_port_connect_callback(client, JackPortConnect, stream.get()) != 0) {
        jack_client_close(client);
        error = "cannot register the JACK output ports";
        code = RtAudioError::SYSTEM_ERROR;
        return false;
    }
    jack_on_info_shutdown(client, JackShutdown, stream.get());
    out.frames = jack_get_buffer_size(client);
    out.rate = jack_get_sample_rate(client);
    // The latency of the playback ports the outputs will feed.
    out.latency = out.frames;
    const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (playback && playback[0]) {
        jack_latency_range_t range{0, 0};
        if (jack_port_t* port = jack_port_by_name(client, playback[0])) {
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
            if (range.max > 0) out.latency = (long)range.max + (long)out.frames;
        }
    }
    if (playback) jack_free(playback);
    out.stream.jack = std::move(stream);
    return true;
}

// Activates the client and connects its outputs to the first two physical
// playback ports, as users of JACK synthesizers expect sound without
// patching. False when it does not activate.
bool StartJackStream(const JackStream& stream) {
    if (jack_activate(stream.client) != 0) return false;
    const char** playback =
        jack_get_ports(stream.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    for (int c = 0; c < 2 && playback && playback[c]; c++)
        jack_connect(stream.client, jack_port_name(stream.ports[c]), playback[c]);
    if (playback) jack_free(playback);
    return true;
}

void NullLoop() {
    static int16_t block[480 * 2];
    auto next = std::chrono::steady_clock::now();
    while (nullRunning.load(std::memory_order_relaxed)) {
        auto start = std::chrono::steady_clock::now();
        ProcessBlock(block, 480);
        MeasureLoad(start, 480, 48000);
        next += std::chrono::milliseconds(updatePeriodMs);
        std::this_thread::sleep_until(next);
    }
}

void DeviceError(RtAudioError::Type type, const std::string& text) {
    // Called by the audio library from its own threads when the stream dies
    // (a JACK server shutting down, an ALSA device unplugged), and after a
    // callback whose write failed (a warning).
    if (type != RtAudioError::WARNING) {
        if (type != RtAudioError::DEBUG_WARNING) streamStopped.store(true, std::memory_order_relaxed);
        DebugPrintf("audio: %s\n", text.c_str());
        return;
    }
    if (writesFailing.load(std::memory_order_relaxed)) return;
    uint32_t count = callbackCount.load(std::memory_order_relaxed);
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    bool follows = lastFailedWrite.exchange(count, std::memory_order_relaxed) + 1 == count;
    uint32_t inARow = follows ? failedWrites.fetch_add(1, std::memory_order_relaxed) + 1 : 1;
    if (inARow == 1) {
        // A run of failures is logged by its first one.
        failedWrites.store(1, std::memory_order_relaxed);
        failedSince.store(now, std::memory_order_relaxed);
        DebugPrintf("audio: %s\n", text.c_str());
    }
    if (inARow < failedWritesLimit) return;
    double seconds = (now - failedSince.load(std::memory_order_relaxed)) * 1e-9;
    double standFor = (double)failedWritesLimit * blockFrames / (deviceInfo.freq ? deviceInfo.freq : 44100);
    if (seconds < standFor / 2) {
        DebugPrint("audio: every write to the device fails\n");
        writesFailing.store(true, std::memory_order_relaxed);
        streamStopped.store(true, std::memory_order_relaxed);
    } else {
        failedWrites.store(0, std::memory_order_relaxed);  // slow failures: the next starts a new run
    }
}


RtAudio::Api ToRtApi(AudioApi api) {
    switch (api) {
    case AudioApi::Jack: return RtAudio::UNIX_JACK;
    case AudioApi::Pulse: return RtAudio::LINUX_PULSE;
    case AudioApi::Alsa: return RtAudio::LINUX_ALSA;
    default: return RtAudio::UNSPECIFIED;
    }
}

const char* ApiName(RtAudio::Api api) {
    switch (api) {
    case RtAudio::UNIX_JACK: return "JACK";
    case RtAudio::LINUX_PULSE: return "PulseAudio";
    case RtAudio::LINUX_ALSA: return "ALSA";
    default: return "unknown";
    }
}

// Why `api` has no output device: for JACK and PulseAudio, no server.
const char* NoDeviceReason(RtAudio::Api api) {
    switch (api) {
    case RtAudio::UNIX_JACK: return "no JACK server is running";
    case RtAudio::LINUX_PULSE: return "no PulseAudio server is running";
    case RtAudio::LINUX_ALSA: return "no ALSA output device";
    default: return "no output device";
    }
}

// Opens a 2-channel int16 stream on `api` whose callbacks render as
// `generation`, not started; false with the error text and code. Changes no
// state of this unit, so a reconnection's thread may call it.
bool OpenStream(RtAudio::Api api, uint32_t generation, OpenedStream& out, std::string& error, int& code) {
    if (api == RtAudio::UNIX_JACK) return OpenJackStream(generation, out, error, code);
    try {
        QuietStderr quiet;
        auto dac = std::make_unique<RtAudio>(api);
        dac->showWarnings(false);
        if (dac->getDeviceCount() == 0) {
            error = NoDeviceReason(api);
            code = RtAudioError::NO_DEVICES_FOUND;
            return false;
        }
        RtAudio::StreamParameters outParams;
        outParams.deviceId = dac->getDefaultOutputDevice();
        outParams.nChannels = 2;
        RtAudio::StreamOptions opts;
        opts.streamName = "ORVA";
        opts.numberOfBuffers = 4;
        unsigned int frames = requestedRate * updatePeriodMs / 1000;
        dac->openStream(&outParams, nullptr, RTAUDIO_SINT16, requestedRate, &frames, DeviceCallback,
                        (void*)(uintptr_t)generation, &opts, DeviceError);
        out.frames = frames;
        out.rate = dac->getStreamSampleRate();
        out.latency = dac->getStreamLatency();
        out.stream.dac = std::move(dac);
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        code = (int)e.getType();
        return false;
    }
}

// Opens the stream on `api` as the device; returns false with the error text.
bool TryOpen(RtAudio::Api api, std::string& error, int& code) {
    OpenedStream opened;
    if (!OpenStream(api, liveGeneration.load(), opened, error, code)) return false;
    blockFrames = opened.frames;
    deviceInfo.freq = opened.rate;
    uint32_t rate = deviceInfo.freq ? deviceInfo.freq : 44100;
    deviceInfo.latency = (uint32_t)((opened.latency > 0 ? opened.latency : (long)opened.frames) * 1000 / rate);
    deviceInfo.minbuf = (uint32_t)((uint64_t)opened.frames * 1000 / rate);
    apiName = ApiName(api);
    deviceApi = api;
    device = std::move(opened.stream);
    jackSocket.clear();
    if (api == RtAudio::UNIX_JACK && access(JackSocketPath().c_str(), F_OK) == 0) jackSocket = JackSocketPath();
    return true;
}

// Stops and closes a stream and frees its library object. The JACK client
// goes with its ports, the MIDI input's among them.
void DisposeDevice(Stream stream) {
    if (stream.jack) {
        jack_client_t* client = stream.jack->client;
        jack_deactivate(client);
        jack_client_close(client);
    }
    if (!stream.dac) return;
    try {
        if (stream.dac->isStreamRunning()) stream.dac->abortStream();
        if (stream.dac->isStreamOpen()) stream.dac->closeStream();
    } catch (const RtAudioError&) {
    }
}

// Starts a stream; false, with the reason logged, when it does not start.
bool StartStream(Stream& stream) {
    if (stream.jack) {
        if (StartJackStream(*stream.jack)) return true;
        DebugPrint("audio: cannot activate the JACK client\n");
        return false;
    }
    try {
        stream.dac->startStream();
        return true;
    } catch (const RtAudioError& e) {
        DebugPrintf("audio: %s\n", e.getMessage().c_str());
        return false;
    }
}

// A reconnection's thread: the dead stream goes first (its client name is
// then free again), then a new stream is opened at the rate the engine runs.
void Reconnect(std::shared_ptr<Reconnection> attempt, Stream* dead, uint32_t rate, std::string socketPath) {
    if (dead) DisposeDevice(std::move(*dead));
    delete dead;
    OpenedStream opened;
    std::string error = "no JACK server is running";
    int code = 0;
    bool ok = (socketPath.empty() || JackServerListening(socketPath)) &&
              OpenStream(RtAudio::UNIX_JACK, attempt->generation, opened, error, code);
    if (ok && opened.rate != rate) {
        error = "the server runs at " + std::to_string(opened.rate) + " Hz, ORVA at " + std::to_string(rate) +
                " Hz: restart ORVA to play at the new rate";
        ok = false;
    }
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (attempt->abandoned || !ok) {
        lock.unlock();
        if (opened.stream) DisposeDevice(std::move(opened.stream));
        lock.lock();
    } else {
        attempt->opened = std::move(opened);
    }
    attempt->error = error;
    attempt->finished = true;
}

// The message for a device that did not open: which sound systems were
// tried, why each failed, and what to try.
std::string FailureHint(AudioApi asked, const std::string& reasons) {
    const char* tryNull = "run without sound: orva --audio null";
    if (asked != AudioApi::Auto) return "orva: " + reasons + ". Start it, or " + tryNull + "\n";
    return "orva: no sound system would open (" + reasons + "). Start one, or " + tryNull + "\n";
}

}  // namespace

bool ParseAudioApi(const std::string& name, AudioApi& api) {
    if (name == "auto") api = AudioApi::Auto;
    else if (name == "jack") api = AudioApi::Jack;
    else if (name == "pulse") api = AudioApi::Pulse;
    else if (name == "alsa") api = AudioApi::Alsa;
    else if (name == "null") api = AudioApi::Null;
    else return false;
    return true;
}

bool CheckAudioVersion() {
    // Built against RtAudio 5; another major version has another ABI.
    std::string version = RtAudio::getVersion();
    if (version.rfind("5.", 0) == 0) return true;
    std::fprintf(stderr, "An incorrect version of RtAudio was loaded");
    return false;
}

void FeedReset() {
    for (auto& x : ring) x.store(0.0f, std::memory_order_relaxed);
    feedSilent = (uint32_t)ringSize;
    feedState.store(feedSilent, std::memory_order_relaxed);
    outputFed.store(false, std::memory_order_relaxed);
}

const std::string& AudioFailure() { return failure; }

bool OpenAudio(const AudioOptions& opts, const AudioSource& what) {
    options = opts;
    source = what;
    failure.clear();
    streamStopped = false;
    failedWrites = 0;
    writesFailing = false;
    FeedReset();
    deviceInfo.effects = opts.effects;
    bool opened = false;
    std::string error = "no audio system";
    std::string reasons;  // "JACK: why; PulseAudio: why"
    int code = 0;
    auto tryApi = [&](RtAudio::Api api) {
        error.clear();
        opened = TryOpen(api, error, code);
        if (opened) return;
        size_t lineEnd = error.find('\n');
        if (lineEnd != std::string::npos) error.resize(lineEnd);
        reasons += std::string(reasons.empty() ? "" : "; ") + ApiName(api) + ": " + error;
    };
    if (opts.api == AudioApi::Null) {
        deviceInfo.freq = 48000;
        deviceInfo.latency = updatePeriodMs;
        deviceInfo.minbuf = updatePeriodMs;
        blockFrames = 480;
        apiName = "null";
        opened = true;
    } else if (opts.api != AudioApi::Auto) {
        tryApi(ToRtApi(opts.api));
    } else {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (RtAudio::Api order : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
            for (RtAudio::Api a : apis)
                if (a == order && !opened) tryApi(a);
        }
    }
    if (!opened) {
        DebugPrintf("audio: %s\n", error.c_str());
        char text[128];
        std::snprintf(text, sizeof text, "Error(%d): %s\n", code, "Can't initialize device");
        failure = text;
        failure += FailureHint(opts.api, reasons.empty() ? error : reasons);
        CloseAudio();
        return false;
    }
    DebugPrintf("device latency: %ums\n", deviceInfo.latency);
    DebugPrintf("device minbuf: %ums\n", deviceInfo.minbuf);
    // The version DirectSound would report: 8 and later bring the effects.
    DebugPrintf("ds version: %u (effects %s)\n", deviceInfo.effects ? 9u : 7u,
                deviceInfo.effects ? "enabled" : "disabled");
    // The device keeps four periods queued; that is the buffer in force.
    uint32_t rate = deviceInfo.freq ? deviceInfo.freq : 44100;
    uint32_t bufferMs = opts.api == AudioApi::Null ? updatePeriodMs : (uint32_t)((uint64_t)blockFrames * 4 * 1000 / rate);
    DebugPrintf("using a %ums buffer\n", bufferMs);
    if (deviceInfo.freq == 0) deviceInfo.freq = 44100;
    return true;
}

void StartAudio() {
    if (!source.engine) return;
    EngineSetThreaded(*source.engine, true);
    if (apiName == std::string("null")) {
        nullRunning = true;
        nullThread = std::thread(NullLoop);
        return;
    }
    if (!device) return;
    if (!StartStream(device)) streamStopped = true;
    if (device.jack) liveJackClient.store(device.jack->client);
    watching = true;
    watchedCount = callbackCount.load(std::memory_order_relaxed);
    watchedSince = lastWatch = std::chrono::steady_clock::now();
}

void CloseAudio() {
    watching = false;
    liveJackClient.store(nullptr);
    AudioJackSetMidi(nullptr);
    if (reconnection) {
        // An attempt still under way keeps nothing it opens from now on.
        std::lock_guard<std::mutex> lock(reconnection->mutex);
        reconnection->abandoned = true;
        if (reconnection->opened.stream) device = std::move(reconnection->opened.stream);
    }
    reconnection.reset();
    reconnectFailureLogged = false;
    if (nullThread.joinable()) {
        nullRunning = false;
        nullThread.join();
    }
    if (device) {
        // Stopping and closing talk to the server. One that hangs (stopped,
        // deadlocked) never answers, and the player could not leave: the
        // close gets a time limit, past which the device is left behind,
        // with the thread stuck in it (the process is about to end).
        auto dead = std::make_shared<Stream>(std::move(device));
        bool closed = RunWithin([dead] { DisposeDevice(std::move(*dead)); }, closeLimit);
        if (!closed) DebugPrint("audio: the device did not close (the audio server does not answer)\n");
    }
    if (source.engine) EngineSetThreaded(*source.engine, false);
    apiName = "";
    deviceApi = RtAudio::UNSPECIFIED;
}

bool AudioReconnecting() {
    return deviceApi == RtAudio::UNIX_JACK && streamStopped.load(std::memory_order_relaxed);
}

bool AudioReconnect() {
    if (!AudioReconnecting()) return false;
    auto now = std::chrono::steady_clock::now();
    if (reconnection) {
        std::unique_lock<std::mutex> lock(reconnection->mutex);
        if (!reconnection->finished) return false;
        OpenedStream opened = std::move(reconnection->opened);
        uint32_t generation = reconnection->generation;
        std::string error = reconnection->error;
        lock.unlock();
        reconnection.reset();
        if (!opened.stream) {
            // Once per outage: the server stays away for as long as it likes.
            if (!reconnectFailureLogged) DebugPrintf("audio: reconnecting to JACK: %s\n", error.c_str());
            reconnectFailureLogged = true;
            return false;
        }
        device = std::move(opened.stream);
        liveGeneration.store(generation, std::memory_order_release);
        if (!StartStream(device)) return false;  // still stopped: the next attempt closes this one
        streamStopped.store(false, std::memory_order_relaxed);
        if (device.jack) liveJackClient.store(device.jack->client);
        watchedCount = callbackCount.load(std::memory_order_relaxed);
        watchedSince = lastWatch = now;
        reconnectFailureLogged = false;
        DebugPrint("audio: the JACK server is back, playing again\n");
        return true;
    }
    if (now < nextReconnect) return false;
    nextReconnect = now + reconnectInterval;
    reconnection = std::make_shared<Reconnection>();
    reconnection->generation = liveGeneration.load() + 1;
    // The dead client's MIDI ports go with it: the MIDI input is closed by
    // now (the caller waits for that).
    liveJackClient.store(nullptr);
    AudioJackSetMidi(nullptr);
    std::thread(Reconnect, reconnection, new Stream(std::move(device)), deviceInfo.freq, jackSocket).detach();
    return false;
}

const char* AudioApiName() { return apiName; }

float AudioCpuLoad() { return cpuLoad.load(std::memory_order_relaxed); }

bool AudioStreamStopped() {
    bool stopped = streamStopped.load(std::memory_order_relaxed);
    if (stopped || !watching) return stopped;
    auto now = std::chrono::steady_clock::now();
    uint32_t count = callbackCount.load(std::memory_order_relaxed);
    if (count != watchedCount || now - lastWatch > watchGapLimit) {
        watchedCount = count;
        watchedSince = now;
    } else if (now - watchedSince >= callbackSilenceLimit) {
        DebugPrint("audio: no callback from the device for a second\n");
        streamStopped.store(true, std::memory_order_relaxed);
    }
    lastWatch = now;
    return streamStopped.load(std::memory_order_relaxed);
}

uint32_t AudioRate() { return deviceInfo.freq; }

bool AudioLatestOutput(float* out) {
    uint64_t state = feedState.load(std::memory_order_acquire);
    uint32_t end = (uint32_t)(state >> 32);
    if ((uint32_t)state >= (uint32_t)audioLatestCount) {
        std::memset(out, 0, sizeof(float) * audioLatestCount);
    } else {
        for (int i = 0; i < audioLatestCount; i++)
            out[i] = ring[(end - audioLatestCount + (uint32_t)i) % ringSize].load(std::memory_order_relaxed);
    }
    return outputFed.load(std::memory_order_relaxed);
}

jack_client_t* AudioJackClient() {
    if (streamStopped.load(std::memory_order_relaxed)) return nullptr;
    return liveJackClient.load();
}

void AudioJackSetMidi(const JackMidiHook* hook) {
    const JackMidiHook* old = midiHook.exchange(hook);
    if (hook || !old) return;
    // A period that read the old hook set midiBusy before it did, so it is
    // seen here until the period ends (every access is sequentially
    // consistent). A server that stopped mid-period never ends it: the wait
    // is bounded, and such a server calls nothing again.
    for (int i = 0; i < 1000 && (midiBusy.load() || notifyBusy.load()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
