// A private PulseAudio server for tests: pulseaudio with a null sink (no
// sound hardware needed) in a fresh directory of its own, started and stopped
// by the test. The server's runtime directory and home are in that directory,
// and clients are given its socket by name, so neither the server nor a
// client ever reaches the user's own server (PulseAudio's or PipeWire's).
// Clients started with Environment() find it and only it: libpulse, and
// ALSA's default device through the pulse plugin (an .asoundrc in the private
// home).
//
// The recorder runs from the start: a null sink with no client asking for a
// short latency renders two seconds at a time, so a stream that joins it
// waits up to two seconds for its first block to be taken. parec's request
// for 20 ms keeps the sink rendering in short blocks, as a sink that plays a
// sound card at a low latency does.
//
// pulseaudio refuses nothing as root without --system: it warns and runs as
// a per-user server of root's, which is what the tests want (CI runs as root).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PulseServer {
public:
    PulseServer();
    // Stops the server and removes its directory.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // True when pulseaudio and parec are installed; otherwise the reason.
    static bool Available(std::string* reason);

    // Starts pulseaudio with the null sink at 48000 Hz and parec recording
    // its monitor; true once the recording runs (within a few seconds),
    // false when either fails (then error() says why, with their own
    // messages).
    bool Start();
    // SIGTERM, then waits for the server to end.
    void Stop();
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

    // "NAME=value" entries that send a client to this server: the private
    // runtime directory and home, the socket, no autospawn.
    std::vector<std::string> Environment() const;
    // `command` run by /bin/sh with that environment.
    std::string Command(const std::string& command) const;

    // What reached the sink (48000 Hz stereo 16-bit, the left channel as
    // floats, sample / 32768) from MarkRecording until Recorded.
    void MarkRecording();
    std::vector<float> Recorded() const;

private:
    bool StartRecorder();

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    pid_t recorder_ = -1;
    long long mark_ = 0;  // bytes of the recording before MarkRecording
};
