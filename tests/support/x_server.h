// A private X server for tests: Xvfb (no display hardware needed) on a
// display number it picks itself, started and stopped by the test, with
// the clients a test runs in it (a terminal, xdotool) pointed at it and at
// nothing else.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class XServer {
public:
    XServer() = default;
    // Stops every client started through Run, then the server.
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // True when Xvfb, xterm and xdotool are installed; otherwise the reason.
    static bool Available(std::string* reason);

    // Starts Xvfb at 1280 x 1024; true once it accepts clients (within a few
    // seconds), false when it fails (then error() says why).
    bool Start();
    void Stop();
    // ":N", the server's display.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

    // Starts a client of the server in the background (DISPLAY set, no
    // WINDOWID or Wayland display of the tester's, output to /dev/null);
    // returns its process id. Ended with the server.
    pid_t Run(std::vector<std::string> args);
    // Runs `command` through /bin/sh as a client of the server, returning
    // its exit status; its standard output in `output` when given.
    int Command(const std::string& command, std::string* output = nullptr) const;

private:
    std::string display_;
    std::string error_;
    pid_t pid_ = -1;
    std::vector<pid_t> clients_;
};
