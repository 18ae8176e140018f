// The output device and its stream: opens JACK, PulseAudio (PipeWire's pulse
// server included), ALSA or a null device of our own, pulls 16-bit stereo
// from the source it is given (an instrument), keeps the latest output for
// the spectrum display and measures the CPU load of the callback.
//
// PulseAudio and ALSA go through RtAudio; JACK through a client of our own,
// "ORVA", with the outputs "ORVA:outport 0" and "ORVA:outport 1", on which
// the MIDI input puts its ports too (devices/jack_link.h): one client, one
// process callback for sound and MIDI.
//
// All functions run on the main thread; the device calls back on its own
// thread from StartAudio until CloseAudio.
#pragma once

#include <cstdint>
#include <string>

#include "engine/synth.h"

enum class AudioApi { Auto, Jack, Pulse, Alsa, Null };

// What the stream plays: `render` fills `frames` interleaved stereo frames,
// on the device's thread, and must not wait; it returns true when they are
// known to be all zeros (the device then skips what silence needs not: the
// displays' feed, the conversion for JACK). `engine` is made threaded
// (EngineSetThreaded) while the device calls it.
struct AudioSource {
    bool (*render)(void* user, int16_t* samples, uint32_t frames);
    void* user;
    Synth* engine;
};

struct AudioOptions {
    AudioApi api = AudioApi::Auto;
    bool effects = true;  // false: the device reports no effects, the FX page stays unreachable
};

// Parses "auto", "jack", "pulse", "alsa" or "null"; false for anything else.
bool ParseAudioApi(const std::string& name, AudioApi& api);

// True when the loaded audio library is the major version we are built for;
// otherwise prints the mismatch to standard error.
bool CheckAudioVersion();

// Opens the device, fills deviceInfo, logs it, and creates the stream that
// will play `source` (which must outlive CloseAudio) at AudioRate(). On failure
// returns false and leaves "Error(%d): %s\n" with the library's error code
// and "Can't initialize device" in AudioFailure(), then a line that says
// which sound systems failed and why (no JACK server running, no PulseAudio
// server, no ALSA device) and what to try (`--audio null`): the caller
// prints it to standard error once the terminal is restored (on the
// alternate screen the player would never see it) and exits with status 1.
bool OpenAudio(const AudioOptions& options, const AudioSource& source);
const std::string& AudioFailure();

// Starts playback: the source renders on the device's thread from here on,
// its engine in threaded mode (engine/events.h).
void StartAudio();

// Stops and closes the device. A server that does not
// answer (stopped, hung) gets 2 s, after which the device is abandoned so the
// player can still leave.
void CloseAudio();

// The name of the API in use ("JACK", "PulseAudio", "ALSA", "null"), or "".
const char* AudioApiName();

// Percent of the callback period spent inside the callback, smoothed.
float AudioCpuLoad();

// True once the stream has stopped on its own: the library reported it (the
// JACK server shut down or died), the
// device has not called back for a second while the main thread ran (a
// JACK server that hangs reports nothing), or its writes failed on 100
// callbacks in a row, come in
// less than half the time they play for (RtAudio's PulseAudio and ALSA back
// ends report a lost server only as warnings, and call back at full speed);
// that stream is called no more. Main thread, polled every frame.
bool AudioStreamStopped();

// True while the stream on JACK has stopped and AudioReconnect is trying to
// get it back.
bool AudioReconnecting();

// Main thread, every frame: while the stream on JACK has stopped (the
// server went away), tries about once a second to open it again on a
// thread of its own, never waiting for the server; starts the new stream
// once one is open. True once when the sound is back.
bool AudioReconnect();

// The output rate in Hz the device opened at (44100 when it reported none).
uint32_t AudioRate();

// The latest output the displays show: the last audioLatestCount samples of
// the left channel, oldest first, as sample / 32768, into out. False (and
// zeros) until the stream has played.
constexpr int audioLatestCount = 8192;
bool AudioLatestOutput(float* out);
