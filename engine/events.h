// How the main thread, the MIDI thread and the audio thread share the engine.
//
// The renderer must never wait on another thread, and note events and edits
// that write several fields must reach it whole. So:
//  - Per-voice state (voiceNote, envelopes, filter memories, phases, the LFO
//    phase) belongs to the thread that renders. Other threads never write it:
//    they post note events and phase resets, which the renderer applies at
//    the top of its next call.
//  - The patch globals are written by other threads only while they hold the
//    engine lock, one whole edit at a time (a waveform with its table fields,
//    a filter mode with its mix row, a time with its rate). The renderer
//    works from its own copy, refreshed at the top of each call.
//  - The renderer only ever tries the lock: when another thread holds it (for
//    the few hundred nanoseconds of an edit), the call renders from its last
//    copy and picks the events up 10 ms later. Nothing is lost or torn and
//    the audio thread never spins, sleeps or makes a system call.
// Without a renderer thread (tests, the offline renderer) events apply at
// once, so a sequence of calls has exactly the effect of calling NoteOn and
// NoteOff in that order between RenderStream calls.
#pragma once

#include <cstdint>

#include "engine/synth.h"

// The renderer's copy of the patch, taken at the top of each call.
struct RenderPatch {
    float outputLevel;
    float ampLevelEnv;
    float ampLevelVel;
    float pitchBend;
    EnvelopeConfig ampEnvelope;
    EnvelopeConfig filterEnvelope;
    FilterConfig filterConfig;
    WaveConfig lfoConfig;
    OscillatorConfig oscConfig[2];
};

// What the displays read of the renderer's per-voice state, as of the end of
// its latest call.
struct EngineView {
    EnvelopeState ampEnvState[voiceCount];
    EnvelopeState filterEnvState[voiceCount];
    uint8_t voiceNote[voiceCount];
    uint8_t voiceVelocity[voiceCount];
    int32_t lastVoice;
    WavePhase lfoPhase;
};

// Holds the engine lock for the scope of an edit. Re-entrant on one thread.
// Not for the audio thread.
class EngineEditLock {
public:
    EngineEditLock();
    ~EngineEditLock();
    EngineEditLock(const EngineEditLock&) = delete;
    EngineEditLock& operator=(const EngineEditLock&) = delete;
};

// True from just before a device starts calling RenderStream until after it
// stops. While false, posted events apply at once on the posting thread.
void EngineSetThreaded(bool threaded);

// Note events, from any thread but the audio thread.
void PostNoteOn(int note, int velocity);
void PostReleaseNote(int note);
void PostNoteOff(int voice);
void PostReleaseAllVoices();
// Phase resets that go with a waveform change; post them under the same
// EngineEditLock as the WaveSelect so the renderer sees both or neither.
void PostOscPhaseReset(int osc);
void PostLfoPhaseReset();

// The per-voice state for the displays (main thread): the renderer's latest
// published view, or the state itself when no renderer thread runs.
void EngineGetView(EngineView& view);

// A test hook: `observer` is called on the posting thread with every note
// event as it is posted (the note, or the voice of a NoteOff), before it is
// queued. nullptr, the default, turns it off. Not for the audio thread.
enum class NoteEventKind : uint8_t { NoteOn, ReleaseNote, NoteOff };
using NoteEventObserver = void (*)(NoteEventKind kind, int value);
void EngineObserveNoteEvents(NoteEventObserver observer);

// Events dropped because the renderer stalled with the queue full.
uint32_t DroppedEngineEvents();

// Renderer side, called by RenderStream: applies pending events and refreshes
// the renderer's copy of the patch when the lock is free (always, without a
// renderer thread), and returns that copy. The copy is first taken whole by
// EngineSetThreaded, so a renderer that never gets the lock still has one.
RenderPatch& EngineBeginRender();
// Copies the renderer's live oscillator values back to the patch globals and
// publishes the per-voice view for the displays, when the lock is free.
void EngineEndRender(const RenderPatch& patch);
// Copies the patch globals into `patch`; the caller holds the lock or is the
// only thread.
void CopyRenderPatch(RenderPatch& patch);
