#include "tests/support/jack_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

// Four names leave room in JACK's registry of eight for the player's own
// servers.
static constexpr int testServerNames = 4;

JackServer::JackServer() {}

JackServer::~JackServer() {
    Stop();
    ReleaseName();
}

// Takes the first free name of the fixed set, waiting up to a minute when
// every one is in use by another test program.
bool JackServer::ClaimName() {
    if (lockFd_ >= 0) return true;
    for (int attempt = 0; attempt < 600; attempt++) {
        for (int i = 0; i < testServerNames; i++) {
            std::string name = "orva-test-" + std::to_string(i);
            std::string lock = "/tmp/" + name + ".lock";
            int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd_ = fd;
                name_ = name;
                return true;
            }
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "every test server name is in use by other test programs";
    return false;
}

// True when another JackServer, in any process, holds one of the names.
bool JackServer::OtherNameHeld() const {
    for (int i = 0; i < testServerNames; i++) {
        std::string name = "orva-test-" + std::to_string(i);
        if (name == name_) continue;
        int fd = open(("/tmp/" + name + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        if (held) return true;
    }
    return false;
}

void JackServer::ReleaseName() {
    if (lockFd_ < 0) return;
    close(lockFd_);
    lockFd_ = -1;
}

static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool JackServer::Start() {
    error_.clear();
    if (RunCommand("command -v jackd >/dev/null 2>&1") != 0) {
        error_ = "jackd is not installed";
        return false;
    }
    if (!ClaimName()) return false;
    // Servers start one at a time across test programs, so that the stale
    // registry is never removed under a server that is still starting.
    int startLock = open("/tmp/orva-test-jackd-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (startLock >= 0) flock(startLock, LOCK_EX);
    bool started = StartLocked();
    if (startLock >= 0) close(startLock);
    return started;
}

bool JackServer::StartLocked() {
    // Entries of servers with other names (test runs of older versions, a
    // crashed player's server) stay in the registry for good; with no jackd
    // running at all the whole registry is stale and can go. Not while a
    // test server is between a Stop and its restart (this one, or one of
    // another test program holding a name): its clients keep the registry
    // they mapped (a JACK client process maps it once) and must find the
    // server there again.
    if (!startedBefore_ && !OtherNameHeld() && RunCommand("pgrep -x jackd >/dev/null 2>&1") != 0)
        RunCommand("rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_db-[0-9]* 2>/dev/null");
    // The name is ours while we hold its lock, so a server running under it
    // was orphaned by a test program that died (a sanitizer abort): end it.
    if (RunCommand("pkill -KILL -f '^jackd -n " + name_ + " ' 2>/dev/null") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A server of this name killed earlier leaves its socket and semaphores
    // behind; its registry slot is taken over by the new server of the same
    // name.
    RunCommand("rm -rf /dev/shm/jack_sem.*_" + name_ + "_* /dev/shm/jack_" + name_ + "_* 2>/dev/null");
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string messages = "/tmp/" + name_ + ".out";
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // A generous client timeout: under a sanitizer and a loaded machine a
        // client may miss the dummy driver's deadlines, and JACK would drop it.
        execlp("jackd", "jackd", "-n", name_.c_str(), "--no-realtime", "-t", "10000", "-d", "dummy", "-r",
               "48000", "-p", "480", (char*)nullptr);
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
            error_ = "jackd exited: " + ReadWhole(messages);
            return false;
        }
        if (RunCommand("jack_lsp >/dev/null 2>&1") == 0) {
            startedBefore_ = true;
            return true;
        }
    }
    Stop();
    error_ = "jackd did not accept clients within 10 s: " + ReadWhole(messages);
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
