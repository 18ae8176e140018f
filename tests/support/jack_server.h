// A private JACK server for tests: jackd with its dummy driver (no sound
// hardware needed) under a server name of its own, started and stopped by
// the test. Clients in this process and its children find it through
// JACK_DEFAULT_SERVER, which Start sets.
//
// JACK keeps a registry of at most eight servers, and a server killed
// without its shutdown keeps its slot; JACK reuses such a slot only for the
// same name. So the tests share a small fixed set of names
// ("orva-test-0" ... ), each held through a lock file for as long as a
// JackServer uses it: test programs run side by side (ctest -j) and beside
// the player's own servers never leak slots.
#pragma once

#include <string>
#include <sys/types.h>

class JackServer {
public:
    JackServer();
    ~JackServer();
    // Starts jackd at 48000 Hz with 480-frame periods; true once it accepts
    // clients (within a few seconds), false when jackd is missing or fails
    // (then error() says why, with jackd's own message). After Stop, starts
    // the server again under the same name.
    bool Start();
    void Stop();
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

private:
    bool ClaimName();
    bool OtherNameHeld() const;
    bool StartLocked();
    void ReleaseName();

    std::string name_;
    std::string error_;
    int lockFd_ = -1;
    pid_t pid_ = -1;
    bool startedBefore_ = false;  // Start succeeded once: a later one is a restart
};

// Runs a command through /bin/sh, returning its exit status and its output.
int RunCommand(const std::string& command, std::string* output = nullptr);
