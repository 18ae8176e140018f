// Notes to voices: NoteOn and the note-off paths allocate and release the 16
// voices, in the play mode of the patch (engine/play_modes.h). A note takes
// `unisonVoices` voices together (one, as always, by default); Mono and
// Legato play one note at a time, the most recent key still held.
//
// All of these run on the thread that renders (other threads post through
// engine/events.h), or on the only thread when nothing renders concurrently.
#pragma once

#include "engine/synth.h"

// Poly, one voice a note: takes the first voice that holds this note or is
// free, else steals the one with the lowest amplifier level (lowest index
// among equals); stores note and velocity, zeroes its filter and gates both
// envelopes on. The voice is then held by its key: not sustained, not
// silenced by a running All Sound Off.
// Poly, N voices a note: the note's own N voices again while they sound,
// else the first free voices in index order, then the voices of the
// quietest notes, a note's voices all together (what a stolen note has
// beyond the N needed is released). Each starts its oscillators spread
// over a cycle from the first one's phases (so N voices never start as one
// louder voice), plays 1 / sqrt(N) of its level and its share of the detune.
// Mono and Legato: the note takes over the voices of the note that sounds
// (both envelopes retriggered in Mono, and in Legato when no key or pedal
// holds that note), else voices as Poly does.
// Every mode glides from the pitch of the note struck before (the glide on,
// and in Legato only onto a note that sounds). The key goes on the held
// keys. Returns the note's first voice, or -1 for a note out of range.
int NoteOn(Synth& synth, int note, int velocity);

// Gates both envelopes of the voice off, sustained or not; returns the voice.
int NoteOff(Synth& synth, int voice);

// The one note-off path for a note number: releases noteVoice[note] if that
// voice still plays the note with its amplifier gate on, else the
// lowest-numbered voice that plays the note with its gate on, else nothing;
// with it the other voices of the same note-on still playing the note.
// So releasing a key whose voice was stolen by a newer note leaves the newer
// note sounding, and a note struck twice before its note-offs ends with its
// second release. Returns the voice released, or -1.
// While the sustain pedal is down only voices a key holds count (gated and
// not sustained), and the one chosen is marked sustained instead, staying
// gated until the pedal goes up.
// Mono and Legato: releasing the note that sounds plays the most recent key
// still held instead (retriggered in Mono, not in Legato), and only with no
// key held goes the note's way as above.
int ReleaseNote(Synth& synth, int note);

// Gates off every voice 0..15 (All Notes Off); with the sustain pedal down,
// marks every gated voice sustained instead. No key counts as held after.
void ReleaseAllVoices(Synth& synth);

// The sustain pedal down or up. Going up releases every sustained voice;
// down again while down, or up while up, changes nothing.
void SetSustain(Synth& synth, bool down);
