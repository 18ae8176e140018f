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
    for (int v = 0; v < voiceCount; v++) n += ampEnvState[v].stage != Off;
    return n;
}

}  // namespace

TEST_F(Voices, PitchOfARenderedNoteWithinACent) {
    struct Case { int wave; int note; } cases[] = {{2, 45}, {2, 69}, {0, 60}, {1, 81}, {3, 57}, {2, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        SCOPED_TRACE(c.note);
        SetUpEngine(48000);
        WaveSelect(oscConfig[0], c.wave);
        NoteOn(c.note, 64);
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
        SCOPED_TRACE(waveNames[c.wave]);
        SetUpEngine(48000);
        WaveSelect(oscConfig[0], c.wave);
        NoteOn(84, 64);  // high enough for the long sequences to average out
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
        antialias = aa;
        NoteOn(112, 64);
        std::vector<float> out = Render(65536 + 4800);
        std::vector<float> tail(out.end() - 65536, out.end());
        std::vector<double> p = PowerSpectrum(tail, 0, 65536);
        double f0 = noteFrequency[112], binHz = rate / 65536, off = 0, total = 0;
        for (size_t k = 1; k < p.size(); k++) {
            double hz = k * binHz, nearest = std::round(hz / f0) * f0;
            total += p[k];
            if (std::fabs(hz - nearest) > 30) off += p[k];
        }
        antialias = true;
        return off / total;
    };
    double on = offSeries(true), plain = offSeries(false);
    EXPECT_LT(on, plain / 10) << "band-limited " << on << " plain " << plain;
}

TEST_F(Voices, StealingTakesTheQuietestLowestIndex) {
    ampEnvelope.enabled = true;
    SetEnvelopeTimes(ampEnvelope, 0.5f, 1.0f, 1.0f, 0.5f);
    for (int n = 0; n < 16; n++) NoteOn(40 + n, 64);
    Render(480);
    // All attacks began together: levels are equal, so voice 0 goes first.
    EXPECT_EQ(NoteOn(70, 64), 0);
    ampEnvState[5].level = 0.01f;
    EXPECT_EQ(NoteOn(71, 64), 5);
    EXPECT_EQ(voiceNote[5], 71);
    EXPECT_EQ(noteVoice[71], 5);
    EXPECT_EQ(lastVoice, 5);
}

TEST_F(Voices, SameNoteReusesItsVoiceWithoutRetrigger) {
    ampEnvelope.enabled = true;
    SetEnvelopeTimes(ampEnvelope, 0.1f, 1.0f, 1.0f, 0.5f);
    NoteOn(60, 64);
    NoteOn(62, 64);
    Render(2400);
    float level = ampEnvState[1].level;
    ASSERT_EQ(ampEnvState[1].stage, Attack);
    EXPECT_EQ(NoteOn(62, 100), 1);
    EXPECT_EQ(ampEnvState[1].stage, Attack);
    EXPECT_EQ(ampEnvState[1].level, level);
    EXPECT_EQ(voiceVelocity[1], 100);
    // In release, the note comes back to the same voice.
    ReleaseNote(62);
    Render(480);
    ASSERT_EQ(ampEnvState[1].stage, Release);
    EXPECT_EQ(NoteOn(62, 64), 1);
    EXPECT_EQ(ampEnvState[1].stage, Attack);
}

TEST_F(Voices, NewNoteKeepsPhasesAndZeroesTheFilter) {
    filterConfig.enabled = true;
    NoteOn(60, 64);
    Render(1000);
    WavePhase before = oscPhase[0][0];
    ReleaseNote(60);
    Render(480);
    ASSERT_EQ(ampEnvState[0].stage, Off);
    NoteOn(64, 64);
    EXPECT_EQ(oscPhase[0][0].phase, before.phase);
    for (float y : filterState[0].y) EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(filterState[0].pole, 0.0f);
}

TEST_F(Voices, ReleasingAStolenNoteLeavesTheNewerNote) {
    // 17 held notes: the 17th steals voice 0 from the first.
    for (int n = 0; n < 17; n++) NoteOn(50 + n, 64);
    ASSERT_EQ(noteVoice[66], 0);
    EXPECT_EQ(ReleaseNote(50), -1);
    EXPECT_TRUE(ampEnvState[0].gate);
    Render(480);
    EXPECT_EQ(ActiveCount(), 16);
    EXPECT_EQ(ReleaseNote(66), 0);
    EXPECT_FALSE(ampEnvState[0].gate);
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
            for (int v = 0; v < voiceCount; v++) before[v] = ampEnvState[v].gate;
            if (s.kind == Block) {
                Render(48);
                continue;
            }
            int got = s.kind == On ? NoteOn(s.note, 64) : ReleaseNote(s.note);
            EXPECT_EQ(got, s.voice);
            for (int v = 0; v < voiceCount; v++) {
                bool changed = ampEnvState[v].gate != before[v];
                if (s.kind == Off) {
                    EXPECT_EQ(changed, v == s.voice) << "voice " << v;
                }
            }
        }
        for (int v = 0; v < voiceCount; v++) EXPECT_FALSE(ampEnvState[v].gate) << "voice " << v;
        Render(48);
        EXPECT_EQ(ActiveCount(), 0);
    }
}

TEST_F(Voices, NoVoiceOutlivesItsRelease) {
    ampEnvelope.enabled = true;
    SetEnvelopeTimes(ampEnvelope, 0.01f, 0.1f, 0.5f, 0.2f);
    for (int n = 0; n < 16; n++) NoteOn(36 + 3 * n, 64);
    Render(4800);
    for (int n = 0; n < 16; n++) ReleaseNote(36 + 3 * n);
    Render(48000 * 3 / 5 + 480);  // three release times, plus a block
    EXPECT_EQ(ActiveCount(), 0);
    std::vector<float> after = Render(4800);
    EXPECT_EQ(Peak(after), 0.0);
}

TEST_F(Voices, DisabledEnvelopeEndsAtTheNextFrame) {
    NoteOn(60, 64);
    Render(480);
    ReleaseNote(60);
    EXPECT_EQ(ActiveCount(), 0);
    std::vector<float> out = Render(480);
    EXPECT_EQ(Peak(out), 0.0);
}

TEST_F(Voices, HeavyPatchStaysFinite) {
    SetHeavyPatch();
    filterConfig.resonance = 4.0f;  // beyond self-oscillation
    oscConfig[0].baseAmplitude = 10.0f;
    for (int n = 0; n < 16; n++) NoteOn(20 + 7 * n, 127);
    RenderRaw(48000);
    for (int v = 0; v < voiceCount; v++) {
        SCOPED_TRACE(v);
        for (float y : filterState[v].y) ASSERT_TRUE(std::isfinite(y));
        ASSERT_TRUE(std::isfinite(ampEnvState[v].level));
    }
    for (int n = 0; n < 16; n++) ReleaseNote(20 + 7 * n);
    Render(48000);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(Voices, ControlTicksCountFromEachCall) {
    // 100-frame calls tick at 0, 16, ..., 96: 7 LFO steps per call.
    lfoConfig.enabled = true;
    WaveSelect(lfoConfig, 2);
    lfoConfig.frequency = 1.0f;
    NoteOn(60, 64);
    RenderRaw(100, 100);
    EXPECT_NEAR(lfoPhase.phase, 7 * 16.0 / rate, 1e-7);
    // No voice: one step of the whole buffer's duration.
    ReleaseNote(60);
    RenderRaw(100, 100);
    float start = lfoPhase.phase;
    RenderRaw(100, 100);
    EXPECT_NEAR(lfoPhase.phase - start, 100.0 / rate, 1e-7);
}

TEST_F(Voices, SilentPathZeroesEverythingAndRefreshesLiveValues) {
    std::vector<uint8_t> buffer(1003, 0xAB);
    oscConfig[0].baseFrequency = 1.0f;
    EXPECT_EQ(RenderStream(0, buffer.data(), 1003, nullptr), 1003u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0);
    EXPECT_EQ(oscConfig[0].frequency, 2.0f);
}

TEST_F(Voices, PartialFrameBytesAreLeftAlone) {
    NoteOn(60, 64);
    std::vector<uint8_t> buffer(1003, 0xAB);
    EXPECT_EQ(RenderStream(0, buffer.data(), 1003, nullptr), 1003u);
    EXPECT_EQ(buffer[1000], 0xAB);
    EXPECT_EQ(buffer[1002], 0xAB);
}

TEST_F(Voices, SaturatorReachesFullScale) {
    outputLevel = 4.0f;
    NoteOn(40, 64);
    WaveSelect(oscConfig[0], 1);  // a square at +-1: +-4 into the saturator
    std::vector<int16_t> raw = RenderRaw(4800);
    int16_t lo = 0, hi = 0;
    for (int16_t s : raw) lo = std::min(lo, s), hi = std::max(hi, s);
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32768);
    for (size_t i = 0; i < raw.size(); i += 2) ASSERT_EQ(raw[i], raw[i + 1]);
}

TEST_F(Voices, DisabledOscillatorCarriesNoSubOscillator) {
    oscConfig[1].subOscMode = 1;
    oscConfig[1].subOscAmplitude = 1.0f;
    oscConfig[0].enabled = false;
    NoteOn(60, 64);
    EXPECT_EQ(Peak(Render(4800)), 0.0);
    oscConfig[1].enabled = true;
    oscConfig[1].baseAmplitude = 0.0f;  // the sub-oscillator alone
    EXPECT_GT(Rms(Render(4800)), 0.2);
}

TEST_F(Voices, EveryVoiceEndingMidCallLeavesTheRestSilent) {
    NoteOn(60, 64);
    NoteOn(64, 64);
    Render(480);
    ReleaseNote(60);
    ReleaseNote(64);
    std::vector<float> out = Render(480);
    EXPECT_EQ(Peak(out), 0.0);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(Voices, RenderingRestoresTheFloatingPointSetting) {
    NoteOn(60, 64);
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
    for (int v = 0; v < voiceCount; v++) oscPhase[v][0] = oscPhase[v][1] = WavePhase{0.0f, 0};
    lfoPhase = WavePhase{0.0f, 0};
    for (int o = 0; o < 2; o++) {
        OscillatorConfig& c = oscConfig[o];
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
    oscConfig[1].sync = r.Coin();
    oscConfig[1].syncPeriod = 1.0f;
    filterConfig.enabled = filterEnvelope.enabled = r.Coin(0.7);
    filterConfig.mode = r.Int(0, filterModeCount - 1);
    std::memcpy(filterConfig.mix, filterModeMix[filterConfig.mode], sizeof filterConfig.mix);
    filterConfig.resonance = r.Uniform(0.0f, 4.0f);
    filterConfig.cutoff = r.Uniform(-3.0f, 5.0f);
    filterConfig.cutoffLfo = r.Coin() ? r.Uniform(-3.0f, 3.0f) : 0.0f;
    filterConfig.cutoffEnv = r.Uniform(-4.0f, 4.0f);
    filterConfig.cutoffVel = r.Coin() ? r.Uniform(-4.0f, 4.0f) : 0.0f;
    for (EnvelopeConfig* e : {&ampEnvelope, &filterEnvelope}) {
        SetEnvelopeTimes(*e, times[r.Int(0, 4)], times[r.Int(0, 4)], r.Uniform(0.0f, 1.0f), times[r.Int(0, 4)]);
    }
    ampEnvelope.enabled = r.Coin(0.7);
    lfoConfig.enabled = r.Coin(0.7);
    WaveSelect(lfoConfig, r.Int(0, waveCount - 1));
    lfoConfig.frequency = std::exp2(r.Uniform(-2.0f, 7.0f));
    antialias = r.Coin(0.8);
    outputLevel = r.Uniform(0.05f, 1.5f);
    ampLevelEnv = r.Uniform(0.0f, 1.0f);
    ampLevelVel = r.Uniform(0.0f, 1.0f);
    pitchBend = std::exp2(r.Uniform(-0.2f, 0.2f));
}

struct Step {
    int kind;  // 0 note on, 1 release, 2 release all, 3 patch change
    int note, velocity;
    uint32_t bytes;
};

}  // namespace

TEST(RenderStreamModel, SameBytesAsTheLiteralModel) {
    for (uint32_t trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        SetUpEngine(trial % 3 == 0 ? 44100 : 48000);
        Rng r(trial);
        RandomPatch(r);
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
                if (s.kind == 0) NoteOn(s.note, s.velocity);
                if (s.kind == 1) ReleaseNote(s.note);
                if (s.kind == 2) ReleaseAllVoices();
                if (s.kind == 3) RandomPatch(patchRng);
                std::vector<uint8_t> block(s.bytes, 0x5A);
                if (model) ReferenceRenderStream(block.data(), s.bytes);
                else RenderStream(0, block.data(), s.bytes, nullptr);
                out.insert(out.end(), block.begin(), block.end());
            }
            return out;
        };
        EngineSnapshot* start = SaveEngine();
        std::vector<uint8_t> expected = run(true);
        EngineSnapshot* end = SaveEngine();
        RestoreEngine(start);
        std::vector<uint8_t> actual = run(false);
        ASSERT_EQ(actual.size(), expected.size());
        size_t first = 0;
        while (first < actual.size() && actual[first] == expected[first]) first++;
        EXPECT_EQ(first, actual.size()) << "first difference at byte " << first;
        EngineSnapshot* after = SaveEngine();
        RestoreEngine(end);
        // The per-voice state ends the same way too.
        std::vector<FilterState> modelFilters(filterState, filterState + voiceCount);
        std::vector<EnvelopeState> modelEnvs(ampEnvState, ampEnvState + voiceCount);
        RestoreEngine(after);
        for (int v = 0; v < voiceCount; v++) {
            EXPECT_EQ(std::memcmp(&modelFilters[v], &filterState[v], sizeof(FilterState)), 0) << "voice " << v;
            EXPECT_EQ(modelEnvs[v].stage, ampEnvState[v].stage);
        }
        FreeEngineSnapshot(start);
        FreeEngineSnapshot(end);
        FreeEngineSnapshot(after);
    }
}
