#include "tests/support/live_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? (int)left : 0;
}

// The patch folder of every orva a test program starts without one of its
// own: a private one, so that the patch kept at quit never lands in the
// home of whoever runs the tests. Removed when the program ends.
const std::string& PrivateDataHome() {
    // Never destroyed: the exit handler below runs after static destructors
    // registered later than it.
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* name = new std::string(std::string(tmp && tmp[0] ? tmp : "/tmp") + "/orva-live-data-XXXXXX");
        if (!mkdtemp(name->data())) {
            *name = "/nonexistent";
            return name;
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(PrivateDataHome(), ignored);
        });
        return name;
    }();
    return *dir;
}

}  // namespace

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

LiveOrva::LiveOrva(const char* term, std::vector<std::string> args, std::vector<std::string> env,
                   const char* binary) {
    winsize size = {};
    size.ws_col = 90;
    size.ws_row = 52;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        master = slave = -1;
        return;
    }
    tcgetattr(slave, &before);
    bool ownDataHome = false;
    for (const std::string& e : env) ownDataHome |= e.rfind("XDG_DATA_HOME=", 0) == 0;
    std::string dataHome = ownDataHome ? std::string() : PrivateDataHome();
    pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        setenv("TERM", term, 1);
        // Only a test that gives them plays from an X server's keyboard:
        // the tester's own display, terminal window and multiplexer stay
        // out of it.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WINDOWID", "TMUX", "STY"}) unsetenv(name);
        if (!dataHome.empty()) setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back((char*)binary);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(127);
    }
    // The test writes and reads through poll, so a full pty never blocks it.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

LiveOrva::~LiveOrva() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

void LiveOrva::Pump(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
        if (master < 0) return;
        pollfd pfd = {master, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN)) continue;
        char buf[65536];
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        std::string bytes(buf, (size_t)n);
        output += bytes;
        screen.Apply(bytes);
        if (answerKitty && !answered && output.find("\x1b[?u") != std::string::npos) {
            answered = true;
            Send("\x1b[?11u");
        }
    } while (Clock::now() < end);
}

bool LiveOrva::WaitFor(const std::function<bool()>& condition, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        Pump(20);
        if (condition()) return true;
    }
    return false;
}

bool LiveOrva::Send(const char* bytes, size_t count, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (count > 0) {
        if (master < 0 || Clock::now() >= end) return false;
        ssize_t n = write(master, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The pty is full until orva reads: take its output meanwhile, so it
        // is never stuck writing a frame while we wait for it to read.
        pollfd pfd = {master, POLLIN | POLLOUT, 0};
        poll(&pfd, 1, MsLeft(end) < 10 ? MsLeft(end) : 10);
        if (pfd.revents & POLLIN) Pump(0);
    }
    return true;
}

void LiveOrva::CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
}

bool LiveOrva::Running() {
    if (pid <= 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    pid = -1;
    exitStatus = status;
    return false;
}

int LiveOrva::Exit(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Running()) {
        if (Clock::now() >= end) return -1;
        if (master >= 0) Pump(20);
        else poll(nullptr, 0, 20);
    }
    return WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1;
}

termios LiveOrva::Modes() const {
    termios t = {};
    tcgetattr(slave, &t);
    return t;
}

pid_t Spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void Reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t a = 0, b; (b = text.find('\n', a)) != std::string::npos; a = b + 1)
        if (text.compare(a, prefix.size(), prefix) == 0) out.push_back(text.substr(a, b - a));
    return out;
}
