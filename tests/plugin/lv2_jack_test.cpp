// The plugin in a real host: jalv runs it on a private JACK server, a
// jack_midiseq client plays it a note, jack_rec records its left output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/jack_server.h"
#include "tests/support/lv2_host.h"
#include "tests/support/measure.h"
#include "tests/support/sanitized.h"
#include "tests/support/wav.h"


namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child process with its output thrown away; stdin a pipe held open (jalv
// reads commands from it and quits at its end).
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& lv2Path = "") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            if (!lv2Path.empty()) setenv("LV2_PATH", lv2Path.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back((char*)a.c_str());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[0]);
        stdin_ = fds[1];
    }
    ~Child() { Stop(); }
    void Stop() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) Sleep(20);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

[[maybe_unused]] bool WaitForPort(const std::string& port) {
    for (int i = 0; i < 250; i++) {
        std::string ports;
        RunCommand("jack_lsp 2>/dev/null", &ports);
        if (ports.find(port + "\n") != std::string::npos) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

TEST(Lv2JackTest, JalvPlaysANoteFromAJackClientAtItsPitch) {
#ifdef ORVA_SANITIZED
    GTEST_SKIP() << "jalv cannot load a plugin built with a sanitizer runtime";
#else
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.error();
    std::string bundle = Lv2BundleDir();
    std::string lv2Path = bundle.substr(0, bundle.rfind('/'));
    // Oscillator 1 a sine: one spectral line.
    Child jalv({"jalv", "-x", "-n", "orva-test-jalv", "-c", "osc1_wave=0", orvaPluginUri}, lv2Path);
    ASSERT_TRUE(WaitForPort("orva-test-jalv:out_left")) << "jalv did not start the plugin";
    // A 440 Hz A held for 1.9 s of every 2 s.
    Child seq({"jack_midiseq", "orva-test-seq", "96000", "0", "69", "91200"});
    ASSERT_TRUE(WaitForPort("orva-test-seq:out"));
    ASSERT_EQ(RunCommand("jack_connect orva-test-seq:out orva-test-jalv:midi_in 2>&1"), 0);

    std::string wav = "/tmp/orva-lv2-jack-" + std::to_string(getpid()) + ".wav";
    RunCommand("cd /tmp && timeout 10 jack_rec -f '" + wav + "' -d 2 orva-test-jalv:out_left >/dev/null 2>&1");
    seq.Stop();
    jalv.Stop();
    server.Stop();
    int rate = 0;
    std::vector<float> rec = ReadWavLeft(wav, &rate);
    unlink(wav.c_str());
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(rec.size(), 48000u);
    // The loudest second: the note, whatever part of the loop the
    // recording began in.
    size_t best = 0;
    double bestRms = 0.0;
    for (size_t from = 0; from + 48000 <= rec.size(); from += 4800) {
        double r = Rms(rec, from, from + 48000);
        if (r > bestRms) bestRms = r, best = from;
    }
    std::vector<float> note(rec.begin() + (long)best, rec.begin() + (long)best + 48000);
    EXPECT_GT(Rms(note), 0.05) << "the note is not heard";
    EXPECT_NEAR(Cents(PeakHz(note, rate, 300, 600), 440.0), 0.0, 5.0);
#endif
}
