// Notes and the render loop: NoteOn and NoteOff allocate and release the 16
// voices; RenderStream runs every active voice through its oscillators,
// filter and amplifier envelope, sums, saturates and writes 16-bit stereo.
//
// All of these run on the thread that renders (other threads post through
// engine/events.h), or on the only thread when nothing renders concurrently.
#pragma once

#include <cstdint>

#include "engine/synth.h"

// Takes the first voice that holds this note or is free, else steals the one
// with the lowest amplifier level (lowest index among equals); stores note and
// velocity, zeroes its filter and gates both envelopes on. The voice is then
// held by its key: not sustained, not silenced by a running All Sound Off.
// Returns the voice.
int NoteOn(Synth& synth, int note, int velocity);

// Gates both envelopes of the voice off, sustained or not; returns the voice.
int NoteOff(Synth& synth, int voice);

// The one note-off path for a note number: releases noteVoice[note] if that
// voice still plays the note with its amplifier gate on, else the
// lowest-numbered voice that plays the note with its gate on, else nothing.
// So releasing a key whose voice was stolen by a newer note leaves the newer
// note sounding, and a note struck twice before its note-offs ends with its
// second release. Returns the voice released, or -1.
// While the sustain pedal is down only voices a key holds count (gated and
// not sustained), and the one chosen is marked sustained instead, staying
// gated until the pedal goes up.
int ReleaseNote(Synth& synth, int note);

// Gates off every voice 0..15 (All Notes Off); with the sustain pedal down,
// marks every gated voice sustained instead.
void ReleaseAllVoices(Synth& synth);

// The sustain pedal down or up. Going up releases every sustained voice;
// down again while down, or up while up, changes nothing.
void SetSustain(Synth& synth, bool down);

// All Sound Off: the voices sounding now fade out over the next
// round(sampleRate / 1000) frames (at least one) of output, then go to Off.
void AllSoundOff(Synth& synth);

// The stream callback: fills `length` bytes of interleaved stereo int16
// frames (whole frames only; a trailing partial frame is left alone, except
// on the silent path, which zeroes all `length` bytes). Always returns length.
// `user` is the instance to render (a Synth*), as a stream's user pointer.
uint32_t RenderStream(uint32_t handle, void* buffer, uint32_t length, void* user);

// Whether this processor runs a voice renderer (Auto and Scalar always).
bool RenderPathAvailable(RenderPath path);
// The renderer a setting stands for here: Auto the widest available, an
// unavailable one as Auto.
RenderPath ResolveRenderPath(RenderPath path);
// Chooses the voice renderer of later RenderStream calls, while nothing
// renders. False, and nothing changes, when the processor cannot run it.
bool SetRenderPath(Synth& synth, RenderPath path);
