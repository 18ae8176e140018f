// A private JACK server for tests: jackd with its dummy driver (no sound
// hardware needed) under a server name of its own, started and stopped by
// the test. Clients in this process and its children find it through
// JACK_DEFAULT_SERVER, which Start sets.
#pragma once

#include <string>
#include <sys/types.h>

class JackServer {
public:
    JackServer();
    ~JackServer();
    // Starts jackd at 48000 Hz with 480-frame periods; true once it accepts
    // clients (within a few seconds), false when jackd is missing or fails.
    bool Start();
    void Stop();
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
};

// Runs a command through /bin/sh, returning its exit status and its output.
int RunCommand(const std::string& command, std::string* output = nullptr);
