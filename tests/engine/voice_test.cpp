#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/events.h"
#include "engine/filter.h"
#include "engine/fpenv.h"
#include "engine/synth.h"
#include "engine/voice.h"
#include "engine/wave.h"
#include "tests/support/loudness.h"
#include "tests/support/measure.h"
#include "tests/support/patches.h"
#include "tests/support/reference.h"

namespace {

constexpr double rate = 48000;

class Voices : public ::testing::Test {
protected:
    void SetUp() override { SetUpEngine(48000); }
};

int ActiveCount() {
    int n = 0;
    for (int v = 0; v < voiceCount; v++) n += synth.ampEnvState[v].stage != Off;
    return n;
}

}  // namespace

TEST_F(Voices, PitchOfARenderedNoteWithinACent) {
    struct Case { int wave; int note; } cases[] = {{2, 45}, {2, 69}, {0, 60}, {1, 81}, {3, 57}, {2, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        SCOPED_TRACE(c.note);
        SetUpEngine(48000);
        WaveSelect(synth.oscConfig[0], c.wave);
        NoteOn(synth, c.note, 64);
        std::vector<float> out = Render(48000);
        double f = noteFrequency[c.note];
        EXPECT_NEAR(Cents(PeakHz(out, rate, f * 0.8, f * 1.2), f), 0.0, 1.0);
    }
}

TEST_F(Voices, LevelAndDcOfEachWaveform) {
    // Unit-amplitude waves at velocity 64 and output level 0.25, soft-clipped:
    // RMS is 0.25 x the wave's RMS to within the saturator's curvature.
    struct Case { int wave; double rms; } cases[] = {
        {0, 0.7071}, {1, 1.0}, {2, 0.5774}, {3, 0.5774}, {4, 0.5774}, {5, 0.5774},
        {6, 1.0}, {9, 1.0}, {10, 1.0}, {13, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(waveforms[c.wave].name);
        SetUpEngine(48000);
        WaveSelect(synth.oscConfig[0], c.wave);
        NoteOn(synth, 84, 64);  // high enough for the long sequences to average out
        std::vector<float> out = Render(96000);
        EXPECT_NEAR(Rms(out, 4800), 0.25 * c.rms, 0.25 * c.rms * 0.12);
        EXPECT_LT(std::fabs(Mean(out, 4800)), 0.02);
        EXPECT_LE(Peak(out), 0.3);
    }
}

TEST_F(Voices, BandLimitedSawtoothAliasesFarLess) {
    // Note 112 (about 2637 Hz): the harmonics of a naive sawtooth fold back
    // between the series. Measure the energy more than 30 Hz away from every
    // harmonic, with antialias on and off.
    auto offSeries = [](bool aa) {
        SetUpEngine(48000);
        synth.antialias = aa;
        NoteOn(synth, 112, 64);
        std::vector<float> out = Render(65536 + 4800);
        std::vector<float> tail(out.end() - 65536, out.end());
        std::vector<double> p = PowerSpectrum(tail, 0, 65536);
        double f0 = noteFrequency[112], binHz = rate / 65536, off = 0, total = 0;
        for (size_t k = 1; k < p.size(); k++) {
            double hz = k * binHz, nearest = std::round(hz / f0) * f0;
            total += p[k];
            if (std::fabs(hz - nearest) > 30) off += p[k];
        }
        synth.antialias = true;
        return off / total;
    };
    double on = offSeries(true), plain = offSeries(false);
    EXPECT_LT(on, plain / 10) << "band-limited " << on << " plain " << plain;
}

TEST_F(Voices, StealingTakesTheQuietestLowestIndex) {
    synth.ampEnvelope.enabled = true;
    SetEnvelopeTimes(synth.ampEnvelope, 0.5f, 1.0f, 1.0f, 0.5f);
    for (int n = 0; n < 16; n++) NoteOn(synth, 40 + n, 64);
    Render(480);
    // All attacks began together: levels are equal, so voice 0 goes first.
    EXPECT_EQ(NoteOn(synth, 70, 64), 0);
    synth.ampEnvState[5].level = 0.01f;
    EXPECT_EQ(NoteOn(synth, 71, 64), 5);
    EXPECT_EQ(synth.voiceNote[5], 71);
    EXPECT_EQ(synth.noteVoice[71], 5);
    EXPECT_EQ(synth.lastVoice, 5);
}

TEST_F(Voices, SameNoteReusesItsVoiceWithoutRetrigger) {
    synth.ampEnvelope.enabled = true;
    SetEnvelopeTimes(synth.ampEnvelope, 0.1f, 1.0f, 1.0f, 0.5f);
    NoteOn(synth, 60, 64);
    NoteOn(synth, 62, 64);
    Render(2400);
    float level = synth.ampEnvState[1].level;
    ASSERT_EQ(synth.ampEnvState[1].stage, Attack);
    EXPECT_EQ(NoteOn(synth, 62, 100), 1);
    EXPECT_EQ(synth.ampEnvState[1].stage, Attack);
    EXPECT_EQ(synth.ampEnvState[1].level, level);
    EXPECT_EQ(synth.voiceVelocity[1], 100);
    // In release, the note comes back to the same voice.
    ReleaseNote(synth, 62);
    Render(480);
    ASSERT_EQ(synth.ampEnvState[1].stage, Release);
    EXPECT_EQ(NoteOn(synth, 62, 64), 1);
    EXPECT_EQ(synth.ampEnvState[1].stage, Attack);
}

TEST_F(Voices, NewNoteKeepsPhasesAndZeroesTheFilter) {
    synth.filterConfig.enabled = true;
    NoteOn(synth, 60, 64);
    Render(1000);
    WavePhase before = synth.oscPhase[0][0];
    ReleaseNote(synth, 60);
    Render(480);
    ASSERT_EQ(synth.ampEnvState[0].stage, Off);
    NoteOn(synth, 64, 64);
    EXPECT_EQ(synth.oscPhase[0][0].phase, before.phase);
    for (float y : synth.filterState[0].y) EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(synth.filterState[0].pole, 0.0f);
}

TEST_F(Voices, ReleasingAStolenNoteLeavesTheNewerNote) {
    // 17 held notes: the 17th steals voice 0 from the first.
    for (int n = 0; n < 17; n++) NoteOn(synth, 50 + n, 64);
    ASSERT_EQ(synth.noteVoice[66], 0);
    EXPECT_EQ(ReleaseNote(synth, 50), -1);
    EXPECT_TRUE(synth.ampEnvState[0].gate);
    Render(480);
    EXPECT_EQ(ActiveCount(), 16);
    EXPECT_EQ(ReleaseNote(synth, 66), 0);
    EXPECT_FALSE(synth.ampEnvState[0].gate);
}

TEST_F(Voices, EveryStrikeOfANoteEndsWithItsRelease) {
    // Steps: strike a note (expect the voice taken), release a note (expect
    // the voice released, -1 for none) or render a block. A voice freed
    // below a sounding note takes the note's next strike, so one pitch can
    // hold two voices; each release must end exactly one of them.
    enum Kind { On, Off, Block };
    struct Step { Kind kind; int note = 0; int voice = -1; };
    struct Case { const char* name; std::vector<Step> steps; };
    std::vector<Step> stolen;
    for (int n = 0; n < 17; n++) stolen.push_back({On, 50 + n, n % 16});
    stolen.push_back({Off, 50, -1});  // its voice now plays note 66
    for (int n = 1; n < 17; n++) stolen.push_back({Off, 50 + n, n % 16});
    Case cases[] = {
        {"two channels double a pitch on two voices",
         {{On, 50, 0}, {On, 60, 1}, {Off, 50, 0}, {Block}, {On, 60, 0}, {Off, 60, 0}, {Off, 60, 1}}},
        {"two channels double a pitch on one voice",
         {{On, 60, 0}, {On, 60, 0}, {Off, 60, 0}, {Off, 60, -1}}},
        {"one channel strikes three times",
         {{On, 40, 0}, {On, 41, 1}, {On, 60, 2}, {Off, 40, 0}, {Off, 41, 1}, {Block},
          {On, 60, 0}, {Off, 60, 0}, {Block}, {On, 60, 0}, {On, 60, 0}, {Off, 60, 0},
          {Off, 60, 2}, {Off, 60, -1}}},
        {"a stray note-off", {{On, 60, 0}, {Off, 61, -1}, {Off, 60, 0}, {Off, 60, -1}}},
        {"17 held notes, one voice stolen", stolen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpEngine(48000);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            bool before[voiceCount];
            for (int v = 0; v < voiceCount; v++) before[v] = synth.ampEnvState[v].gate;
            if (s.kind == Block) {
                Render(48);
                continue;
            }
            int got = s.kind == On ? NoteOn(synth, s.note, 64) : ReleaseNote(synth, s.note);
            EXPECT_EQ(got, s.voice);
            for (int v = 0; v < voiceCount; v++) {
                bool changed = synth.ampEnvState[v].gate != before[v];
                if (s.kind == Off) {
                    EXPECT_EQ(changed, v == s.voice) << "voice " << v;
                }
            }
        }
        for (int v = 0; v < voiceCount; v++) EXPECT_FALSE(synth.ampEnvState[v].gate) << "voice " << v;
        Render(48);
        EXPECT_EQ(ActiveCount(), 0);
    }
}

TEST_F(Voices, NoVoiceOutlivesItsRelease) {
    synth.ampEnvelope.enabled = true;
    SetEnvelopeTimes(synth.ampEnvelope, 0.01f, 0.1f, 0.5f, 0.2f);
    for (int n = 0; n < 16; n++) NoteOn(synth, 36 + 3 * n, 64);
    Render(4800);
    for (int n = 0; n < 16; n++) ReleaseNote(synth, 36 + 3 * n);
    Render(48000 * 3 / 5 + 480);  // three release times, plus a block
    EXPECT_EQ(ActiveCount(), 0);
    std::vector<float> after = Render(4800);
    EXPECT_EQ(Peak(after), 0.0);
}

TEST_F(Voices, DisabledEnvelopeEndsAtTheNextFrame) {
    NoteOn(synth, 60, 64);
    Render(480);
    ReleaseNote(synth, 60);
    EXPECT_EQ(ActiveCount(), 0);
    std::vector<float> out = Render(480);
    EXPECT_EQ(Peak(out), 0.0);
}

TEST_F(Voices, HeavyPatchStaysFinite) {
    SetHeavyPatch();
    synth.filterConfig.resonance = 4.0f;  // beyond self-oscillation
    synth.oscConfig[0].baseAmplitude = 10.0f;
    for (int n = 0; n < 16; n++) NoteOn(synth, 20 + 7 * n, 127);
    RenderRaw(48000);
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        for (float y : synth.filterState[v].y) ASSERT_TRUE(std::isfinite(y));
        ASSERT_TRUE(std::isfinite(synth.ampEnvState[v].level));
    }
    for (int n = 0; n < 16; n++) ReleaseNote(synth, 20 + 7 * n);
    Render(48000);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(Voices, ControlTicksCountFromEachCall) {
    // 100-frame calls tick at 0, 16, ..., 96: 7 LFO steps per call.
    synth.lfoConfig.enabled = true;
    WaveSelect(synth.lfoConfig, 2);
    synth.lfoConfig.frequency = 1.0f;
    NoteOn(synth, 60, 64);
    RenderRaw(100, 100);
    EXPECT_NEAR(synth.lfoPhase.phase, 7 * 16.0 / rate, 1e-7);
    // No voice: one step of the whole buffer's duration.
    ReleaseNote(synth, 60);
    RenderRaw(100, 100);
    float start = synth.lfoPhase.phase;
    RenderRaw(100, 100);
    EXPECT_NEAR(synth.lfoPhase.phase - start, 100.0 / rate, 1e-7);
}

TEST_F(Voices, SilentPathZeroesEverythingAndRefreshesLiveValues) {
    std::vector<uint8_t> buffer(1003, 0xAB);
    synth.oscConfig[0].baseFrequency = 1.0f;
    EXPECT_EQ(RenderStream(0, buffer.data(), 1003, &synth), 1003u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0);
    EXPECT_EQ(synth.oscConfig[0].frequency, 2.0f);
}

TEST_F(Voices, PartialFrameBytesAreLeftAlone) {
    NoteOn(synth, 60, 64);
    std::vector<uint8_t> buffer(1003, 0xAB);
    EXPECT_EQ(RenderStream(0, buffer.data(), 1003, &synth), 1003u);
    EXPECT_EQ(buffer[1000], 0xAB);
    EXPECT_EQ(buffer[1002], 0xAB);
}

TEST_F(Voices, SaturatorReachesFullScale) {
    synth.outputLevel = 4.0f;
    NoteOn(synth, 40, 64);
    WaveSelect(synth.oscConfig[0], 1);  // a square at +-1: +-4 into the saturator
    std::vector<int16_t> raw = RenderRaw(4800);
    int16_t lo = 0, hi = 0;
    for (int16_t s : raw) lo = std::min(lo, s), hi = std::max(hi, s);
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    for (size_t i = 0; i < raw.size(); i += 2) ASSERT_EQ(raw[i], raw[i + 1]);
}

TEST_F(Voices, DisabledOscillatorCarriesNoSubOscillator) {
    synth.oscConfig[1].subOscMode = 1;
    synth.oscConfig[1].subOscAmplitude = 1.0f;
    synth.oscConfig[0].enabled = false;
    NoteOn(synth, 60, 64);
    EXPECT_EQ(Peak(Render(4800)), 0.0);
    synth.oscConfig[1].enabled = true;
    synth.oscConfig[1].baseAmplitude = 0.0f;  // the sub-oscillator alone
    EXPECT_GT(Rms(Render(4800)), 0.2);
}

TEST_F(Voices, EveryVoiceEndingMidCallLeavesTheRestSilent) {
    NoteOn(synth, 60, 64);
    NoteOn(synth, 64, 64);
    Render(480);
    ReleaseNote(synth, 60);
    ReleaseNote(synth, 64);
    std::vector<float> out = Render(480);
    EXPECT_EQ(Peak(out), 0.0);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(Voices, RenderingRestoresTheFloatingPointSetting) {
    NoteOn(synth, 60, 64);
    uint64_t before = FlushDenormalsBegin();
    FlushDenormalsEnd(before);
    RenderRaw(480);
    uint64_t after = FlushDenormalsBegin();
    FlushDenormalsEnd(after);
    EXPECT_EQ(before, after);
}

namespace {

struct Rng {
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool Coin(double p = 0.5) { return std::bernoulli_distribution(p)(gen); }
};

// A patch change as the pages make it: a waveform change restarts that
// generator's phases (the table waveforms index their tables by the cycle).
void RandomPatch(Rng& r) {
    static const float times[] = {0.0f, 0.001f, 0.01f, 0.05f, 0.3f};
    for (int v = 0; v < voiceCount; v++) synth.oscPhase[v][0] = synth.oscPhase[v][1] = WavePhase{0.0f, 0};
    synth.lfoPhase = WavePhase{0.0f, 0};
    for (int o = 0; o < 2; o++) {
        OscillatorConfig& c = synth.oscConfig[o];
        c.enabled = r.Coin(0.8);
        WaveSelect(c, r.Int(0, waveCount - 1));
        c.baseWidth = r.Uniform(-0.2f, 1.2f);
        c.baseFrequency = r.Uniform(-2.0f, 2.0f);
        c.baseAmplitude = r.Uniform(-1.5f, 1.5f);
        c.widthLfo = r.Coin() ? r.Uniform(-1.0f, 1.0f) : 0.0f;
        c.frequencyLfo = r.Coin() ? r.Uniform(-1.0f, 1.0f) : 0.0f;
        c.amplitudeLfo = r.Coin() ? r.Uniform(-1.0f, 1.0f) : 0.0f;
        c.subOscMode = r.Int(0, 3);
        c.subOscAmplitude = r.Coin(0.7) ? r.Uniform(-1.0f, 1.0f) : 0.0f;
    }
    synth.oscConfig[1].sync = r.Coin();
    synth.oscConfig[1].syncPeriod = 1.0f;
    synth.filterConfig.enabled = synth.filterEnvelope.enabled = r.Coin(0.7);
    synth.filterConfig.mode = r.Int(0, filterModeCount - 1);
    std::memcpy(synth.filterConfig.mix, filterModes[synth.filterConfig.mode].mix, sizeof synth.filterConfig.mix);
    synth.filterConfig.resonance = r.Uniform(0.0f, 4.0f);
    synth.filterConfig.cutoff = r.Uniform(-3.0f, 5.0f);
    synth.filterConfig.cutoffLfo = r.Coin() ? r.Uniform(-3.0f, 3.0f) : 0.0f;
    synth.filterConfig.cutoffEnv = r.Uniform(-4.0f, 4.0f);
    synth.filterConfig.cutoffVel = r.Coin() ? r.Uniform(-4.0f, 4.0f) : 0.0f;
    for (EnvelopeConfig* e : {&synth.ampEnvelope, &synth.filterEnvelope}) {
        SetEnvelopeTimes(*e, times[r.Int(0, 4)], times[r.Int(0, 4)], r.Uniform(0.0f, 1.0f), times[r.Int(0, 4)]);
    }
    synth.ampEnvelope.enabled = r.Coin(0.7);
    synth.lfoConfig.enabled = r.Coin(0.7);
    WaveSelect(synth.lfoConfig, r.Int(0, waveCount - 1));
    synth.lfoConfig.frequency = std::exp2(r.Uniform(-2.0f, 7.0f));
    synth.antialias = r.Coin(0.8);
    synth.outputLevel = r.Uniform(0.05f, 1.5f);
    synth.ampLevelEnv = r.Uniform(0.0f, 1.0f);
    synth.ampLevelVel = r.Uniform(0.0f, 1.0f);
    synth.pitchBend = std::exp2(r.Uniform(-0.2f, 0.2f));
}

// The play modes, as a patch sets them (glide times of the Time grid).
void RandomPlayModes(Rng& r) {
    static const float glides[] = {0.0f, 0.001f, 0.05f, 0.3f, 2.0f};
    synth.voiceMode = (VoiceMode)r.Int(0, voiceModeCount - 1);
    SetGlideTime(synth, glides[r.Int(0, 4)]);
    synth.unisonVoices = r.Coin() ? r.Int(2, unisonMax) : 1;
    synth.unisonDetune = r.Coin(0.7) ? r.Uniform(0.0f, 100.0f) : 0.0f;
}

struct Step {
    int kind;  // 0 note on, 1 release, 2 release all, 3 patch change
    int note, velocity;
    uint32_t bytes;
};

// Every voice renderer this processor runs, each forced in turn, and Auto,
// which picks one from call to call as the number of sounding voices
// changes.
struct PathCase {
    RenderPath path;
    const char* name;
};
const PathCase pathCases[] = {{RenderPath::Scalar, "scalar"},
                              {RenderPath::Lanes4, "4 lanes"},
                              {RenderPath::Lanes8, "8 lanes"},
                              {RenderPath::Auto, "auto"}};

}  // namespace

TEST(RenderStreamModel, SameBytesAsTheLiteralModel) {
    for (const PathCase& pc : pathCases) {
    if (!RenderPathAvailable(pc.path)) continue;
    SCOPED_TRACE(pc.name);
    for (uint32_t trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        SetUpEngine(trial % 3 == 0 ? 44100 : 48000);
        ASSERT_TRUE(SetRenderPath(synth, pc.path));
        Rng r(trial);
        RandomPatch(r);
        // A quarter of the trials at the play modes' defaults, the rest in
        // modes of their own, changed with the patch.
        bool modes = trial % 4 != 0;
        Rng modeRng(trial + 1000);
        if (modes) RandomPlayModes(modeRng);
        std::vector<Step> steps;
        for (int i = 0; i < 80; i++) {
            int kind = r.Coin(0.5) ? 0 : r.Coin(0.8) ? 1 : r.Coin(0.5) ? 2 : 3;
            steps.push_back({kind, r.Int(0, noteCount - 1), r.Int(0, 127),
                             r.Coin(0.7) ? 480u * 4u : (uint32_t)r.Int(0, 1300)});
        }
        uint32_t patchSeed = trial * 7919u;
        auto run = [&](bool model) {
            Rng patchRng(patchSeed);
            std::vector<uint8_t> out;
            for (const Step& s : steps) {
                if (s.kind == 0) NoteOn(synth, s.note, s.velocity);
                if (s.kind == 1) ReleaseNote(synth, s.note);
                if (s.kind == 2) ReleaseAllVoices(synth);
                if (s.kind == 3) RandomPatch(patchRng);
                if (s.kind == 3 && modes) RandomPlayModes(patchRng);
                std::vector<uint8_t> block(s.bytes, 0x5A);
                if (model) ReferenceRenderStream(synth, block.data(), s.bytes);
                else RenderStream(0, block.data(), s.bytes, &synth);
                out.insert(out.end(), block.begin(), block.end());
            }
            return out;
        };
        EngineSnapshot* start = SaveEngine(synth);
        std::vector<uint8_t> expected = run(true);
        EngineSnapshot* end = SaveEngine(synth);
        RestoreEngine(synth, start);
        std::vector<uint8_t> actual = run(false);
        ASSERT_EQ(actual.size(), expected.size());
        size_t first = 0;
        while (first < actual.size() && actual[first] == expected[first]) first++;
        EXPECT_EQ(first, actual.size()) << "first difference at byte " << first;
        EngineSnapshot* after = SaveEngine(synth);
        RestoreEngine(synth, end);
        // The per-voice state ends the same way too.
        std::vector<FilterState> modelFilters(synth.filterState, synth.filterState + voiceCount);
        std::vector<EnvelopeState> modelEnvs(synth.ampEnvState, synth.ampEnvState + voiceCount);
        RestoreEngine(synth, after);
        for (int v = 0; v < voiceCount; v++) {
            EXPECT_EQ(std::memcmp(&modelFilters[v], &synth.filterState[v], sizeof(FilterState)), 0) << "voice " << v;
            EXPECT_EQ(modelEnvs[v].stage, synth.ampEnvState[v].stage);
        }
        FreeEngineSnapshot(start);
        FreeEngineSnapshot(end);
        FreeEngineSnapshot(after);
    }
    }
    SetRenderPath(synth, RenderPath::Auto);
}

// Every waveform on both oscillators of 16 voices, synced or not, band-limited
// or not, with both sub-oscillators and the filter: each renderer gives the
// model's bytes, through the attack, a change of pitch and width by the LFO
// and the release, in lengths that end mid-frame and mid-tick.
namespace {

// Appends one block of each length in `lengths`, rendered by the model or
// by the renderer under test.
void RenderBlocks(const uint32_t (&lengths)[5], bool model, std::vector<uint8_t>& out) {
    for (uint32_t bytes : lengths) {
        std::vector<uint8_t> block(bytes, 0x5A);
        if (model) ReferenceRenderStream(synth, block.data(), bytes);
        else RenderStream(0, block.data(), bytes, &synth);
        out.insert(out.end(), block.begin(), block.end());
    }
}

// Plays `run` (told whether to render as the model) twice from the same
// engine state: the renderer's bytes must be the model's.
template <typename Run>
void ExpectTheModelsBytes(Run run) {
    EngineSnapshot* start = SaveEngine(synth);
    std::vector<uint8_t> expected = run(true);
    RestoreEngine(synth, start);
    std::vector<uint8_t> actual = run(false);
    FreeEngineSnapshot(start);
    ASSERT_EQ(actual.size(), expected.size());
    size_t first = 0;
    while (first < actual.size() && actual[first] == expected[first]) first++;
    EXPECT_EQ(first, actual.size()) << "first difference at byte " << first;
}

}  // namespace

TEST(RenderStreamModel, EveryWaveformOnEveryPathInSixteenVoices) {
    struct Row {
        bool sync, antialias, filter;
    };
    const Row rows[] = {{false, true, true}, {true, true, true}, {false, false, false}, {true, false, true},
                        {true, true, false}};
    const uint32_t lengths[] = {1920, 7, 1300, 64, 4 * 481};
    for (const PathCase& pc : pathCases) {
        if (!RenderPathAvailable(pc.path)) continue;
        SCOPED_TRACE(pc.name);
        for (int wave = 0; wave < waveCount; wave++) {
            SCOPED_TRACE(waveforms[wave].name);
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message() << "sync " << row.sync << " antialias " << row.antialias
                                                << " filter " << row.filter);
                SetUpEngine(48000);
                ASSERT_TRUE(SetRenderPath(synth, pc.path));
                SetHeavyPatch();
                for (int o = 0; o < 2; o++) {
                    WaveSelect(synth.oscConfig[o], wave);
                    synth.oscConfig[o].widthLfo = 0.3f;
                    synth.oscConfig[o].baseWidth = 0.4f;
                }
                synth.oscConfig[1].baseFrequency = 0.37f;
                SetOscSync(synth, 1, row.sync);
                SetFilterEnabled(synth, row.filter);
                synth.antialias = row.antialias;
                synth.lfoConfig.frequency = 7.0f;
                for (int v = 0; v < voiceCount; v++) NoteOn(synth, 20 + v * 6, 10 + v * 7);
                auto run = [&](bool model) {
                    std::vector<uint8_t> out;
                    for (int pass = 0; pass < 3; pass++) {
                        if (pass == 2)
                            for (int v = 0; v < voiceCount; v += 2) ReleaseNote(synth, synth.voiceNote[v]);
                        RenderBlocks(lengths, model, out);
                    }
                    return out;
                };
                ExpectTheModelsBytes(run);
            }
        }
    }
    SetRenderPath(synth, RenderPath::Auto);
}

namespace {

// A 25 % pulse holds a mean of half its amplitude: the blocker takes it away
// within a tenth of a second and leaves the tone's level; when the note ends
// the output goes back to exact silence, with no step where the blocker's
// ringing is cut; an All Sound Off leaves nothing of it to ring on.
TEST_F(Voices, TheDcBlockerTakesThePulsesMeanAndKeepsItsTone) {
    auto pulse = [](bool block) {
        SetUpEngine(48000);
        WaveSelect(synth.oscConfig[0], 1);
        synth.oscConfig[0].baseWidth = 0.25f;
        synth.ampEnvelope.enabled = true;
        SetEnvelopeTimes(synth.ampEnvelope, 0.0f, 0.1f, 1.0f, 0.05f);
        synth.outputLevel = 0.1f;
        synth.dcBlock = block;
        NoteOn(synth, 45, 64);
        std::vector<float> held = Render(48000);
        ReleaseNote(synth, 45);
        std::vector<float> after = Render(48000);
        held.insert(held.end(), after.begin(), after.end());
        return held;
    };
    std::vector<float> plain = pulse(false), blocked = pulse(true);
    const size_t settled = 4800, released = 48000;
    EXPECT_NEAR(Mean(plain, settled, released), -0.05, 0.002);
    EXPECT_LT(std::fabs(Mean(blocked, settled, released)), 0.0005);  // a part of a cycle
    double ac = std::sqrt(Rms(plain, settled, released) * Rms(plain, settled, released) -
                          Mean(plain, settled, released) * Mean(plain, settled, released));
    EXPECT_NEAR(Decibels(Rms(blocked, settled, released)), Decibels(ac), 0.1);
    // A quarter of a second after the release (3 x 50 ms), and from then on
    // nothing but zeros; no sample-to-sample jump larger than the tone's.
    for (size_t i = released + 12000; i < blocked.size(); i++) ASSERT_EQ(blocked[i], 0.0f) << i;
    for (size_t i = released; i < blocked.size(); i++)
        ASSERT_LT(std::fabs(blocked[i] - blocked[i - 1]), 0.21) << i;
    EXPECT_TRUE(DcBlockSettled(synth.dcBlocker));

    NoteOn(synth, 45, 64);
    Render(4800);
    AllSoundOff(synth);
    Render(480);
    std::vector<float> quiet = Render(4800);
    EXPECT_EQ(Peak(quiet), 0.0);
}

// The blocker sits in the output stage that every voice renderer shares:
// each gives the same bytes with it on.
TEST(RenderStreamModel, TheDcBlockerGivesTheSameBytesOnEveryPath) {
    std::vector<std::vector<int16_t>> renders;
    for (const PathCase& pc : pathCases) {
        if (!RenderPathAvailable(pc.path)) continue;
        SCOPED_TRACE(pc.name);
        SetUpEngine(48000);
        ASSERT_TRUE(SetRenderPath(synth, pc.path));
        SetHeavyPatch();
        synth.dcBlock = true;
        for (int n = 0; n < 12; n++) NoteOn(synth, 40 + 3 * n, 40 + 7 * n);
        std::vector<int16_t> out = RenderRaw(9600, 333);
        for (int n = 0; n < 12; n++) ReleaseNote(synth, 40 + 3 * n);
        std::vector<int16_t> tail = RenderRaw(24000, 333);
        out.insert(out.end(), tail.begin(), tail.end());
        renders.push_back(out);
    }
    for (size_t k = 1; k < renders.size(); k++) EXPECT_EQ(renders[k], renders[0]) << "path " << k;
    SetRenderPath(synth, RenderPath::Auto);
}

}  // namespace

// The play modes on the heavy patch in 16 voices: notes that take several
// voices, steal one another's, glide at a rate changed half way, detune and
// take over a sounding note (Mono, Legato); each renderer gives the model's
// bytes.
TEST(RenderStreamModel, PlayModesOnEveryPath) {
    const struct {
        VoiceMode mode;
        int unison;
        float glide, detune;
    } rows[] = {{VoiceMode::Poly, 4, 0.2f, 35.0f}, {VoiceMode::Mono, 3, 0.05f, 20.0f},
                {VoiceMode::Legato, 1, 0.5f, 0.0f}, {VoiceMode::Poly, 1, 0.1f, 0.0f},
                {VoiceMode::Poly, 8, 0.0f, 100.0f}, {VoiceMode::Legato, 5, 1.0f, 12.5f}};
    const uint32_t lengths[] = {1920, 7, 1300, 64, 4 * 481};
    for (const PathCase& pc : pathCases) {
        if (!RenderPathAvailable(pc.path)) continue;
        SCOPED_TRACE(pc.name);
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << (int)row.mode << " unison " << row.unison);
            SetUpEngine(48000);
            ASSERT_TRUE(SetRenderPath(synth, pc.path));
            SetHeavyPatch();
            synth.voiceMode = row.mode;
            synth.unisonVoices = row.unison;
            synth.unisonDetune = row.detune;
            SetGlideTime(synth, row.glide);
            auto run = [&](bool model) {
                std::vector<uint8_t> out;
                for (int pass = 0; pass < 4; pass++) {
                    for (int n = 0; n < 3; n++) NoteOn(synth, 40 + 7 * pass + 5 * n, 30 + 20 * n);
                    if (pass == 2) SetGlideTime(synth, row.glide * 0.5f);
                    if (pass == 3)
                        for (int n = 0; n < 3; n++) ReleaseNote(synth, 40 + 7 * 2 + 5 * n);
                    RenderBlocks(lengths, model, out);
                }
                return out;
            };
            ExpectTheModelsBytes(run);
        }
    }
    SetRenderPath(synth, RenderPath::Auto);
}
