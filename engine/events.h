// How the main thread, the MIDI thread and the audio thread share one engine
// instance (Synth); instances share nothing but the start-up tables.
//
// The renderer must never wait on another thread, and note events and edits
// that write several fields must reach it whole. So:
//  - Per-voice state (voiceNote, envelopes, filter memories, phases, the LFO
//    phase) belongs to the thread that renders. Other threads never write it:
//    they post note events and phase resets, which the renderer applies at
//    the top of its next call.
//  - The patch fields are written by other threads only while they hold the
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

// Holds the instance's engine lock for the scope of an edit. Re-entrant on
// one thread. Not for the audio thread.
class EngineEditLock {
public:
    explicit EngineEditLock(Synth& synth);
    ~EngineEditLock();
    EngineEditLock(const EngineEditLock&) = delete;
    EngineEditLock& operator=(const EngineEditLock&) = delete;

private:
    Synth& synth;
};

// The edit lock for the thread that renders, between two of its render
// calls (MIDI read in the audio client's own callback): taken only when it
// is free, never waited for. True when taken; EngineEditUnlock lets it go.
// Meanwhile that thread's edits and posts go through as any thread's
// (posted events wait for the next render call; one that finds the queue
// full is dropped, never waited for).
bool EngineTryEditLock(Synth& synth);
void EngineEditUnlock(Synth& synth);

// True from just before a device starts calling RenderStream until after it
// stops. While false, posted events apply at once on the posting thread.
void EngineSetThreaded(Synth& synth, bool threaded);

// Note events, from any thread but the audio thread.
void PostNoteOn(Synth& synth, int note, int velocity);
void PostReleaseNote(Synth& synth, int note);
void PostNoteOff(Synth& synth, int voice);
void PostReleaseAllVoices(Synth& synth);
// The sustain pedal down or up (SetSustain), and All Sound Off (AllSoundOff),
// in order with the note events.
void PostSustain(Synth& synth, bool down);
void PostAllSoundOff(Synth& synth);
// Phase resets that go with a waveform change (SetOscWave and SetLfoWave
// post them under the lock of their selection, so the renderer sees both or
// neither).
void PostOscPhaseReset(Synth& synth, int osc);
void PostLfoPhaseReset(Synth& synth);

// The per-voice state for the displays (main thread): the renderer's latest
// published view, or the state itself when no renderer thread runs.
void EngineGetView(Synth& synth, EngineView& view);

// A test hook: `observer` is called on the posting thread with every note
// event as it is posted (the note, or the voice of a NoteOff), before it is
// queued. nullptr, the default, turns it off. Not for the audio thread.
void EngineObserveNoteEvents(Synth& synth, NoteEventObserver observer);

// Events dropped because the renderer stalled with the queue full.
uint32_t DroppedEngineEvents(const Synth& synth);

// Renderer side, called by RenderStream: applies pending events and refreshes
// the renderer's copy of the patch when the lock is free (always, without a
// renderer thread), and returns that copy. The copy is first taken whole by
// EngineSetThreaded, so a renderer that never gets the lock still has one.
RenderPatch& EngineBeginRender(Synth& synth);
// Copies the renderer's live oscillator values back to the patch and
// publishes the per-voice view for the displays, when the lock is free.
void EngineEndRender(Synth& synth, const RenderPatch& patch);
// Copies the patch into `patch`, the LFO depths scaled by the mod wheel when
// modWheelOn; the caller holds the lock or is the only thread.
void CopyRenderPatch(const Synth& synth, RenderPatch& patch);
