#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/jack_server.h"

namespace {

// In a forked child before exec: nothing of the tester's own display or
// terminal multiplexer.
void LeaveTesterDisplay() {
    for (const char* name : {"WINDOWID", "WAYLAND_DISPLAY", "XAUTHORITY", "TMUX", "STY"}) unsetenv(name);
}

}  // namespace

XServer::~XServer() { Stop(); }

bool XServer::Available(std::string* reason) {
    for (const char* tool : {"Xvfb", "xterm", "xdotool"}) {
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0) continue;
        if (reason) *reason = std::string(tool) + " is not installed (scripts/install-deps)";
        return false;
    }
    return true;
}

bool XServer::Start() {
    // Xvfb picks a free display number and writes it to the descriptor
    // given with -displayfd once it accepts clients.
    int ready[2];
    if (pipe(ready) != 0) {
        error_ = "no pipe";
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        LeaveTesterDisplay();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", (char*)nullptr);
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    for (;;) {
        pollfd pfd = {ready[0], POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) break;
        char c;
        if (read(ready[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        Stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XServer::Stop() {
    for (pid_t& client : clients_) EndChild(client);
    clients_.clear();
    EndChild(pid_);
}

pid_t XServer::Run(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        LeaveTesterDisplay();
        setenv("DISPLAY", display_.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) clients_.push_back(pid);
    return pid;
}

int XServer::Command(const std::string& command, std::string* output) const {
    return RunCommand("unset WINDOWID WAYLAND_DISPLAY XAUTHORITY TMUX STY; export DISPLAY='" + display_ + "'; " + command, output);
}
