#include "engine/notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/measure.h"
#include "tests/support/patches.h"

namespace {

constexpr double rate = 48000;

// The voices that sound, runs of neighbours alike joined: "0-3:44:A 4:41:S"
// is voices 0 to 3 on note 44 in their attack, voice 4 on 41 sustaining.
std::string Sounding() {
    static const char stages[] = "-ADSR";
    std::string out;
    for (int v = 0; v < voiceCount;) {
        const EnvelopeState& e = synth.ampEnvState[v];
        if (e.stage == Off) {
            v++;
            continue;
        }
        int w = v;
        while (w + 1 < voiceCount && synth.ampEnvState[w + 1].stage == e.stage &&
               synth.voiceNote[w + 1] == synth.voiceNote[v])
            w++;
        if (!out.empty()) out += ' ';
        out += std::to_string(v) + (w > v ? "-" + std::to_string(w) : "") + ":" +
               std::to_string(synth.voiceNote[v]) + ":" + stages[e.stage];
        v = w + 1;
    }
    return out;
}

// Keys in order: `+` strikes a note, `-` lets it go, `P` and `p` put the
// sustain pedal down and up, `A` is All Notes Off, `S` All Sound Off, `.`
// renders 50 ms (an attack and decay reach the sustain; a release does not
// end). After each, the voices that sound, or null for no check.
struct Key {
    char kind;
    int note;
    const char* sounding;
};
struct Sequence {
    const char* name;
    VoiceMode mode;
    int unison;
    std::vector<Key> keys;
};

void Play(const Key& k) {
    switch (k.kind) {
    case '+': NoteOn(synth, k.note, 100); break;
    case '-': ReleaseNote(synth, k.note); break;
    case 'P': SetSustain(synth, true); break;
    case 'p': SetSustain(synth, false); break;
    case 'A': ReleaseAllVoices(synth); break;
    case 'S': AllSoundOff(synth); break;
    case '.': RenderRaw(2400); break;
    }
}

const VoiceMode poly = VoiceMode::Poly, mono = VoiceMode::Mono, legato = VoiceMode::Legato;

}  // namespace

TEST(PlayModes, WhichVoicesSoundAtWhichNoteInWhichStage) {
    std::vector<Key> fourNotes;  // unison 4: 16 voices full, the fifth note steals
    for (int n = 40; n < 44; n++) fourNotes.push_back({'+', n, nullptr});
    fourNotes.push_back({'.', 0, "0-3:40:S 4-7:41:S 8-11:42:S 12-15:43:S"});
    // Their keys still held, the stolen voices keep their stage, as one
    // stolen voice always did.
    fourNotes.push_back({'+', 44, "0-3:44:S 4-7:41:S 8-11:42:S 12-15:43:S"});
    fourNotes.push_back({'-', 40, "0-3:44:S 4-7:41:S 8-11:42:S 12-15:43:S"});
    fourNotes.push_back({'-', 44, "0-3:44:R 4-7:41:S 8-11:42:S 12-15:43:S"});
    std::vector<Key> quietest;  // unison 2: the note in release is the quietest
    for (int n = 40; n < 48; n++) quietest.push_back({'+', n, nullptr});
    quietest.push_back({'.', 0, nullptr});
    quietest.push_back({'-', 43, nullptr});
    quietest.push_back({'.', 0, "0-1:40:S 2-3:41:S 4-5:42:S 6-7:43:R 8-9:44:S 10-11:45:S 12-13:46:S 14-15:47:S"});
    quietest.push_back({'+', 50, "0-1:40:S 2-3:41:S 4-5:42:S 6-7:50:A 8-9:44:S 10-11:45:S 12-13:46:S 14-15:47:S"});
    const Sequence sequences[] = {
        {"Poly: overlapping notes each take a voice", poly, 1,
         {{'+', 60, "0:60:A"}, {'.', 0, "0:60:S"}, {'+', 64, "0:60:S 1:64:A"}, {'.', 0, "0:60:S 1:64:S"},
          {'-', 64, "0:60:S 1:64:R"}, {'-', 60, "0:60:R 1:64:R"}}},
        {"Mono: a new note retriggers, its release goes back to the key held", mono, 1,
         {{'+', 60, "0:60:A"}, {'.', 0, "0:60:S"}, {'+', 64, "0:64:A"}, {'.', 0, "0:64:S"},
          {'-', 64, "0:60:A"}, {'.', 0, "0:60:S"}, {'-', 60, "0:60:R"}}},
        {"Mono: the older key let go first changes nothing", mono, 1,
         {{'+', 60, "0:60:A"}, {'.', 0, nullptr}, {'+', 64, "0:64:A"}, {'.', 0, "0:64:S"},
          {'-', 60, "0:64:S"}, {'-', 64, "0:64:R"}}},
        {"Mono: last-note priority over three keys", mono, 1,
         {{'+', 60, nullptr}, {'+', 64, nullptr}, {'+', 67, "0:67:A"}, {'.', 0, "0:67:S"},
          {'-', 64, "0:67:S"}, {'-', 67, "0:60:A"}, {'-', 60, "0:60:R"}}},
        {"Mono: a key struck again retriggers", mono, 1,
         {{'+', 60, nullptr}, {'.', 0, "0:60:S"}, {'+', 60, "0:60:A"}, {'-', 60, "0:60:R"}}},
        {"Legato: a note over a held one changes pitch only", legato, 1,
         {{'+', 60, "0:60:A"}, {'.', 0, "0:60:S"}, {'+', 64, "0:64:S"}, {'-', 64, "0:60:S"},
          {'-', 60, "0:60:R"}, {'.', 0, "0:60:R"}, {'+', 67, "0:67:A"}, {'-', 67, "0:67:R"}}},
        {"Legato: the pedal holds the note, the next one slides on", legato, 1,
         {{'P', 0, ""}, {'+', 60, nullptr}, {'.', 0, nullptr}, {'-', 60, "0:60:S"}, {'+', 64, "0:64:S"},
          {'-', 64, "0:64:S"}, {'p', 0, "0:64:R"}}},
        {"Mono: the pedal holds the note, the next one retriggers", mono, 1,
         {{'P', 0, ""}, {'+', 60, nullptr}, {'.', 0, nullptr}, {'-', 60, "0:60:S"}, {'+', 64, "0:64:A"},
          {'.', 0, nullptr}, {'-', 64, "0:64:S"}, {'p', 0, "0:64:R"}}},
        {"Mono: pedal up while a key holds keeps the note", mono, 1,
         {{'P', 0, ""}, {'+', 60, nullptr}, {'+', 64, nullptr}, {'.', 0, "0:64:S"}, {'p', 0, "0:64:S"},
          {'-', 64, "0:60:A"}, {'-', 60, "0:60:R"}}},
        {"Mono: All Notes Off, and no key let go brings a note back", mono, 1,
         {{'+', 60, nullptr}, {'+', 64, nullptr}, {'.', 0, nullptr}, {'A', 0, "0:64:R"},
          {'-', 64, "0:64:R"}, {'-', 60, "0:64:R"}}},
        {"Legato: All Sound Off, and no key let go brings a note back", legato, 1,
         {{'+', 60, nullptr}, {'+', 64, nullptr}, {'S', 0, nullptr}, {'.', 0, ""}, {'-', 64, ""}, {'-', 60, ""}}},
        {"Mono with unison 2: the note's two voices move together", mono, 2,
         {{'+', 60, "0-1:60:A"}, {'.', 0, "0-1:60:S"}, {'+', 64, "0-1:64:A"}, {'-', 64, "0-1:60:A"},
          {'-', 60, "0-1:60:R"}}},
        {"Legato with unison 3", legato, 3,
         {{'+', 60, "0-2:60:A"}, {'.', 0, "0-2:60:S"}, {'+', 64, "0-2:64:S"}, {'-', 60, "0-2:64:S"},
          {'-', 64, "0-2:64:R"}}},
        {"Poly with unison 3: a note again retakes its own voices", poly, 3,
         {{'+', 60, "0-2:60:A"}, {'.', 0, nullptr}, {'-', 60, "0-2:60:R"}, {'+', 62, "0-2:60:R 3-5:62:A"},
          {'+', 60, "0-2:60:A 3-5:62:A"}, {'-', 60, "0-2:60:R 3-5:62:A"}, {'-', 62, "0-2:60:R 3-5:62:R"}}},
        {"Poly with unison 4: a fifth note steals a note's voices together", poly, 4, fourNotes},
        {"Poly with unison 2: the quietest note is stolen", poly, 2, quietest},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        SetUpEngine(48000);
        synth.ampEnvelope.enabled = true;
        SetEnvelopeTimes(synth.ampEnvelope, 0.01f, 0.01f, 0.5f, 0.2f);
        synth.voiceMode = seq.mode;
        synth.unisonVoices = seq.unison;
        for (size_t i = 0; i < seq.keys.size(); i++) {
            const Key& k = seq.keys[i];
            SCOPED_TRACE(testing::Message() << "key " << i << " " << k.kind << k.note);
            Play(k);
            if (k.sounding) {
                EXPECT_EQ(Sounding(), k.sounding);
            }
        }
        // Whatever was played, nothing drones once every key and the pedal
        // are up.
        SetSustain(synth, false);
        for (int n = 0; n < noteCount; n++) ReleaseNote(synth, n);
        RenderRaw(48000);
        EXPECT_EQ(Sounding(), "");
    }
}

namespace {

// Upward zero crossings of x, interpolated: each period's frequency at the
// time of its middle (seconds from x[0]).
struct Period {
    double t, hz;
};
std::vector<Period> Periods(const std::vector<float>& x) {
    std::vector<double> up;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) up.push_back((double)(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    std::vector<Period> out;
    for (size_t k = 1; k < up.size(); k++) out.push_back({0.5 * (up[k] + up[k - 1]) / rate, rate / (up[k] - up[k - 1])});
    return out;
}

double NoteHz(double semitones) { return 440.0 * std::pow(2.0, (semitones - 69.0) / 12.0); }

// A sine with no envelope, so the zero crossings show the pitch alone.
void SetUpSine(VoiceMode mode, float glide) {
    SetUpEngine(48000);
    WaveSelect(synth.oscConfig[0], 0);
    synth.voiceMode = mode;
    SetGlideTime(synth, glide);
}

}  // namespace

// Two octaves up at 0.5 s an octave: the pitch runs up the straight line of
// 24 semitones a second from note 48's and stays on note 72's.
TEST(PlayModes, GlideFollowsAConstantRateInSemitones) {
    for (VoiceMode mode : {poly, mono, legato}) {
        SCOPED_TRACE((int)mode);
        SetUpSine(mode, 0.5f);
        NoteOn(synth, 48, 64);
        Render(4800);
        // Poly plays the slide alone once note 48 has ended; Mono and Legato
        // slide from the key still held.
        if (mode == poly) {
            ReleaseNote(synth, 48);
            Render(480);
        }
        NoteOn(synth, 72, 64);
        std::vector<float> out = Render(72000);
        int checked = 0;
        for (const Period& p : Periods(out)) {
            double expected = p.t < 1.0 ? 48.0 + 24.0 * p.t : 72.0;
            if (std::fabs(p.t - 1.0) < 0.01) continue;  // the corner, inside one period
            ASSERT_NEAR(Cents(p.hz, NoteHz(expected)), 0.0, 1.0) << "at " << p.t << " s";
            checked++;
        }
        EXPECT_GT(checked, 300);
    }
}

// Where the second note starts: on the pitch of the first (a glide) or on
// its own. Legato glides only from a note still held.
TEST(PlayModes, GlideStartsFromThePreviousNoteButInLegatoOnlyFromAHeldOne) {
    const struct {
        VoiceMode mode;
        bool overlap;
        bool glides;
    } cases[] = {{poly, true, true}, {poly, false, true}, {mono, true, true},
                 {mono, false, true}, {legato, true, true}, {legato, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " overlap " << c.overlap);
        SetUpSine(c.mode, 1.0f);
        NoteOn(synth, 57, 64);
        Render(4800);
        if (!c.overlap) {
            ReleaseNote(synth, 57);
            Render(480);
        }
        NoteOn(synth, 69, 64);
        if (c.mode == poly && c.overlap) ReleaseNote(synth, 57);  // only the new note's pitch
        std::vector<float> out = Render(960);  // 20 ms: 0.24 semitones of glide
        std::vector<Period> periods = Periods(out);
        ASSERT_GT(periods.size(), 2u);
        double hz = periods[1].hz;
        if (c.glides) EXPECT_NEAR(Cents(hz, NoteHz(57.0)), 0.0, 30.0);
        else EXPECT_NEAR(Cents(hz, NoteHz(69.0)), 0.0, 1.0);
    }
}

// The voices of one note at their places in the detune width, each a
// partial of its own, and together as loud as one voice.
TEST(PlayModes, UnisonVoicesSpreadOverTheDetuneAtTheLevelOfOne) {
    const struct {
        int voices;
        float detune;
    } partials[] = {{2, 30.0f}, {3, 40.0f}, {4, 60.0f}};
    for (const auto& c : partials) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, " << c.detune << " cents");
        SetUpSine(poly, 0.0f);
        synth.unisonVoices = c.voices;
        synth.unisonDetune = c.detune;
        NoteOn(synth, 81, 64);
        std::vector<float> out = Render(72000);
        double spacing = c.detune / (c.voices - 1);
        for (int k = 0; k < c.voices; k++) {
            double cents = c.detune * ((double)k / (c.voices - 1) - 0.5);
            double f = noteFrequency[81] * std::pow(2.0, cents / 1200.0);
            double half = f * (std::pow(2.0, spacing / 2400.0) - 1.0);
            EXPECT_NEAR(Cents(PeakHz(out, rate, f - half, f + half), f), 0.0, 1.0) << "voice " << k;
        }
    }
    // The default sawtooth: 2 s of a note against the same note on one voice.
    SetUpEngine(48000);
    NoteOn(synth, 69, 64);
    double one = Rms(Render(96000), 4800);
    for (int voices : {2, 4, 8}) {
        SCOPED_TRACE(voices);
        SetUpEngine(48000);
        synth.unisonVoices = voices;
        synth.unisonDetune = 50.0f;
        NoteOn(synth, 69, 64);
        double level = Rms(Render(96000), 4800);
        EXPECT_NEAR(20.0 * std::log10(level / one), 0.0, 1.0);
    }
}
