/*
 * Opens the audio output on the null device and on JACK with the test instrument as its source,
 * then checks what the layer reports and how it sounds. Each test sets the instrument up before
 * OpenAudio; the two that play a note then call StartAudio, post the note, wait in real time while
 * the device runs, and release it before CloseAudio. The null device's sound is read back through
 * the layer's spectrum, JACK's from a recording made by a separate client.
 */
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio_out.h"
#include "devices/device_info.h"
#include "base/debug.h"
#include "engine/events.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/device_feed.h"
#include "tests/support/jack_server.h"
#include "tests/support/measure.h"
#include "tests/support/patches.h"
#include "tests/support/wav.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Peak bin and its magnitude of the layer's spectrum, below half the rate.
std::pair<int, double> SpectrumPeak() {
    std::vector<float> fft(16384);
    EXPECT_TRUE(DeviceSpectrum(fft.data()));
    int best = 1;
    double mag = 0;
    // The 16384 floats are 8192 real and imaginary pairs. Bin 0, the constant part, is left out;
    // an all-zero spectrum gives bin 1 with magnitude 0.
    for (int k = 1; k < 4096; k++) {
        double m = std::hypot(fft[2 * k], fft[2 * k + 1]);
        if (m > mag) mag = m, best = k;
    }
    return {best, mag};
}

}  // namespace

TEST(AudioDevice, NullDevicePlaysAndFeedsTheSpectrum) {
    SetUpInstrument(48000);
    WaveSelect(synth.oscConfig[0], 0);  // a sine: one spectral line
    std::string log;
    DebugSetCapture(&log);
    ASSERT_TRUE(OpenAudio({AudioApi::Null, true}, TestInstrumentSource()));
    EXPECT_EQ(log, "device latency: 10ms\ndevice minbuf: 10ms\nds version: 9 (effects enabled)\nusing a 10ms buffer\n");
    DebugSetCapture(nullptr);
    EXPECT_STREQ(AudioApiName(), "null");
    EXPECT_EQ(deviceInfo.freq, 48000u);
    StartAudio();
    PostNoteOn(synth, 69, 64);
    // The spectrum spans 8192 frames, 171 ms at 48 kHz, so after 300 ms the held note can fill it.
    Sleep(300);
    auto [bin, mag] = SpectrumPeak();
    // 440 * 8192 / 48000 is 75.09, so the peak belongs in bin 75; bins are 5.86 Hz apart.
    EXPECT_EQ(bin, (int)std::lround(440.0 * 8192 / 48000));
    // Amplitude 0.25 (output level) through the nearly linear saturator.
    EXPECT_NEAR(mag, 0.5 * 0.2455, 0.01);
    EXPECT_GT(AudioCpuLoad(), 0.0f);
    PostReleaseNote(synth, 69);
    Sleep(100);
    CloseAudio();
    EXPECT_EQ(synth.ampEnvState[0].stage, Off);
}

TEST(AudioDevice, WithoutEffectsTheLayerReportsVersionSeven) {
    SetUpInstrument(48000);
    std::string log;
    DebugSetCapture(&log);
    ASSERT_TRUE(OpenAudio({AudioApi::Null, false}, TestInstrumentSource()));
    DebugSetCapture(nullptr);
    EXPECT_FALSE(deviceInfo.effects);
    EXPECT_NE(log.find("ds version: 7 (effects disabled)\n"), std::string::npos);
    CloseAudio();
}

TEST(AudioDevice, NoServerGivesTheStartupFailure) {
    SetUpInstrument(48000);
    setenv("JACK_DEFAULT_SERVER", "orva-no-such-server", 1);
    // Keeps the JACK client library from starting a server itself, which could let the open
    // succeed.
    setenv("JACK_NO_START_SERVER", "1", 1);
    bool opened = OpenAudio({AudioApi::Jack, true}, TestInstrumentSource());
    std::string err = AudioFailure();
    EXPECT_FALSE(opened);
    EXPECT_NE(err.find("): Can't initialize device\n"), std::string::npos) << err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("Error(", 0), 0u) << err;
    CloseAudio();
}

TEST(AudioDevice, PlaysThroughARealJackServer) {
    JackServer server;
    if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    ASSERT_TRUE(server.Start()) << server.error();
    SetUpInstrument(48000);
    WaveSelect(synth.oscConfig[0], 0);
    ASSERT_TRUE(OpenAudio({AudioApi::Jack, true}, TestInstrumentSource()));
    EXPECT_STREQ(AudioApiName(), "JACK");
    EXPECT_EQ(deviceInfo.freq, 48000u);
    StartAudio();
    std::string ports;
    RunCommand("jack_lsp -c 2>/dev/null", &ports);
    EXPECT_NE(ports.find("system:playback_1"), std::string::npos);
    // Our two outputs, each connected to a physical playback port.
    std::string ours;
    RunCommand("jack_lsp 2>/dev/null | grep '^ORVA'", &ours);
    std::vector<std::string> names;
    // Splits at line ends only, since port names contain spaces, as in "ORVA:outport 0"; the shell
    // commands below quote them for the same reason.
    for (size_t a = 0, b; (b = ours.find('\n', a)) != std::string::npos; a = b + 1) names.push_back(ours.substr(a, b - a));
    ASSERT_EQ(names.size(), 2u) << ours;
    std::string connections;
    RunCommand("jack_lsp -c '" + names[0] + "' 2>/dev/null", &connections);
    EXPECT_NE(connections.find("system:playback_1"), std::string::npos) << connections;

    PostNoteOn(synth, 69, 64);
    Sleep(100);
    std::string wav = "/tmp/orva-jack-" + std::to_string(getpid()) + ".wav";
    std::string cmd = "cd /tmp && timeout 10 jack_rec -f '" + wav + "' -d 1 '" + names[0] + "' >/dev/null 2>&1";
    // Returns once the recorder has ended, so the note is held throughout the recording.
    RunCommand(cmd);
    PostReleaseNote(synth, 69);
    CloseAudio();
    server.Stop();
    int rate = 0;
    std::vector<float> rec = ReadWavLeft(wav, &rate);
    unlink(wav.c_str());
    // Also guarantees that the 4800 frames (100 ms) skipped below exist.
    ASSERT_GT(rec.size(), 24000u);
    EXPECT_EQ(rate, 48000);
    std::vector<float> tail(rec.begin() + 4800, rec.end());
    EXPECT_NEAR(Cents(PeakHz(tail, rate, 300, 600), 440.0), 0.0, 1.0);
    // A sine's RMS is its peak over the square root of 2: 0.2455 gives 0.1736.
    EXPECT_NEAR(Rms(tail), 0.2455 / std::sqrt(2.0), 0.02);
}
