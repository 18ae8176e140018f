#include "engine/notes.h"

#include <cfloat>
#include <cmath>

#include "engine/envelope.h"
#include "engine/filter.h"
#include "engine/play_modes.h"
#include "engine/wave.h"

const char* const voiceModeNames[] = {"Poly", "Mono", "Legato"};
static_assert(sizeof voiceModeNames / sizeof voiceModeNames[0] == voiceModeCount, "a name per mode");

namespace {

// The voices one note-on takes, in index order; the first is the note's
// voice (noteVoice, lastVoice, what NoteOn returns).
struct Strike {
    int voice[unisonMax];
    int count;
};

bool Sounding(const Synth& s, int v) { return s.ampEnvState[v].stage != Off; }

// Gated and not sustained. With the pedal up no voice is sustained, so this
// is the gate alone, as it always was.
bool KeyHeld(const Synth& s, int v) { return s.ampEnvState[v].gate && !s.voiceSustained[v]; }

// A note-off: with the pedal down the voice keeps its gate until pedal up.
int KeyRelease(Synth& s, int v) {
    if (!s.sustainDown) return NoteOff(s, v);
    s.voiceSustained[v] = true;
    return v;
}

// A value set around the parameter table may be anything; a strike holds
// at most unisonMax voices.
int UnisonCount(const Synth& s) {
    return s.unisonVoices < 1 ? 1 : s.unisonVoices > unisonMax ? unisonMax : s.unisonVoices;
}

void HeldLift(HeldNotes& h, int note) {
    for (int i = 0; i < h.count; i++) {
        if (h.note[i] != note) continue;
        for (int j = i + 1; j < h.count; j++) {
            h.note[j - 1] = h.note[j];
            h.velocity[j - 1] = h.velocity[j];
        }
        h.count--;
        return;
    }
}

// A note is held once, its latest press on top, so the stack never holds
// more than every note.
void HeldPress(HeldNotes& h, int note, int velocity) {
    HeldLift(h, note);
    h.note[h.count] = (uint8_t)note;
    h.velocity[h.count] = (uint8_t)velocity;
    h.count++;
}

// The sounding voices of strike `id`, in index order.
void StrikeVoices(const Synth& s, uint32_t id, Strike& strike) {
    strike.count = 0;
    for (int v = 0; v < voiceCount && strike.count < unisonMax; v++)
        if (s.voiceStrike[v] == id && Sounding(s, v)) strike.voice[strike.count++] = v;
}

// The voices Mono and Legato play on while any of them sounds.
bool MonoVoices(const Synth& s, Strike& group) {
    if (s.monoStrike == 0) return false;
    StrikeVoices(s, s.monoStrike, group);
    return group.count > 0;
}

// The one voice of a note as it always was: the first that holds this note
// (sounding or not) or is free; else the one with the lowest amplifier
// level, the lowest index among equals. -1 only with levels that are not
// finite.
int TakeVoice(const Synth& s, int note) {
    int quietest = -1;
    float lowest = FLT_MAX;
    for (int v = 0; v < voiceCount; v++) {
        if (s.voiceNote[v] == note || !Sounding(s, v)) return v;
        if (s.ampEnvState[v].level < lowest) {
            lowest = s.ampEnvState[v].level;
            quietest = v;
        }
    }
    return quietest;
}

// The loudest of a strike's sounding voices: what stealing it cuts.
float StrikeLevel(const Synth& s, uint32_t id) {
    float level = -FLT_MAX;
    for (int v = 0; v < voiceCount; v++)
        if (s.voiceStrike[v] == id && Sounding(s, v) && s.ampEnvState[v].level > level) level = s.ampEnvState[v].level;
    return level;
}

// `n` voices for a note (NoteOn's rule). `again`: the note's own sounding
// voices, taken again. False only with levels that are not finite.
bool TakeVoices(Synth& s, int note, int n, Strike& strike, bool& again) {
    again = false;
    if (n == 1) {
        int v = TakeVoice(s, note);
        strike = Strike{{v}, 1};
        again = v >= 0 && s.voiceNote[v] == note && Sounding(s, v);
        return v >= 0;
    }
    for (int v = 0; v < voiceCount; v++) {
        if (s.voiceNote[v] != note || !Sounding(s, v)) continue;
        Strike same;
        StrikeVoices(s, s.voiceStrike[v], same);
        bool whole = same.count == n;
        for (int k = 0; k < same.count && whole; k++) whole = s.voiceNote[same.voice[k]] == note;
        if (whole) {
            strike = same;
            again = true;
            return true;
        }
    }
    bool taken[voiceCount] = {};
    strike.count = 0;
    for (int v = 0; v < voiceCount && strike.count < n; v++)
        if (!Sounding(s, v)) strike.voice[strike.count++] = v, taken[v] = true;
    // Every voice not taken yet sounds: steal whole notes, the quietest
    // first (the lowest voice's among equals).
    while (strike.count < n) {
        int quietest = -1;
        float lowest = FLT_MAX;
        for (int v = 0; v < voiceCount; v++) {
            if (taken[v]) continue;
            float level = StrikeLevel(s, s.voiceStrike[v]);
            if (level < lowest) lowest = level, quietest = v;
        }
        if (quietest < 0) return false;
        uint32_t id = s.voiceStrike[quietest];
        for (int v = 0; v < voiceCount; v++) {
            if (taken[v] || s.voiceStrike[v] != id) continue;
            taken[v] = true;
            // A note left with part of its voices would sound on, thinner.
            if (strike.count < n) strike.voice[strike.count++] = v;
            else NoteOff(s, v);
        }
    }
    // Index order: the free voices came first, then the stolen.
    for (int i = 1; i < strike.count; i++)
        for (int j = i; j > 0 && strike.voice[j - 1] > strike.voice[j]; j--) {
            int t = strike.voice[j];
            strike.voice[j] = strike.voice[j - 1];
            strike.voice[j - 1] = t;
        }
    return true;
}

// The note-on of each voice of the strike: note and velocity, held by its
// key, its filter memories zeroed, both envelopes gated on (a voice whose
// gate is on already keeps its stage and level).
void StartVoices(Synth& s, const Strike& strike, int note, int velocity) {
    for (int k = 0; k < strike.count; k++) {
        int v = strike.voice[k];
        s.voiceNote[v] = (uint8_t)note;
        s.voiceVelocity[v] = (uint8_t)velocity;
        s.voiceSustained[v] = false;
        s.soundOffVoices &= (uint16_t)~(1u << v);
        s.filterState[v] = FilterState{0.0f, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
        EnvelopeGate(s.ampEnvState[v], s.ampEnvelope, true);
        EnvelopeGate(s.filterEnvState[v], s.filterEnvelope, true);
    }
    s.noteVoice[note] = (uint8_t)strike.voice[0];
    s.lastVoice = strike.voice[0];
}

// A new note-on's number on its voices, with each voice's share of the
// level and of the detune width.
void NumberStrike(Synth& s, const Strike& strike, int n) {
    if (++s.strikeCount == 0) s.strikeCount = 1;  // 0 is no strike
    float gain = n > 1 ? (float)(1.0 / std::sqrt((double)n)) : 1.0f;
    for (int k = 0; k < strike.count; k++) {
        int v = strike.voice[k];
        s.voiceStrike[v] = s.strikeCount;
        s.voiceGain[v] = gain;
        s.voicePitch[v].spread = n > 1 ? (float)k / (float)(n - 1) - 0.5f : 0.0f;
    }
    s.notePlayed = true;
}

// A note's voices started from the same phases would sound as one voice N
// times as loud (for good, with no detune). Each voice after the first
// starts where the first stands plus a fraction of a cycle stepped by the
// golden ratio, which spreads any count of them without two coinciding or
// the spread cancelling one harmonic outright. For a synced oscillator the
// cycle is its reset period, so every voice stays locked to its sync.
void SpreadPhases(Synth& s, const Strike& strike) {
    constexpr float golden = 0.618034f;
    int first = strike.voice[0];
    for (int k = 1; k < strike.count; k++) {
        int v = strike.voice[k];
        float turn = (float)k * golden;
        turn -= std::floor(turn);
        for (int o = 0; o < 2; o++) {
            s.oscPhase[v][o] = s.oscPhase[first][o];
            WaveAdvance(s.oscPhase[v][o], s.oscConfig[o], turn * s.oscConfig[o].syncPeriod);
        }
    }
}

// Where the note struck last stands now, in semitones: a glide starts
// there. False with the glide off or before the first note.
bool GlideOrigin(const Synth& s, float& pitch) {
    if (!s.notePlayed || !(s.glideRate > 0.0f)) return false;
    int v = s.lastVoice;
    pitch = (float)s.voiceNote[v] + s.voicePitch[v].offset;
    return true;
}

// Every voice of the strike starts at `pitch` (semitones) and glides to
// its note from the next control tick on.
void StartGlide(Synth& s, const Strike& strike, int note, float pitch) {
    float offset = pitch - (float)note;
    for (int k = 0; k < strike.count; k++) {
        VoicePitch& p = s.voicePitch[strike.voice[k]];
        p.offset = offset;
        p.from = offset;
        p.step = 0.0f;
        p.ticks = 0;
    }
}

// Mono and Legato: `note` on the voices that sound, or on new ones. With
// `legato` the envelopes go on as they are; otherwise both retrigger from
// where they stand. The filter memories of voices that sound on are kept.
int MonoPlay(Synth& s, int note, int velocity, bool glides, float from, bool legato) {
    int n = UnisonCount(s);
    Strike group;
    bool on = MonoVoices(s, group);
    if (on && group.count != n) {
        // The unison count changed: the note moves to a group of the new size.
        for (int k = 0; k < group.count; k++) NoteOff(s, group.voice[k]);
        on = false;
    }
    if (!on) {
        bool again;
        if (!TakeVoices(s, note, n, group, again)) return -1;
        StartVoices(s, group, note, velocity);
        if (n > 1 && !again) SpreadPhases(s, group);
        NumberStrike(s, group, n);
        s.monoStrike = s.strikeCount;
    } else {
        for (int k = 0; k < group.count; k++) {
            int v = group.voice[k];
            s.voiceNote[v] = (uint8_t)note;
            s.voiceVelocity[v] = (uint8_t)velocity;
            s.voiceSustained[v] = false;
            s.soundOffVoices &= (uint16_t)~(1u << v);
            if (!legato) {
                EnvelopeGate(s.ampEnvState[v], s.ampEnvelope, false);
                EnvelopeGate(s.filterEnvState[v], s.filterEnvelope, false);
            }
            EnvelopeGate(s.ampEnvState[v], s.ampEnvelope, true);
            EnvelopeGate(s.filterEnvState[v], s.filterEnvelope, true);
        }
        s.noteVoice[note] = (uint8_t)group.voice[0];
        s.lastVoice = group.voice[0];
        s.notePlayed = true;
    }
    StartGlide(s, group, note, glides ? from : (float)note);
    return group.voice[0];
}

}  // namespace

int NoteOn(Synth& s, int note, int velocity) {
    if (note < 0 || note >= noteCount) return -1;
    float from = 0.0f;
    bool glides = GlideOrigin(s, from);
    HeldPress(s.held, note, velocity);
    if (s.voiceMode != VoiceMode::Poly) {
        Strike group;
        // A key or the pedal holds the note that sounds: Legato slides on.
        bool held = MonoVoices(s, group) && s.ampEnvState[group.voice[0]].gate;
        bool legato = s.voiceMode == VoiceMode::Legato && held;
        if (s.voiceMode == VoiceMode::Legato && !held) glides = false;
        return MonoPlay(s, note, velocity, glides, from, legato);
    }
    int n = UnisonCount(s);
    Strike strike;
    bool again;
    if (!TakeVoices(s, note, n, strike, again)) return -1;
    StartVoices(s, strike, note, velocity);
    if (n > 1 && !again) SpreadPhases(s, strike);
    NumberStrike(s, strike, n);
    StartGlide(s, strike, note, glides ? from : (float)note);
    return strike.voice[0];
}

int NoteOff(Synth& s, int voice) {
    s.voiceSustained[voice] = false;
    EnvelopeGate(s.ampEnvState[voice], s.ampEnvelope, false);
    EnvelopeGate(s.filterEnvState[voice], s.filterEnvelope, false);
    return voice;
}

int ReleaseNote(Synth& s, int note) {
    if (note < 0 || note >= noteCount) return -1;
    HeldLift(s.held, note);
    Strike group;
    if (s.voiceMode != VoiceMode::Poly && MonoVoices(s, group) && s.voiceNote[group.voice[0]] == note &&
        KeyHeld(s, group.voice[0])) {
        if (s.held.count > 0) {
            // Last-note priority: back to the most recent key still held.
            int top = s.held.count - 1;
            float from = 0.0f;
            bool glides = GlideOrigin(s, from);
            MonoPlay(s, s.held.note[top], s.held.velocity[top], glides, from, s.voiceMode == VoiceMode::Legato);
        } else {
            for (int k = 0; k < group.count; k++) KeyRelease(s, group.voice[k]);
        }
        return group.voice[0];
    }
    int v = s.noteVoice[note];
    if (!(s.voiceNote[v] == note && KeyHeld(s, v))) {
        // The same note struck again while it still sounded (two channels
        // doubling a pitch, one channel re-striking) may hold a second,
        // lower voice: release the lowest one still gated, so none is left
        // droning.
        v = -1;
        for (int w = 0; w < voiceCount && v < 0; w++)
            if (s.voiceNote[w] == note && KeyHeld(s, w)) v = w;
        if (v < 0) return -1;
    }
    for (int w = 0; w < voiceCount; w++)
        if (w != v && s.voiceStrike[w] == s.voiceStrike[v] && s.voiceNote[w] == note && KeyHeld(s, w))
            KeyRelease(s, w);
    return KeyRelease(s, v);
}

void ReleaseAllVoices(Synth& s) {
    s.held.count = 0;
    for (int v = 0; v < voiceCount; v++) {
        if (!s.sustainDown) NoteOff(s, v);
        else if (s.ampEnvState[v].gate) s.voiceSustained[v] = true;
    }
}

void SetSustain(Synth& s, bool down) {
    if (s.sustainDown && !down)
        for (int v = 0; v < voiceCount; v++)
            if (s.voiceSustained[v]) NoteOff(s, v);
    s.sustainDown = down;
}
