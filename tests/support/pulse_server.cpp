#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/jack_server.h"

namespace {

constexpr const char* sinkName = "orva_test";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return (bool)out;
}

// What could lead a server or client of ours to the user's own: their
// settings, and the session bus (pulseaudio would take or fail over the
// bus name of the user's server, or start a bus for an X display).
constexpr const char* foreignVariables[] = {"PULSE_SERVER", "PULSE_COOKIE", "PULSE_CLIENTCONFIG",
                                            "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "ALSA_CONFIG_PATH",
                                            "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"};

// In a forked child before exec: the server's environment, no path back to
// another server, and output into `log` (standard input from /dev/null: CI
// has none).
void EnterChild(const std::vector<std::string>& env, const std::string& log) {
    for (const char* name : foreignVariables)
        unsetenv(name);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
}


}  // namespace

PulseServer::PulseServer() {
    char name[] = "/tmp/orva-pulse-XXXXXX";
    if (!mkdtemp(name)) {
        error_ = "no private directory for the server";
        return;
    }
    dir_ = name;
    mkdir((dir_ + "/run").c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    std::filesystem::create_directories(dir_ + "/home/.config/pulse");
    // A client that finds no server must not start one of its own.
    WriteWhole(dir_ + "/home/.config/pulse/client.conf", "autospawn = no\n");
    // ALSA's default device, and the control device RtAudio probes, go
    // through the pulse plugin to this server.
    WriteWhole(dir_ + "/home/.asoundrc", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
}

PulseServer::~PulseServer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool PulseServer::Available(std::string* reason) {
    for (const char* tool : {"pulseaudio", "parec", "pactl"})
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
            if (reason) *reason = std::string(tool) + " is not installed";
            return false;
        }
    return true;
}

std::vector<std::string> PulseServer::Environment() const {
    return {
        "XDG_RUNTIME_DIR=" + dir_ + "/run",
        "HOME=" + dir_ + "/home",
        "PULSE_SERVER=unix:" + dir_ + "/run/pulse/native",
        "PULSE_SINK=" + std::string(sinkName),
    };
}

std::string PulseServer::Command(const std::string& command) const {
    std::string prefix = "unset";
    for (const char* name : foreignVariables) prefix += std::string(" ") + name;
    prefix += "; export";
    for (const std::string& e : Environment()) prefix += " '" + e + "'";
    return prefix + "; " + command;
}

bool PulseServer::Start() {
    if (dir_.empty()) return false;
    error_.clear();
    if (!Available(&error_)) return false;
    std::string log = dir_ + "/server.log";
    std::string sink = "--load=module-null-sink sink_name=" + std::string(sinkName) +
                       " rate=48000 channels=2 format=s16le";
    std::string socket = "--load=module-native-protocol-unix socket=" + dir_ + "/run/pulse/native";
    std::vector<std::string> env = Environment();
    pid_ = fork();
    if (pid_ == 0) {
        EnterChild(env, log);
        mkdir((dir_ + "/run/pulse").c_str(), 0700);
        // -n: no default script, so nothing but the null sink and the socket
        // (no sound cards, no session bus).
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
               "--realtime=no", "--high-priority=no", "--log-target=stderr", sink.c_str(), socket.c_str(),
               (char*)nullptr);
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "pulseaudio exited: " + ReadWhole(log);
            return false;
        }
        std::string sinks;
        if (RunCommand(Command("pactl list short sinks 2>/dev/null"), &sinks) == 0 &&
            sinks.find(sinkName) != std::string::npos) {
            if (StartRecorder()) return true;
            Stop();
            return false;
        }
    }
    Stop();
    error_ = "pulseaudio did not accept clients within 10 s: " + ReadWhole(log);
    return false;
}

void PulseServer::Stop() {
    EndChild(recorder_);
    EndChild(pid_);
}

bool PulseServer::StartRecorder() {
    std::string raw = dir_ + "/recording.raw";
    std::string monitor = std::string(sinkName) + ".monitor";
    std::vector<std::string> env = Environment();
    recorder_ = fork();
    if (recorder_ == 0) {
        EnterChild(env, dir_ + "/parec.log");
        int out = open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) _exit(126);
        dup2(out, 1);
        execlp("parec", "parec", "-d", monitor.c_str(), "--raw", "--rate=48000", "--channels=2", "--format=s16le",
               "--latency-msec=20", (char*)nullptr);
        _exit(127);
    }
    if (recorder_ < 0) {
        recorder_ = -1;
        error_ = "fork failed";
        return false;
    }
    // The recording runs once its first data has come: the sink's two-second
    // block in progress when parec joined has been rendered.
    for (int i = 0; i < 250; i++) {
        struct stat st;
        if (stat(raw.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EndChild(recorder_);
    error_ = "parec recorded nothing in 5 s: " + ReadWhole(dir_ + "/parec.log");
    return false;
}

void PulseServer::MarkRecording() {
    struct stat st;
    mark_ = stat((dir_ + "/recording.raw").c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

std::vector<float> PulseServer::Recorded() const {
    std::string raw = ReadWhole(dir_ + "/recording.raw");
    size_t from = (size_t)mark_ / 4 * 4;
    std::vector<float> left(raw.size() > from ? (raw.size() - from) / 4 : 0);
    for (size_t i = 0; i < left.size(); i++) {
        int16_t s;
        std::memcpy(&s, raw.data() + from + 4 * i, 2);
        left[i] = s / 32768.0f;
    }
    return left;
}
