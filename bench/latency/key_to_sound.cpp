// Key-to-sound latency of the live program, measured end to end: `orva
// --audio jack` on a private JACK server (dummy driver, 48 kHz, 480-frame
// periods) and a pseudo-terminal, a JACK client of this program listening to
// ORVA's left output. Each round waits for silence and a random moment
// (random against both the audio period and the 16 ms display frame),
// writes a kitty key press into ORVA's terminal and notes the time; the
// listener notes the time at which the cycle that carries the first sound
// sample runs (ORVA has just rendered it), plus that sample's place in the
// period. The key is then released. All times are the monotonic clock,
// which ORVA's ORVA_EVENT_LOG also uses, so each delay splits into key to
// note posted (the main loop) and note posted to sound (the audio period).
//
// Not a test: run it by hand, `build/bench/orva_key_to_sound [PRESSES]`.
// Prints the median, 99th percentile and maximum of the delays, and the
// period, and exits 1 when the median is above one period or the maximum
// above one period plus 4 ms.
//
// Measured (200 presses, one run): median 4.70 ms, 99th percentile 9.95 ms,
// maximum 10.11 ms; key to note posted at most 0.23 ms. With the loop that
// read the keyboard once per 16 ms frame: median 14.92 ms, maximum 25.88 ms.
#include <jack/jack.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/jack_server.h"
#include "tests/support/live_pty.h"

namespace {

struct Listener {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<int64_t> riseUs{0};  // monotonic clock
    std::atomic<uint32_t> silentCycles{0};  // whole cycles of zeros in a row
};

Listener listener;

// The monotonic clock, which ORVA's event log also uses (JACK's own clock
// drifts from it by up to the clock slew, 0.5 ms a second).
int64_t NowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int Process(jack_nframes_t frames, void*) {
    const float* in = (const float*)jack_port_get_buffer(listener.port, frames);
    jack_nframes_t first = frames;
    for (jack_nframes_t i = 0; i < frames && first == frames; i++)
        if (in[i] != 0.0f) first = i;
    if (first == frames) {
        listener.silentCycles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    listener.silentCycles.store(0, std::memory_order_relaxed);
    if (listener.armed.load(std::memory_order_acquire)) {
        // The time this cycle runs (ORVA rendered it just before, in the
        // same cycle), plus the first sound frame's place in the period.
        // JACK's estimate of a cycle's nominal start is off by a few
        // milliseconds either way on a dummy server without real-time
        // scheduling, so it is not used.
        listener.riseUs.store(NowUs() + (int64_t)first * 1000000 / jack_get_sample_rate(listener.client),
                              std::memory_order_relaxed);
        listener.armed.store(false, std::memory_order_release);
    }
    return 0;
}

// Keeps ORVA's screen output drained for `us` microseconds. Waits in poll
// (rounded up to the millisecond) rather than spinning: a reader spinning
// on the pty master delays what is written to it by milliseconds.
void Drain(LiveOrva& orva, int64_t us) {
    for (int64_t now = NowUs(), end = now + us; now < end; now = NowUs()) {
        pollfd pfd = {orva.master, POLLIN, 0};
        if (poll(&pfd, 1, (int)((end - now + 999) / 1000)) > 0 && (pfd.revents & POLLIN)) {
            char buffer[65536];
            if (read(orva.master, buffer, sizeof buffer) <= 0) return;
        }
    }
}

bool Write(LiveOrva& orva, const char* bytes) {
    size_t n = std::char_traits<char>::length(bytes);
    return write(orva.master, bytes, n) == (ssize_t)n;
}

}  // namespace

int main(int argc, char** argv) {
    int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    if (presses < 1) presses = 1;
    JackServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "key_to_sound: %s\n", server.error().c_str());
        return 2;
    }
    std::string log = "/tmp/orva-key-to-sound-" + std::to_string(getpid()) + ".log";
    unlink(log.c_str());
    LiveOrva orva("xterm-kitty", {"--audio", "jack"}, {"ORVA_EVENT_LOG=" + log}, ORVA_BINARY);
    if (!orva.WaitFor([&] { return orva.screen.Shows("audio: JACK") && orva.screen.Shows("keys: press+release"); })) {
        std::fprintf(stderr, "key_to_sound: ORVA did not start on JACK: %s\n", orva.screen.Text(49).c_str());
        return 2;
    }
    listener.client = jack_client_open("orva-key-to-sound", JackNoStartServer, nullptr);
    if (!listener.client) {
        std::fprintf(stderr, "key_to_sound: no JACK client\n");
        return 2;
    }
    listener.port = jack_port_register(listener.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(listener.client, Process, nullptr);
    if (!listener.port || jack_activate(listener.client) != 0 ||
        jack_connect(listener.client, "ORVA:outport 0", jack_port_name(listener.port)) != 0) {
        std::fprintf(stderr, "key_to_sound: cannot listen to ORVA:outport 0\n");
        return 2;
    }
    double periodMs = 1000.0 * jack_get_buffer_size(listener.client) / jack_get_sample_rate(listener.client);

    std::vector<int64_t> pressedUs, riseUs;
    std::mt19937 random(20261222u);
    std::uniform_int_distribution<int> phaseUs(0, 40000);
    std::vector<double> delaysMs;
    int lost = 0;
    for (int i = 0; i < presses; i++) {
        for (int waited = 0; listener.silentCycles.load() < 3 && waited < 3000; waited += 5) Drain(orva, 5000);
        Drain(orva, phaseUs(random));
        listener.riseUs.store(0);
        listener.armed.store(true, std::memory_order_release);
        int64_t pressed = NowUs();
        Write(orva, "\x1b[122u");
        for (int waited = 0; listener.armed.load(std::memory_order_acquire) && waited < 500; waited++) Drain(orva, 1000);
        int64_t rise = listener.riseUs.load();
        listener.armed.store(false);
        pressedUs.push_back(pressed);
        riseUs.push_back(rise);
        if (rise == 0) lost++;
        else delaysMs.push_back((double)(rise - pressed) / 1000.0);
        Drain(orva, 30000);
        Write(orva, "\x1b[122;1:3u");
    }
    Write(orva, "\x1b[27u");
    jack_deactivate(listener.client);
    jack_client_close(listener.client);
    orva.Exit(5000);
    server.Stop();

    // Where the time goes: from the key to the note posted (ORVA's main
    // loop), and from the note posted to the sound (the audio period).
    std::vector<double> toPost, toSound;
    FILE* events = std::fopen(log.c_str(), "r");
    long long ns;
    char kind;
    int note;
    for (size_t i = 0; events && std::fscanf(events, "%lld %c %d", &ns, &kind, &note) == 3;) {
        if (kind != 'n' || i >= pressedUs.size()) continue;
        toPost.push_back((double)(ns / 1000 - pressedUs[i]) / 1000.0);
        if (riseUs[i]) toSound.push_back((double)(riseUs[i] - ns / 1000) / 1000.0);
        i++;
    }
    if (events) std::fclose(events);
    unlink(log.c_str());
    if (delaysMs.empty()) {
        std::fprintf(stderr, "key_to_sound: no press was heard\n");
        return 2;
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    double median = delaysMs[delaysMs.size() / 2];
    double p99 = delaysMs[(size_t)std::ceil(0.99 * (double)delaysMs.size()) - 1];
    double max = delaysMs.back();
    std::printf("key to sound over %zu presses (%d not heard), period %.1f ms: min %.2f ms, median %.2f ms, "
                "99th percentile %.2f ms, max %.2f ms\n",
                delaysMs.size(), lost, periodMs, delaysMs.front(), median, p99, max);
    if (!toPost.empty() && !toSound.empty()) {
        std::sort(toPost.begin(), toPost.end());
        std::sort(toSound.begin(), toSound.end());
        std::printf("key to note posted: median %.2f ms, max %.2f ms; posted to sound: median %.2f ms, max %.2f ms\n",
                    toPost[toPost.size() / 2], toPost.back(), toSound[toSound.size() / 2], toSound.back());
    }
    bool ok = median <= periodMs && max <= periodMs + 4.0 && lost == 0;
    std::printf("%s: median at most one period, maximum at most one period + 4 ms\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
