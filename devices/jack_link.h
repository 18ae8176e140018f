// Between the audio output and the MIDI input on JACK: the one JACK client
// of the program is the audio output's, and the MIDI input puts its ports on
// it. Its process callback reads the MIDI ports and plays what they bring
// before it renders the frames each message falls in, so no client, thread
// or callback runs for MIDI alone. Inside devices/ only.
#pragma once

#include <jack/jack.h>

#include <cstdint>

// What the process callback does for MIDI in each period of `frames`
// frames, on the JACK process thread: `read` takes the period's events from
// the ports, then the period renders in parts, each part starting with
// `play`, which plays what is due by frame `frame` (0 <= frame < frames)
// and returns where this part ends: the first frame of the 16-frame control
// period that holds the next event still to play, or `frames` when there is
// none (or none can be played before the next period). Neither may wait,
// allocate or make a system call.
//
// `disconnected` is called on JACK's notification thread when a connection
// of `port`, one of the client's, went away.
struct JackMidiHook {
    void (*read)(void* context, jack_nframes_t frames);
    uint32_t (*play)(void* context, uint32_t frame, uint32_t frames);
    void (*disconnected)(void* context, jack_port_t* port);
    void* context;
};

// The audio output's JACK client while its stream is open and has not
// stopped, else null. Main thread, or a thread the main thread waits for.
jack_client_t* AudioJackClient();

// Puts `hook` into the process and port-connection callbacks (null takes
// it out). Taking it out returns once no callback uses it any more; a hook
// must stay valid until then. Main thread, or a thread the main thread waits for.
void AudioJackSetMidi(const JackMidiHook* hook);
