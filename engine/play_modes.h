// The play modes' records: how notes take voices beyond one voice a note
// (mono and legato with last-note priority, unison groups of voices) and
// the per-voice pitch they give a voice (glide and detune). NoteOn and the
// other note calls (engine/voice.h) keep them; the renderers read a voice's
// pitch at each control tick (VoicePitchTick, engine/voice.cpp, and its
// lanes, PitchTick, engine/lanes_kernel.h).
//
// All of it is the renderer's, as the other per-voice state (engine/events.h).
// Pitch offsets are in semitones here (as the glide is set, in time per
// octave), detune in cents.
#pragma once

#include <cstdint>

// How notes take voices. The numeric values are the patch's (voice.mode).
enum class VoiceMode : int32_t {
    Poly = 0,    // every note its own voices, as always
    Mono = 1,    // one note sounds; each new note retriggers the envelopes
    Legato = 2,  // as Mono, but a note played while one is held does not retrigger
};
constexpr int voiceModeCount = 3;
extern const char* const voiceModeNames[];  // voiceModeCount rows, checked where defined

// The most voices one note takes (voice.unison).
constexpr int unisonMax = 8;

// One voice's pitch beside its note. A glide is a straight line in
// semitones from `from` towards 0 at `step` semitones per control tick,
// counted in ticks rather than summed, so a long slide keeps its rate to
// the float's precision instead of drifting by a rounding per tick.
struct VoicePitch {
    float offset;  // semitones from the note where the voice stands now; 0 once arrived
    float from;    // the offset where the current stretch of the glide began
    float step;    // semitones per tick of that stretch; a new rate starts a new stretch
    int32_t ticks; // ticks since it began
    float spread;  // the voice's place in its note's detune width, -0.5..+0.5 (0 alone)
    // The last frequency worked out (note, octaves above it), so a voice
    // that is detuned but does not glide costs no power per tick.
    int32_t cacheNote;
    float cacheOctaves;
    float cacheFrequency;
};

// The keys held down, in the order they went down (last-note priority): a
// note is in it once, its latest press on top. Kept in every mode, so a
// change of mode finds the keys as they are.
constexpr int heldNoteMax = 132;  // every note number (noteCount, engine/synth.h)
struct HeldNotes {
    uint8_t note[heldNoteMax];
    uint8_t velocity[heldNoteMax];
    int32_t count;
};
