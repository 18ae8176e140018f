#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "effects/effects.h"
#include "tests/support/measure.h"

namespace {

// The chain these tests run: one of their own, as each instrument has.
EffectsChain testChain;
void EffectsInit(uint32_t rate) { EffectsInit(testChain, rate); }
uint32_t ChannelSetFx(int type) { return ChannelSetFx(testChain, type); }
void ChannelRemoveFx(uint32_t handle) { ChannelRemoveFx(testChain, handle); }
bool EffectsActive() { return EffectsActive(testChain); }
void EffectsProcess(int16_t* samples, int frames) { EffectsProcess(testChain, samples, frames); }


constexpr int rate = 48000;
constexpr int block = 480;
constexpr int fadeFrames = (int)(fxFadeSeconds * rate);
// Silence ahead of every measured signal, longer than the fade-in, so the
// measurement sees the effect fully on.
constexpr int lead = 1024;
// The same for the reverb, which holds the dry sound until its network's
// longest line has delivered (56 ms) before it fades in.
constexpr int reverbLead = rate / 10;

enum { Chorus, Compressor, Distortion, Echo, Flanger, Gargle, I3dl2, ParamEq, Reverb };

int16_t ToInt16(float x) { return (int16_t)std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)); }

// Both channels the same.
std::vector<int16_t> Stereo(const std::vector<float>& mono) {
    std::vector<int16_t> s(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); i++) s[2 * i] = s[2 * i + 1] = ToInt16(mono[i]);
    return s;
}

std::vector<float> Left(const std::vector<int16_t>& s) {
    std::vector<float> l(s.size() / 2);
    for (size_t i = 0; i < l.size(); i++) l[i] = s[2 * i] / 32768.0f;
    return l;
}

void ProcessAll(std::vector<int16_t>& s, int frames = block) {
    int total = (int)(s.size() / 2);
    for (int done = 0; done < total; done += frames)
        EffectsProcess(s.data() + (size_t)done * 2, std::min(frames, total - done));
}

std::vector<float> Sine(double freq, double amp, int frames, int from = 0) {
    std::vector<float> x((size_t)frames, 0.0f);
    for (int i = from; i < frames; i++) x[i] = (float)(amp * std::sin(2.0 * M_PI * freq * (i - from) / rate));
    return x;
}

// Deterministic white noise in [-1, 1).
struct Noise {
    uint32_t s = 12345;
    float Next() {
        s = s * 1664525u + 1013904223u;
        return (float)(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

// One effect alone on the chain, run over `mono`; the left channel back.
std::vector<float> RunEffect(int type, const std::vector<float>& mono) {
    EffectsInit(rate);
    EXPECT_NE(ChannelSetFx(type), 0u);
    std::vector<int16_t> s = Stereo(mono);
    ProcessAll(s);
    return Left(s);
}

FxSettings Defaults() {
    FxSettings s;
    InitFxSettings(s);
    return s;
}

// One effect alone on the chain with these settings, run over `mono`; both
// channels back.
std::vector<int16_t> RunWith(int type, const FxSettings& settings, const std::vector<float>& mono) {
    EffectsInit(rate);
    EffectsSetSettings(testChain, settings);
    EXPECT_NE(ChannelSetFx(type), 0u);
    std::vector<int16_t> s = Stereo(mono);
    ProcessAll(s);
    return s;
}

std::vector<float> Right(const std::vector<int16_t>& s) {
    std::vector<float> r(s.size() / 2);
    for (size_t i = 0; i < r.size(); i++) r[i] = s[2 * i + 1] / 32768.0f;
    return r;
}

// A held tone with five harmonics from `from` on, at about -12 dBFS.
std::vector<float> Tone(double freq, int frames, int from = 0) {
    std::vector<float> x((size_t)frames, 0.0f);
    for (int i = from; i < frames; i++)
        for (int h = 1; h <= 5; h++) x[i] += (float)(0.25 / h * std::sin(2.0 * M_PI * freq * h * (i - from) / rate));
    return x;
}

// The longest run of frames silent on both channels within [from, to).
int LongestSilence(const std::vector<int16_t>& s, size_t from, size_t to) {
    int longest = 0, run = 0;
    for (size_t i = from; i < to; i++) {
        run = s[2 * i] == 0 && s[2 * i + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Largest step between neighbouring samples over [from, to).
int LargestStep(const std::vector<int16_t>& s, size_t from, size_t to) {
    int m = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; i++) m = std::max(m, std::abs(s[2 * i] - s[2 * (i - 1)]));
    return m;
}

// Reverberation time from Schroeder's backward-integrated energy decay of
// y from `from` on: three times the time from -5 dB to -25 dB (T20).
double DecayTime(const std::vector<float>& y, size_t from) {
    std::vector<double> edc(y.size() - from + 1, 0.0);
    for (size_t i = y.size(); i-- > from;) edc[i - from] = edc[i - from + 1] + (double)y[i] * y[i];
    double t5 = -1, t25 = -1;
    for (size_t i = 0; i + 1 < edc.size(); i++) {
        double db = 10.0 * std::log10(edc[i] / edc[0] + 1e-300);
        if (t5 < 0 && db <= -5.0) t5 = (double)i / rate;
        if (t25 < 0 && db <= -25.0) t25 = (double)i / rate;
    }
    return 3.0 * (t25 - t5);
}

class Effects : public ::testing::Test {
protected:
    void SetUp() override { EffectsInit(rate); }
};

TEST_F(Effects, EmptyChainLeavesSamplesBitIdentical) {
    Noise noise;
    std::vector<int16_t> original(2 * 9000);
    for (int16_t& v : original) v = (int16_t)(noise.Next() * 32768.0f);
    original[0] = -32768, original[1] = 32767;
    const int sizes[] = {1, 7, 256, 257, 480, 8192};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int frames : sizes) {
            std::vector<int16_t> s = original;
            ProcessAll(s, frames);
            EXPECT_EQ(s, original) << frames << " frames per call";
        }
    };
    EXPECT_FALSE(EffectsActive());
    check("nothing ever added");

    uint32_t h = ChannelSetFx(Echo);
    EXPECT_TRUE(EffectsActive());
    std::vector<int16_t> s = original;
    ProcessAll(s);
    ChannelRemoveFx(h);
    EXPECT_TRUE(EffectsActive()) << "still fading out";
    std::vector<int16_t> tail(2 * (fadeFrames + block), 0);
    ProcessAll(tail);
    EXPECT_FALSE(EffectsActive());
    check("after an effect faded out");
}

TEST_F(Effects, EchoRepeatsAnImpulseEvery500msAtHalfTheLevel) {
    std::vector<float> x((size_t)(lead + rate * 3 / 2), 0.0f);
    x[lead] = 0.5f;
    std::vector<float> y = RunEffect(Echo, x);
    // 50 % wet: the impulse at half (the dry share), the first repeat at the
    // same (the wet share), each later one at half the one before (feedback
    // 50 %).
    const struct { int at; float level; } peaks[] = {{0, 0.25f}, {rate / 2, 0.25f}, {rate, 0.125f}};
    for (const auto& p : peaks) {
        SCOPED_TRACE(p.at);
        EXPECT_NEAR(y[lead + p.at], p.level, 1.0 / 32768);
    }
    y[lead] = y[lead + rate / 2] = y[lead + rate] = 0.0f;
    EXPECT_LE(Peak(y), 1.0 / 32768) << "nothing but the repeats";
}

TEST_F(Effects, GargleModulatesAt20Hz) {
    std::vector<float> x((size_t)(lead + 2 * rate), 0.5f);
    std::fill(x.begin(), x.begin() + lead, 0.0f);
    std::vector<float> y = RunEffect(Gargle, x);
    std::vector<float> steady(y.begin() + lead + rate / 10, y.end());
    double mean = Mean(steady);
    for (float& v : steady) v -= (float)mean;
    EXPECT_NEAR(PeakHz(steady, rate, 5, 200), 20.0, 0.05);
    // A triangle from 0 to the input's level: its mean half the level, and
    // as far again either side.
    EXPECT_NEAR(mean, 0.25, 0.005);
    EXPECT_NEAR(Peak(steady), 0.25, 0.005);
}

TEST_F(Effects, ReverbsDecayInTheirReverbTime) {
    // Interrupted low-passed noise: the decay after the burst ends, in the
    // low band where neither reverb's HF damping acts much.
    const struct { const char* what; int type; double seconds; } cases[] = {
        {"Reverb: 1000 ms", Reverb, 1.0},
        {"I3DL2Reverb: default room, 1.49 s", I3dl2, 1.49},
    };
    const int burst = rate / 4, tail = 4 * rate;
    std::vector<float> x((size_t)(lead + burst + tail), 0.0f);
    Noise noise;
    float a = 0, b = 0;
    const float k = 1.0f - std::exp(-2.0f * (float)M_PI * 400.0f / rate);
    for (int i = 0; i < lead + burst; i++) {
        a += k * (noise.Next() - a);
        b += k * (a - b);
        if (i >= lead) x[i] = std::clamp(6.0f * b, -1.0f, 1.0f);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> y = RunEffect(c.type, x);
        double t = DecayTime(y, lead + burst + rate / 20);
        EXPECT_NEAR(t, c.seconds, 0.05 * c.seconds);
    }
}

TEST_F(Effects, CompressorFollowsThreshold20dBRatio3) {
    // Peak level in dBFS of a steady 1 kHz sine, and the gain the -20 dB, 3:1
    // law gives: above the threshold the output rises 1 dB per 3 dB. The
    // detector reads crests; between two crests half a millisecond apart the
    // 200 ms release lets it sag 0.02 dB, and the 10 ms attack smooths that
    // to less: 0.1 dB allowed.
    const struct { double levelDb, gainDb; } cases[] = {{-30, 0}, {-20, 0}, {-12, -16.0 / 3}, {-6, -28.0 / 3}, {0, -40.0 / 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levelDb);
        int frames = lead + rate;
        std::vector<float> x = Sine(1000, std::pow(10.0, c.levelDb / 20), frames, lead);
        std::vector<float> y = RunEffect(Compressor, x);
        size_t from = (size_t)frames - rate / 4;
        EXPECT_NEAR(Db(Rms(y, from) / Rms(x, from)), c.gainDb, 0.1);
    }
}

// Power at harmonics 2..10 over power at the fundamental of a sine centred
// on FFT bin `bin` of an 8192-point spectrum.
double HarmonicRatio(const std::vector<float>& x, size_t from, int bin) {
    std::vector<double> p = PowerSpectrum(x, from, 8192);
    auto around = [&](int k) {
        double s = 0;
        for (int j = k - 3; j <= k + 3; j++) s += p[j];
        return s;
    };
    double harmonics = 0;
    for (int h = 2; h <= 10; h++) harmonics += around(h * bin);
    return harmonics / around(bin);
}

TEST_F(Effects, DistortionAddsHarmonics) {
    const int bin = 75;  // 439.45 Hz
    std::vector<float> x = Sine(bin * (double)rate / 8192, 0.5, lead + 3 * 8192, lead);
    std::vector<float> y = RunEffect(Distortion, x);
    EXPECT_LT(Db(HarmonicRatio(x, lead + 8192, bin)) / 2, -70.0) << "the input is a clean sine";
    EXPECT_GT(Db(HarmonicRatio(y, lead + 8192, bin)) / 2, -30.0);
}

// The EQ's band boosts (or cuts) a tone at its centre by its gain and
// leaves one far from it alone; the band's width in semitones.
TEST_F(Effects, ParamEqLiftsTheBandByItsGain) {
    const struct { float centre, bandwidth, gain; double tone, expectDb; } cases[] = {
        {1000, 12, 6, 1000, 6},  {1000, 12, -6, 1000, -6}, {1000, 12, 6, 8000, 0},
        {250, 1, 15, 250, 15},   {250, 1, 15, 500, 0},     {8000, 36, -15, 8000, -15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre << " Hz " << c.gain << " dB, tone " << c.tone);
        FxSettings settings = Defaults();
        settings.paramEq = ParamEqSettings{c.centre, c.bandwidth, c.gain};
        std::vector<float> x = Sine(c.tone, 0.2, lead + rate / 2, lead);
        std::vector<float> y = Left(RunWith(ParamEq, settings, x));
        size_t from = lead + rate / 4;
        EXPECT_NEAR(Db(Rms(y, from) / Rms(x, from)), c.expectDb, 0.5);
    }
}

TEST_F(Effects, ParamEqAtItsDefaultsPassesTheSignal) {
    Noise noise;
    std::vector<float> x((size_t)rate);
    for (float& v : x) v = 0.5f * noise.Next();
    std::vector<float> y = RunEffect(ParamEq, x);
    double worst = 0;
    for (size_t i = 0; i < x.size(); i++) worst = std::max(worst, (double)std::fabs(y[i] - ToInt16(x[i]) / 32768.0f));
    EXPECT_LE(worst, 1.0 / 32768);
}

// Share of the power within `band` Hz of the sine's frequency that lies
// more than a few bins away from it: a fixed delay leaves a sine a sine, a
// moving delay spreads it into sidebands.
double SpreadShare(const std::vector<float>& x, size_t from, int bin, size_t n, double band) {
    std::vector<double> p = PowerSpectrum(x, from, n);
    int width = (int)(band * (double)n / rate);
    double near = 0, all = 0;
    for (int k = bin - width; k <= bin + width; k++) {
        all += p[k];
        if (std::abs(k - bin) <= 3) near += p[k];
    }
    return 1.0 - near / all;
}

TEST_F(Effects, ChorusAndFlangerSweepTheirDelay) {
    const struct { const char* what; int type; int bin; } cases[] = {
        {"Chorus: 1.1 Hz sweep of 16 ms +-10 %", Chorus, 2731},   // 1000.1 Hz
        {"Flanger: 0.25 Hz sweep of 2 ms +-100 %", Flanger, 10923},  // 4000.0 Hz
    };
    const size_t n = 1 << 17;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> x = Sine(c.bin * (double)rate / (double)n, 0.5, (int)(lead + rate + n), lead);
        std::vector<float> y = RunEffect(c.type, x);
        EXPECT_LT(SpreadShare(x, lead + rate, c.bin, n, 60), 0.001);
        EXPECT_GT(SpreadShare(y, lead + rate, c.bin, n, 60), 0.1);
    }
}

// The reverb's mix as DirectX documents it: 0 dB all reverb and no direct
// sound, lower drier, the overall level about the same. The direct sound's
// share is the output's correlation with the input; the level is over the
// held part of a chord.
TEST_F(Effects, ReverbMixGoesFromAllReverbToDryAtAboutOneLevel) {
    const int frames = reverbLead + rate;
    std::vector<float> x((size_t)frames, 0.0f);
    Noise noise;
    float a = 0, b = 0;
    const float k = 1.0f - std::exp(-2.0f * (float)M_PI * 400.0f / rate);
    for (int i = 0; i < frames; i++) {
        a += k * (noise.Next() - a);
        b += k * (a - b);
        if (i >= reverbLead) x[i] = 3.0f * b;
    }
    const struct { float mixDb; double directLo, directHi; } cases[] = {
        {0, -0.15, 0.15}, {-3, 0.6, 0.8}, {-10, 0.9, 0.98}, {-20, 0.98, 1.0}, {-96, 0.999, 1.001}};
    const size_t from = reverbLead + rate / 2;
    double previous = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mixDb);
        FxSettings settings = Defaults();
        settings.reverb.mix = c.mixDb;
        std::vector<float> y = Left(RunWith(Reverb, settings, x));
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = from; i < y.size(); i++) xy += x[i] * y[i], xx += x[i] * x[i], yy += y[i] * y[i];
        double direct = xy / std::sqrt(xx * yy);
        EXPECT_GE(direct, c.directLo);
        EXPECT_LE(direct, c.directHi);
        EXPECT_GT(direct, previous) << "drier than the mix above";
        previous = direct;
        EXPECT_NEAR(Db(Rms(y, from) / Rms(x, from)), 0.0, 3.0) << "the overall level";
    }
}

// With some direct sound in the mix a note sounds at once; at 0 dB, all
// reverb, not before the network's first echo (23 ms).
TEST_F(Effects, ReverbSoundsAtTheNoteUnlessAllWet) {
    const struct { float mixDb; double firstLoMs, firstHiMs; } cases[] = {{-10, 0, 2}, {-3, 0, 2}, {0, 20, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mixDb);
        FxSettings settings = Defaults();
        settings.reverb.mix = c.mixDb;
        std::vector<float> y = Left(RunWith(Reverb, settings, Tone(220, reverbLead + rate / 10, reverbLead)));
        size_t first = reverbLead;
        while (first < y.size() && std::fabs(y[first]) < 0.01f) first++;
        double ms = 1000.0 * (double)(first - reverbLead) / rate;
        EXPECT_GE(ms, c.firstLoMs);
        EXPECT_LE(ms, c.firstHiMs);
    }
}

// The reverbs' two channels are decorrelated, not opposite: held tones at
// any pitch lose no more than 3 dB in a mono sum, as uncorrelated channels
// do (the I3DL2 reverb's direct sound adds to both), and the reverb's
// neither side is louder.
TEST_F(Effects, ReverbKeepsItsLevelInMono) {
    const double tones[] = {65.4, 130.8, 261.6, 523.3, 1046.5, 2093.0};
    for (int type : {Reverb, I3dl2}) {
        for (double f : tones) {
            SCOPED_TRACE(testing::Message() << fxNames[type] << " " << f << " Hz");
            std::vector<int16_t> s = RunWith(type, Defaults(), Tone(f, reverbLead + rate * 3 / 2, reverbLead));
            std::vector<float> l = Left(s), r = Right(s);
            double ll = 0, rr = 0, lr = 0;
            for (size_t i = reverbLead + rate / 2; i < l.size(); i++)
                ll += l[i] * l[i], rr += r[i] * r[i], lr += l[i] * r[i];
            double mono = (ll + rr + 2 * lr) / 4, stereo = (ll + rr) / 2;
            EXPECT_GE(10.0 * std::log10(mono / stereo), -3.5) << "correlation " << lr / std::sqrt(ll * rr);
            if (type != Reverb) continue;
            EXPECT_NEAR(lr / std::sqrt(ll * rr), 0.0, 0.1) << "decorrelated";
            EXPECT_LE(std::fabs(10.0 * std::log10(ll / rr)), 1.0) << "balance";
        }
    }
}

// Settings that make an effect all wet: the ones a held note could fall
// silent through while the effect's delayed output is on its way.
FxSettings AllWet() {
    FxSettings s = Defaults();
    s.chorus.wetDryMix = s.echo.wetDryMix = s.flanger.wetDryMix = 100.0f;
    s.reverb.mix = 0.0f;
    return s;
}

// Every effect, at its defaults and all wet, switched on and then off while
// a note holds, and switched on before a note that starts with the stream:
// no run of digital silence over a millisecond, and no step between samples
// in the switching beyond the largest of the dry and the effect's own sound
// plus what a fade adds.
TEST_F(Effects, SwitchingDuringANoteNeverDropsOut) {
    const int frames = 250 * block, addAt = 50 * block, removeAt = 200 * block;
    const int margin = 2 * 32768 / fadeFrames + 2;
    std::vector<float> x = Tone(220, frames);
    for (bool wet : {false, true}) {
        for (int t = 0; t < fxCount; t++) {
            SCOPED_TRACE(testing::Message() << fxNames[t] << (wet ? " all wet" : " at its defaults"));
            EffectsInit(rate);
            EffectsSetSettings(testChain, wet ? AllWet() : Defaults());
            std::vector<int16_t> s = Stereo(x);
            uint32_t h = 0;
            for (int done = 0; done < frames; done += block) {
                if (done == addAt) h = ChannelSetFx(t);
                if (done == removeAt) ChannelRemoveFx(h);
                EffectsProcess(s.data() + (size_t)done * 2, block);
            }
            EXPECT_LE(LongestSilence(s, addAt, removeAt), rate / 1000) << "switched on";
            EXPECT_LE(LongestSilence(s, removeAt, frames), rate / 1000) << "switched off";
            // The switching: the hold (the echo's 500 ms all wet, the
            // reverb's 56 ms), the fade and the block it ends in.
            int window = (wet && t == Echo ? rate / 2 : rate * 6 / 100) + fadeFrames + block;
            int dry = std::max(LargestStep(s, 0, addAt), LargestStep(s, removeAt + fadeFrames + block, frames));
            int on = LargestStep(s, addAt + window, removeAt);
            EXPECT_LE(LargestStep(s, addAt, addAt + window), std::max(dry, on) + margin) << "switching on";
            EXPECT_LE(LargestStep(s, removeAt, removeAt + fadeFrames + block), std::max(dry, on) + margin)
                << "switching off";

            std::vector<int16_t> start = Stereo(Tone(220, rate / 2));
            EffectsInit(rate);
            EffectsSetSettings(testChain, wet ? AllWet() : Defaults());
            ChannelSetFx(t);
            ProcessAll(start);
            EXPECT_LE(LongestSilence(start, 0, start.size() / 2), rate / 1000) << "on from the stream's start";
        }
    }
}

TEST_F(Effects, EffectsRunInTheOrderAdded) {
    // Distortion then gargle is gargle applied to the distortion's output;
    // the other order differs (the distortion is not linear).
    std::vector<float> x = Sine(440, 0.9, lead + rate / 2, lead);
    auto chain = [&](std::initializer_list<int> types, const std::vector<float>& in) {
        EffectsInit(rate);
        for (int t : types) ChannelSetFx(t);
        std::vector<int16_t> s = Stereo(in);
        ProcessAll(s);
        return Left(s);
    };
    std::vector<float> both = chain({Distortion, Gargle}, x);
    std::vector<float> oneByOne = chain({Gargle}, chain({Distortion}, x));
    std::vector<float> swapped = chain({Gargle, Distortion}, x);
    double apart = 0, swappedApart = 0;
    for (size_t i = 0; i < x.size(); i++) {
        apart = std::max(apart, (double)std::fabs(both[i] - oneByOne[i]));
        swappedApart = std::max(swappedApart, (double)std::fabs(both[i] - swapped[i]));
    }
    EXPECT_LE(apart, 2.0 / 32768) << "the same but for one rounding to 16 bits between";
    EXPECT_GT(swappedApart, 50.0 / 32768);
}

TEST_F(Effects, AllNineStayFiniteOnLoudSquaresDcAndSilence) {
    for (int t = 0; t < fxCount; t++) ASSERT_NE(ChannelSetFx(t), 0u) << fxNames[t];
    std::vector<int16_t> quiet(2 * 2 * rate, 0);
    ProcessAll(quiet);
    EXPECT_EQ(quiet, std::vector<int16_t>(quiet.size(), 0)) << "silence in, silence out";

    const int loud = 3 * rate, dc = rate, silent = 12 * rate;
    std::vector<int16_t> s(2 * (size_t)(loud + dc + silent), 0);
    for (int i = 0; i < loud; i++) {
        s[2 * i] = (i / 218) % 2 ? 32767 : -32768;  // 110 Hz
        s[2 * i + 1] = (i / 139) % 2 ? -32768 : 32767;  // 173 Hz
    }
    for (int i = loud; i < loud + dc; i++) s[2 * i] = s[2 * i + 1] = 32767;
    ProcessAll(s);
    // A NaN or a runaway loop would pin the output to a rail; a sound tail
    // dies away (the echo's, the longest, falls 6 dB per 500 ms).
    int worst = 0;
    for (size_t i = s.size() - 2 * rate; i < s.size(); i++) worst = std::max(worst, std::abs((int)s[i]));
    EXPECT_LE(worst, 1);
}

TEST_F(Effects, AllNineRunAtEveryRate) {
    // The buffers are static and sized for the highest rate: at each rate a
    // burst of loud noise goes through all nine and dies away.
    const uint32_t rates[] = {fxLowestRate, 11025, 44100, 96000, fxHighestRate};
    for (uint32_t r : rates) {
        SCOPED_TRACE(r);
        EffectsInit(r);
        for (int t = 0; t < fxCount; t++) ASSERT_NE(ChannelSetFx(t), 0u);
        std::vector<int16_t> s(2 * (size_t)(r * 7 / 4), 0);
        Noise noise;
        for (size_t i = 0; i < (size_t)r / 4 * 2; i++) s[i] = (int16_t)(noise.Next() * 32767.0f);
        ProcessAll(s, (int)(r / 100));
        std::vector<float> y = Left(s);
        EXPECT_GT(Peak(y, 0, r / 4), 0.01) << "sound through the chain";
        EXPECT_LT(Peak(y, y.size() - r / 10), 0.02) << "and dying away";
    }
}

// At the defaults, and with the other waveforms, the ping-pong and other
// settings of every effect.
TEST_F(Effects, OutputDoesNotDependOnTheBlockSizes) {
    FxSettings other = Defaults();
    other.chorus.waveform = other.flanger.waveform = 0.0f;
    other.chorus.phase = 0.0f;
    other.echo.panDelay = 1.0f;
    other.echo.rightDelay = 130.0f;
    other.gargle.waveShape = 1.0f;
    other.compressor.predelay = 1.5f;
    other.i3dl2.density = 30.0f;
    other.reverb.mix = -6.0f;
    for (const FxSettings& settings : {Defaults(), other}) {
        Noise noise;
        std::vector<int16_t> a(2 * (size_t)rate);
        for (int16_t& v : a) v = (int16_t)(noise.Next() * 20000.0f);
        std::vector<int16_t> b = a;
        EffectsInit(rate);
        EffectsSetSettings(testChain, settings);
        for (int t = 0; t < fxCount; t++) ChannelSetFx(t);
        ProcessAll(a);
        EffectsInit(rate);
        EffectsSetSettings(testChain, settings);
        for (int t = 0; t < fxCount; t++) ChannelSetFx(t);
        const int sizes[] = {1, 255, 8192, 3, 256, 257, 1000, 17};
        size_t done = 0;
        for (int k = 0; done < b.size() / 2; k++) {
            int n = std::min(sizes[k % 8], (int)(b.size() / 2 - done));
            EffectsProcess(b.data() + done * 2, n);
            done += (size_t)n;
        }
        EXPECT_EQ(a, b);
    }
}

TEST_F(Effects, SwitchingMidStreamDoesNotClick) {
    // A 233 Hz sine at half scale (not at a zero where it is switched); each
    // effect added and removed while it plays. During the fades no step
    // between samples may exceed the largest step elsewhere in the output by
    // more than the fade itself can add: the effect-minus-dry difference (at
    // most 2 full scales) over the fade length, plus rounding.
    const int frames = 60 * block, addAt = 20 * block, removeAt = 40 * block, window = fadeFrames + block;
    const int margin = 2 * 32768 / fadeFrames + 2;
    std::vector<float> x = Sine(233, 0.5, frames);
    for (int t = 0; t < fxCount; t++) {
        SCOPED_TRACE(fxNames[t]);
        EffectsInit(rate);
        std::vector<int16_t> s = Stereo(x);
        uint32_t h = 0;
        for (int done = 0; done < frames; done += block) {
            if (done == addAt) h = ChannelSetFx(t);
            if (done == removeAt) ChannelRemoveFx(h);
            EffectsProcess(s.data() + (size_t)done * 2, block);
        }
        int outside = std::max({LargestStep(s, 0, addAt), LargestStep(s, addAt + window, removeAt),
                                LargestStep(s, removeAt + window, frames)});
        EXPECT_LE(LargestStep(s, addAt, addAt + window), outside + margin) << "adding";
        EXPECT_LE(LargestStep(s, removeAt, removeAt + window), outside + margin) << "removing";
    }
}

TEST_F(Effects, ReAddedEffectStartsClean) {
    const struct { const char* what; bool waitBetween; } cases[] = {
        {"removed, faded out, then added again", true},
        {"removed and added again between two calls", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EffectsInit(rate);
        std::vector<int16_t> s(2 * (size_t)(120 * block), 0);  // 1.2 s
        s[2 * lead] = s[2 * lead + 1] = 16384;
        uint32_t h = ChannelSetFx(Echo);
        const int removeAt = 12 * block;  // after the impulse at `lead`
        for (int done = 0; done < 120 * block; done += block) {
            if (done == removeAt) {
                ChannelRemoveFx(h);
                if (c.waitBetween) {
                    std::vector<int16_t> pause(2 * 2 * block, 0);
                    ProcessAll(pause);
                }
                EXPECT_NE(ChannelSetFx(Echo), 0u);
            }
            EffectsProcess(s.data() + (size_t)done * 2, block);
        }
        EXPECT_EQ(s[2 * lead], 8192);
        EXPECT_LE(Peak(Left(s), lead + 1), 1.0 / 32768) << "no echo of the old impulse, ever";
    }
}

TEST_F(Effects, EachTypeOnceAndHandlesUniquePerAdd) {
    uint32_t echo = ChannelSetFx(Echo);
    EXPECT_NE(echo, 0u);
    EXPECT_EQ(ChannelSetFx(Echo), 0u) << "already on the chain";
    const int badTypes[] = {-1, fxCount, 1000};
    for (int t : badTypes) EXPECT_EQ(ChannelSetFx(t), 0u) << t;
    uint32_t chorus = ChannelSetFx(Chorus);
    EXPECT_NE(chorus, 0u);
    EXPECT_NE(chorus, echo);
    ChannelRemoveFx(0);
    ChannelRemoveFx(0xdeadbeef);
    EXPECT_EQ(ChannelSetFx(Echo), 0u) << "unknown handles remove nothing";
    ChannelRemoveFx(echo);
    uint32_t again = ChannelSetFx(Echo);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, echo);
    EXPECT_NE(again, chorus);
    ChannelRemoveFx(echo);
    EXPECT_EQ(ChannelSetFx(Echo), 0u) << "an old handle does not remove the new add";

    const uint32_t badRates[] = {0, fxLowestRate - 1, fxHighestRate + 1};
    for (uint32_t r : badRates) {
        EffectsInit(r);
        EXPECT_EQ(ChannelSetFx(Echo), 0u) << r << " Hz";
    }
}

TEST_F(Effects, SwitchingFromAnotherThreadWhileProcessing) {
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> x = Sine(330, 0.5, block);
        std::vector<int16_t> s;
        while (!stop.load() || blocks.load() < 50) {
            s = Stereo(x);
            EffectsProcess(s.data(), block);
            blocks.fetch_add(1);
        }
    });
    uint32_t handles[fxCount] = {};
    uint32_t lcg = 1;
    FxSettings settings = Defaults();
    float* setting = reinterpret_cast<float*>(&settings);
    const FxSettings defaults = Defaults();
    const float* start = reinterpret_cast<const float*>(&defaults);
    for (int i = 0; i < 3000; i++) {
        lcg = lcg * 1664525u + 1013904223u;
        // A setting moved within a third of its default either way, and the
        // settings handed over, as the pages do while the chain plays.
        int k = (int)(lcg >> 8) % fxSettingCount;
        setting[k] = start[k] * (1.0f + (float)((int)(lcg >> 4) % 64 - 32) / 96.0f);
        EffectsSetSettings(testChain, settings);
        int t = (int)(lcg >> 28) % fxCount;
        if (handles[t] != 0) {
            ChannelRemoveFx(handles[t]);
            handles[t] = 0;
        } else {
            handles[t] = ChannelSetFx(t);
            EXPECT_NE(handles[t], 0u);
        }
        if (i % 64 == 0) std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_GE(blocks.load(), 50);
}

}  // namespace

// A chain told when its input is silent rests once every effect on it has a
// silent memory; the same chain never told processes every block. Through a
// chord, its tail, a minute of silence with a change of settings in it (the
// compressor's make-up gain, the LFOs' rates) and the next chord, both give
// the same samples to the bit, for each effect and for all nine; and the
// told chain did rest, within about a minute and a half of the first chord
// (the echo's default half feedback takes the longest to reach zero).
TEST_F(Effects, SilenceSkippedWhileTheTailsAreSilentChangesNoSample) {
    static EffectsChain told, untold;
    constexpr int slowRate = 8000;  // the lowest rate: a minute is few frames
    constexpr int slowBlock = 125;  // not a whole number of compressor ticks or LFO renormalisations
    const int second = slowRate;
    std::vector<float> mono((size_t)(95 * second), 0.0f);
    for (int at : {0, 90 * second})
        for (int i = 0; i < second / 2; i++)
            for (int h = 1; h <= 3; h++)
                mono[(size_t)(at + i)] +=
                    (float)(0.2 / h * (std::sin(2.0 * M_PI * 220.0 * h * i / slowRate) +
                                       std::sin(2.0 * M_PI * 277.2 * h * i / slowRate)));
    const std::vector<int16_t> input = Stereo(mono);
    FxSettings later = Defaults();
    later.compressor.gain = 6.0f;
    later.chorus.frequency = 3.0f;
    later.flanger.frequency = 0.5f;
    later.gargle.rate = 33.0f;

    std::vector<std::vector<int>> cases;
    for (int t = 0; t < fxCount; t++) cases.push_back({t});
    cases.push_back({Chorus, Compressor, Distortion, Echo, Flanger, Gargle, I3dl2, ParamEq, Reverb});
    for (const std::vector<int>& types : cases) {
        SCOPED_TRACE(types.size() == 1 ? fxNames[types[0]] : "all nine");
        EffectsInit(told, slowRate);
        EffectsInit(untold, slowRate);
        for (int t : types) {
            ASSERT_NE(ChannelSetFx(told, t), 0u);
            ASSERT_NE(ChannelSetFx(untold, t), 0u);
        }
        std::vector<int16_t> a = input, b = input;
        int firstRest = -1;
        for (int done = 0; done < (int)mono.size(); done += slowBlock) {
            if (done == 60 * second) {
                EffectsSetSettings(told, later);
                EffectsSetSettings(untold, later);
            }
            bool silent = std::all_of(input.begin() + 2 * done, input.begin() + 2 * (done + slowBlock),
                                      [](int16_t x) { return x == 0; });
            bool untouched = EffectsProcess(told, a.data() + 2 * done, slowBlock, silent);
            EffectsProcess(untold, b.data() + 2 * done, slowBlock);
            if (untouched && firstRest < 0) firstRest = done;
        }
        ASSERT_EQ(a.size(), b.size());
        size_t differ = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
        EXPECT_EQ(differ, a.size()) << "first difference at frame " << differ / 2;
        EXPECT_GE(firstRest, 0) << "never rested";
        EXPECT_LT(firstRest, 90 * second);
        EXPECT_GT(Rms(Left(a), 90 * second, 91 * second), 1e-3) << "the second chord sounds";
    }
}
