#include "tests/support/jack_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

JackServer::JackServer() : name_("orva-test-" + std::to_string(getpid())) {}

JackServer::~JackServer() { Stop(); }

// True when some jackd process runs on this machine.
static bool AnyJackdRunning() {
    return RunCommand("pgrep -x jackd >/dev/null 2>&1") == 0;
}

bool JackServer::Start() {
    if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) return false;
    // JACK keeps a registry of at most eight servers in shared memory, and a
    // server killed without its shutdown (as some tests kill it on purpose)
    // keeps its entry. With no jackd running at all the whole registry is
    // stale: remove it, or new servers are refused as "too many".
    if (!AnyJackdRunning()) RunCommand("rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_db-[0-9]* 2>/dev/null");
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    pid_ = fork();
    if (pid_ == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // A generous client timeout: under a sanitizer and a loaded machine a
        // client may miss the dummy driver's deadlines, and JACK would drop it.
        execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-t", "10000", "-d", "dummy", "-r",
               "48000", "-p", "480", (char*)nullptr);
        _exit(127);
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 100; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (RunCommand("jack_lsp >/dev/null 2>&1") == 0) return true;
    }
    Stop();
    return false;
}

void JackServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; i++) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
