#include "audio/device.h"

#include <fcntl.h>
#include <fftw3.h>
#include <unistd.h>

#include <RtAudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/device_info.h"
#include "audio/effects.h"
#include "base/run_within.h"
#include "base/debug.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"

namespace {

constexpr uint32_t requestedRate = 48000;
constexpr uint32_t updatePeriodMs = 10;
constexpr int fftSize = 8192;
// Twice the FFT length, so the latest 8192 samples stay put while the main
// thread copies them and the audio thread writes the next block.
constexpr int ringSize = 16384;

std::atomic<float> ring[ringSize];
std::atomic<uint32_t> ringWritten{0};
std::atomic<bool> spectrumFed{false};

float* fftIn = nullptr;
fftwf_complex* fftOut = nullptr;
fftwf_plan fftPlan = nullptr;
float hann[fftSize];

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
// The instance the stream renders, from OpenAudio on.
Synth* streamSynth = nullptr;
std::string failure;
const char* apiName = "";
std::unique_ptr<RtAudio> device;
uint32_t blockFrames = 480;

// The null device: a thread that pulls 480 frames every 10 ms, paced by the
// monotonic clock, and throws them away after the spectrum has seen them.
std::thread nullThread;
std::atomic<bool> nullRunning{false};


void FeedSpectrum(const int16_t* samples, uint32_t frames) {
    uint32_t w = ringWritten.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; i++)
        ring[(w + i) % ringSize].store(samples[2 * i] / 32768.0f, std::memory_order_relaxed);
    ringWritten.store(w + frames, std::memory_order_release);
    spectrumFed.store(true, std::memory_order_relaxed);
}

void MeasureLoad(std::chrono::steady_clock::time_point start, uint32_t frames, uint32_t rate) {
    double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double period = rate ? (double)frames / rate : 0.01;
    float percent = (float)(100.0 * spent / period);
    float old = cpuLoad.load(std::memory_order_relaxed);
    cpuLoad.store(old + (percent - old) * 0.1f, std::memory_order_relaxed);
}

int DeviceCallback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void*) {
    // A stream whose writes all fail is still called, as fast as they fail:
    // it is aborted here, on the device's thread.
    if (writesFailing.load(std::memory_order_relaxed)) return 2;
    auto start = std::chrono::steady_clock::now();
    AudioProcessBlock(*streamSynth, (int16_t*)output, frames);
    MeasureLoad(start, frames, deviceInfo.freq);
    callbackCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void NullLoop() {
    static int16_t block[480 * 2];
    auto next = std::chrono::steady_clock::now();
    while (nullRunning.load(std::memory_order_relaxed)) {
        auto start = std::chrono::steady_clock::now();
        AudioProcessBlock(*streamSynth, block, 480);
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

// Opens a 2-channel int16 stream on `api`; returns false with the error text.
bool TryOpen(RtAudio::Api api, std::string& error, int& code) {
    try {
        QuietStderr quiet;
        auto dac = std::make_unique<RtAudio>(api);
        dac->showWarnings(false);
        if (dac->getDeviceCount() == 0) {
            error = "no output device";
            code = RtAudioError::NO_DEVICES_FOUND;
            return false;
        }
        RtAudio::StreamParameters out;
        out.deviceId = dac->getDefaultOutputDevice();
        out.nChannels = 2;
        RtAudio::StreamOptions opts;
        opts.streamName = "ORVA";
        opts.numberOfBuffers = 4;
        unsigned int frames = requestedRate * updatePeriodMs / 1000;
        dac->openStream(&out, nullptr, RTAUDIO_SINT16, requestedRate, &frames, DeviceCallback, nullptr,
                        &opts, DeviceError);
        blockFrames = frames;
        deviceInfo.freq = dac->getStreamSampleRate();
        long latency = dac->getStreamLatency();
        uint32_t rate = deviceInfo.freq ? deviceInfo.freq : 44100;
        deviceInfo.latency = (uint32_t)((latency > 0 ? latency : (long)frames) * 1000 / rate);
        deviceInfo.minbuf = (uint32_t)((uint64_t)frames * 1000 / rate);
        apiName = ApiName(api);
        device = std::move(dac);
        return true;
    } catch (const RtAudioError& e) {
        error = e.getMessage();
        code = (int)e.getType();
        return false;
    }
}

}  // namespace

bool ParseAudioApi(const std::string& name, AudioApi& api) {
    if (name == "jack") api = AudioApi::Jack;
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

void SpectrumInit() {
    if (!fftPlan) {
        fftIn = fftwf_alloc_real(fftSize);
        fftOut = fftwf_alloc_complex(fftSize / 2 + 1);
        fftPlan = fftwf_plan_dft_r2c_1d(fftSize, fftIn, fftOut, FFTW_ESTIMATE);
        for (int i = 0; i < fftSize; i++) hann[i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize));
    }
    // A new stream starts from silence, not from the end of an earlier one.
    for (auto& s : ring) s.store(0.0f, std::memory_order_relaxed);
    ringWritten.store(0, std::memory_order_relaxed);
    spectrumFed.store(false, std::memory_order_relaxed);
}

const std::string& AudioFailure() { return failure; }

bool OpenAudio(const AudioOptions& opts, Synth& synth) {
    options = opts;
    streamSynth = &synth;
    failure.clear();
    streamStopped = false;
    failedWrites = 0;
    writesFailing = false;
    SpectrumInit();
    deviceInfo.effects = opts.effects;
    bool opened = false;
    std::string error = "no audio system";
    int code = 0;
    if (opts.api == AudioApi::Null) {
        deviceInfo.freq = 48000;
        deviceInfo.latency = updatePeriodMs;
        deviceInfo.minbuf = updatePeriodMs;
        blockFrames = 480;
        apiName = "null";
        opened = true;
    } else if (opts.api != AudioApi::Auto) {
        opened = TryOpen(ToRtApi(opts.api), error, code);
    } else {
        std::vector<RtAudio::Api> apis;
        RtAudio::getCompiledApi(apis);
        for (RtAudio::Api order : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
            for (RtAudio::Api a : apis)
                if (a == order && !opened) opened = TryOpen(a, error, code);
        }
    }
    if (!opened) {
        DebugPrintf("audio: %s\n", error.c_str());
        char text[128];
        std::snprintf(text, sizeof text, "Error(%d): %s\n", code, "Can't initialize device");
        failure = text;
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
    synth.sampleRate = deviceInfo.freq;
    EffectsInit(deviceInfo.freq);
    return true;
}

void StartAudio() {
    if (!streamSynth) return;
    EngineSetThreaded(*streamSynth, true);
    if (apiName == std::string("null")) {
        nullRunning = true;
        nullThread = std::thread(NullLoop);
        return;
    }
    if (!device) return;
    try {
        device->startStream();
    } catch (const RtAudioError& e) {
        DebugPrintf("audio: %s\n", e.getMessage().c_str());
        streamStopped = true;
    }
    watching = true;
    watchedCount = callbackCount.load(std::memory_order_relaxed);
    watchedSince = lastWatch = std::chrono::steady_clock::now();
}

void CloseAudio() {
    watching = false;
    if (nullThread.joinable()) {
        nullRunning = false;
        nullThread.join();
    }
    if (device) {
        // Stopping and closing talk to the server. One that hangs (stopped,
        // deadlocked) never answers, and the player could not leave: the
        // close gets a time limit, past which the device is left behind,
        // with the thread stuck in it (the process is about to end).
        RtAudio* dac = device.release();
        bool closed = RunWithin(
            [dac] {
                try {
                    if (dac->isStreamRunning()) dac->abortStream();
                    if (dac->isStreamOpen()) dac->closeStream();
                } catch (const RtAudioError&) {
                }
                delete dac;
            },
            closeLimit);
        if (!closed) DebugPrint("audio: the device did not close (the audio server does not answer)\n");
    }
    if (streamSynth) EngineSetThreaded(*streamSynth, false);
    EffectsInit(deviceInfo.freq ? deviceInfo.freq : 44100);
    apiName = "";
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

void AudioProcessBlock(Synth& synth, int16_t* samples, uint32_t frames) {
    RenderStream(0, samples, frames * 4, &synth);
    EffectsProcess(samples, (int)frames);
    FeedSpectrum(samples, frames);
}

bool AudioGetSpectrum(float* out) {
    if (!fftPlan) return false;
    uint32_t end = ringWritten.load(std::memory_order_acquire);
    for (int i = 0; i < fftSize; i++) {
        uint32_t k = (end - fftSize + (uint32_t)i) % ringSize;
        fftIn[i] = ring[k].load(std::memory_order_relaxed) * hann[i];
    }
    fftwf_execute(fftPlan);
    // A sine of amplitude A gives A N / 4 at its bin through the Hann window.
    const float scale = 2.0f / fftSize;
    for (int k = 0; k <= fftSize / 2; k++) {
        out[2 * k] = fftOut[k][0] * scale;
        out[2 * k + 1] = fftOut[k][1] * scale;
    }
    for (int k = fftSize / 2 + 1; k < fftSize; k++) {  // the conjugate half of a real signal
        out[2 * k] = out[2 * (fftSize - k)];
        out[2 * k + 1] = -out[2 * (fftSize - k) + 1];
    }
    return spectrumFed.load(std::memory_order_relaxed);
}
