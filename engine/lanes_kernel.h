// The lane renderer, written once for any lane count: included by
// engine/lanes4.cpp and engine/lanes8.cpp, each with ORVA_LANES (4 or 8),
// ORVA_LANES_NAMESPACE and ORVA_LANES_ENTRY defined. Everything here stays
// inside that file's own namespace: the 8-lane file is built for AVX2, and
// an inline function it shared with the rest of the engine could be linked
// in its AVX2 form for callers on any processor. So it calls only functions
// defined elsewhere (built for the baseline), compiler built-ins, and the
// units' shared templates, which have internal linkage and are always
// inlined (engine/simd.h).
//
// The voices are the same as in the scalar renderer (engine/voice.cpp), and
// so is each operation on a lane, in its order. The envelope, the filter and
// the waveforms' residuals are the units' own texts over VF
// (engine/envelope.h, engine/filter.h, engine/wave.h); each vector expression
// of the waveforms below is a scalar expression of engine/wave.cpp with its
// branches taken per lane by selects. Lanes of voices that do not sound
// compute too; their results are never stored.

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "engine/envelope.h"
#include "engine/filter.h"
#include "engine/lanes.h"
#include "engine/simd.h"
#include "engine/wave.h"

namespace ORVA_LANES_NAMESPACE {
namespace {

constexpr int W = ORVA_LANES;
constexpr int blockCount = voiceCount / W;
typedef float VF __attribute__((vector_size(4 * W)));
typedef int32_t VI __attribute__((vector_size(4 * W)));
typedef uint32_t VU __attribute__((vector_size(4 * W)));

inline VF Load(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline VI Load(const int32_t* p) {
    VI v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(float* p, VF v) { std::memcpy(p, &v, sizeof v); }
inline void Store(int32_t* p, VI v) { std::memcpy(p, &v, sizeof v); }

// The waveforms are written here apart from their scalar functions
// (engine/wave.cpp) on purpose. Written once over the lane type, the scalar
// ones lose their early returns (the sub-oscillator computes both
// neighbouring levels, a synced sine or triangle its start residuals, every
// sample): measured with callgrind on the scalar path, 1.5 % (sine) to 6.4 %
// (pulse) more instructions per 16-voice render, 4.5 % on the heavy patch.

// What the synced waveforms compute from the reset period alone, once per
// control period (the period changes only on a control tick).
struct SyncTerms {
    float jump, bend;  // sine: sin(theta), 2 pi cos(theta) - 2 pi
    float pulseLast;   // ceil(s) - 1
    float sawStart;    // floor(s) - s
    float sawEnd;      // 1 - 2 frac(s)
    float triFrac;     // frac(s)
    float triEnd;      // the triangle's value at the reset
};

SyncTerms MakeSyncTerms(const WaveConfig& c) {
    SyncTerms t{};
    float s = c.syncPeriod;
    if (c.func == WaveSine) {
        float theta = twoPi * s;
        t.jump = sinf(theta);
        t.bend = twoPi * cosf(theta) - twoPi;
    }
    t.pulseLast = __builtin_ceilf(s) - 1.0f;
    t.sawStart = __builtin_floorf(s) - s;
    t.sawEnd = 1.0f - 2.0f * Frac(s);
    t.triFrac = Frac(s);
    t.triEnd = __builtin_fabsf(4.0f * (s - __builtin_floorf(s - 0.25f)) - 3.0f) - 1.0f;
    return t;
}

// The classic waveforms (WaveSine ... WaveTriangle) before the amplitude.
[[gnu::always_inline]] inline VF Sine(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias, VI live) {
    VF arg = twoPi * p;
    VF v{};
    for (int l = 0; l < W; l++)
        if (live[l]) v[l] = sinf(arg[l]);
    if (antialias && c.sync) {
        float s = c.syncPeriod;
        VF w = Smaller(1.5f * x, Splat<VF>(1.0f));
        VF jump = Splat<VF>(st.jump);
        VF bend = Splat<VF>(st.bend);
        VF a = v - PolyBlepScaled(p, w, jump);
        a = a - PolyBlamp(p, w, bend);
        v = p < w ? a : v;
        VF d = p - s;
        VF b = v - PolyBlepScaled(d, w, jump);
        b = b - PolyBlamp(d, w, bend);
        v = d > -w ? b : v;
    }
    return x > 0.5f ? VF{} : v;
}

[[gnu::always_inline]] inline VF Pulse(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
    float width = c.width;
    if (width <= 0.0f) return x > 0.5f ? VF{} : Splat<VF>(-1.0f);
    if (width >= 1.0f) return x > 0.5f ? VF{} : Splat<VF>(1.0f);
    VF v = Frac(p) < width ? Splat<VF>(1.0f) : Splat<VF>(-1.0f);
    if (antialias) {
        VF w = Smaller(1.5f * x, Splat<VF>(0.5f));
        VF r = Floor(p + 0.5f);
        VF e = Floor(p - width + 0.5f) + width;
        if (!c.sync) {
            v = v + PolyBlep(p - r, w) - PolyBlep(p - e, w);
        } else {
            float s = c.syncPeriod;
            if (width > s) return x > 0.5f ? VF{} : Splat<VF>(1.0f);
            float q = st.pulseLast;
            float f = q + width;
            if (f < s) {
                v = v - PolyBlep(p - (f - s), w);
                v = v + PolyBlep(p, w);
            } else {
                v = v + PolyBlep(p - (q - s), w);
            }
            v = ((0.0f < r) & (r <= q)) ? v + PolyBlep(p - r, w) : v;
            v = ((0.0f < e) & (e < s)) ? v - PolyBlep(p - e, w) : v;
            if (f < s) v = v + PolyBlep(p - s, w);
        }
    }
    return x > 0.5f ? VF{} : v;
}

[[gnu::always_inline]] inline VF Sawtooth(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
    VF v = 1.0f - 2.0f * Frac(p);
    if (antialias) {
        VF w = Smaller(1.5f * x, Splat<VF>(0.5f));
        VF r = Floor(p + 0.5f);
        if (!c.sync) {
            v = v + PolyBlep(p - r, w);
        } else {
            float s = c.syncPeriod;
            v = v + PolyBlep(p - st.sawStart, w);
            v = ((0.0f < r) & (r <= s)) ? v + PolyBlep(p - r, w) : v;
            float e = st.sawEnd;
            if (e < 0.999969482421875f) {
                VF j = Splat<VF>(1.0f - e);
                v = v + PolyBlepScaled(p, w, j) + PolyBlepScaled(p - s, w, j);
            }
        }
    }
    return x > 0.5f ? VF{} : v;
}

[[gnu::always_inline]] inline VF Triangle(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
    VF v = Abs(4.0f * (p - Floor(p - 0.25f)) - 3.0f) - 1.0f;
    if (antialias) {
        VF w = Smaller(x, Splat<VF>(0.5f));
        VF pk = Floor(p + 0.25f) + 0.25f;
        VF tr = Floor(p - 0.25f) + 0.75f;
        VF eight = Splat<VF>(8.0f);
        if (!c.sync) {
            v = v - PolyBlamp(p - pk, w, eight) + PolyBlamp(p - tr, w, eight);
        } else {
            float s = c.syncPeriod;
            float f = st.triFrac;
            VF e = Splat<VF>(st.triEnd);
            bool bent = 0.25f < f && f < 0.75f;
            VF a = v;
            if (bent) a = a + PolyBlamp(p, w, eight);
            a = a - PolyBlepScaled(p, w, e);
            v = p < w ? a : v;
            v = ((0.0f < pk) & (pk < s)) ? v - PolyBlamp(p - pk, w, eight) : v;
            v = ((0.0f < tr) & (tr < s)) ? v + PolyBlamp(p - tr, w, eight) : v;
            if (bent) v = v + PolyBlamp(p - s, w, eight);
            v = v - PolyBlepScaled(p - s, w, e);
        }
    }
    return x > 0.5f ? VF{} : v;
}

// SubOscillator: the level from the cycle counter, a scaled step at a change
// (towards the previous cycle's level in the first half of the cycle, the
// next one's in the second: one residual per lane, picked by the half).
// w: the residual's width, 1.5 f dt, the same for the whole control period.
[[gnu::always_inline]] inline VF SubOscillator(int32_t mode, VI cycle, VF p, VF w) {
    VF s0 = (cycle & mode) != 0 ? Splat<VF>(-1.0f) : Splat<VF>(1.0f);
    VI low = p < 0.5f;
    VF other = ((low ? cycle - 1 : cycle + 1) & mode) != 0 ? Splat<VF>(-1.0f) : Splat<VF>(1.0f);
    VF t = low ? p : p - 1.0f;
    VF m = low ? s0 - other : other - s0;
    VF v = s0 + PolyBlepScaled(t, w, m);
    return m == 0.0f ? s0 : v;
}

// One oscillator of block b: adds its sub-oscillator and waveform to x and
// advances the sounding lanes' phases (WaveStep and WaveAdvance), by inc,
// the period's increment; subWidth is the sub-oscillator's residual width
// (both Period's).
[[gnu::always_inline]] inline VF Oscillator(VoiceLanes& vl, const OscillatorConfig& osc, bool sub, bool antialias,
                                            const SyncTerms& st, int o, int b, VI live, VF inc, VF subWidth,
                                            const WaveContext& context, VF x) {
    float* phases = vl.phase[o] + b * W;
    int32_t* cycles = vl.cycle[o] + b * W;
    VF p = Load(phases);
    VI cycle = Load(cycles);
    if (sub) x = x + SubOscillator(osc.subOscMode, cycle, p, subWidth) * osc.subOscAmplitude;
    VF v;
    WaveFunc func = osc.func;
    if (func == WaveSawtooth) {
        v = Sawtooth(osc, st, p, inc, antialias);
    } else if (func == WavePulse) {
        v = Pulse(osc, st, p, inc, antialias);
    } else if (func == WaveTriangle) {
        v = Triangle(osc, st, p, inc, antialias);
    } else if (func == WaveSine) {
        v = Sine(osc, st, p, inc, antialias, live);
    } else if (func == WaveNoise) {
        v = Load(vl.noise[o] + b * W);
    } else {
        // The table waveforms, lane by lane.
        v = VF{};
        for (int l = 0; l < W; l++) {
            if (!live[l]) continue;
            WavePhase phase{p[l], cycle[l]};
            v[l] = func(osc, phase, inc[l], context);
        }
    }
    x = x + v * osc.amplitude;
    VF moved = p + inc;
    VI wraps = ((moved >= osc.syncPeriod) | (moved < 0.0f)) & live;
    Store(phases, live ? moved : p);
    if (Any(wraps)) {
        // WaveWrap's operations in the lanes for a step of one whole cycle
        // either way from a counter within its period, the case of every
        // pitch below the sample rate; lane by lane otherwise.
        float s = osc.syncPeriod;
        int32_t period = osc.period;
        VF n = Floor(moved / s);
        VI up = n == 1.0f;
        VI one = wraps & (up | (n == -1.0f)) & (cycle >= 0) & (cycle < period);
        // In unsigned lanes: the lanes left out may hold any counter.
        VU counted = (VU)cycle + (VU)(~up | 1);  // +1 up, -1 down
        counted = (VI)counted >= period ? counted - (uint32_t)period : counted;
        counted = (VI)counted < 0 ? counted + (uint32_t)period : counted;
        Store(phases, one ? moved - n * s : Load(phases));
        Store(cycles, one ? (VI)counted : cycle);
        VI rest = wraps & Not(one);
        if (Any(rest))
            for (int l = 0; l < W; l++) {
                if (!rest[l]) continue;
                WavePhase phase{moved[l], cycle[l]};
                WaveWrap(phase, osc, moved[l]);
                phases[l] = phase.phase;
                cycles[l] = phase.cycle;
            }
    }
    return x;
}

// Whether any voice of the list glides or is detuned. A glide ends but
// never starts within a call, and the detune changes only between calls,
// so with neither the frequencies stay as loaded for the whole stretch and
// the pitch ticks are skipped.
bool PitchMoves(const Synth& s, const RenderPatch& rp, const VoiceList& voices) {
    for (int n = 0; n < voices.active; n++) {
        const VoicePitch& p = s.voicePitch[voices.list[n]];
        if (p.offset != 0.0f || rp.unisonDetune * p.spread != 0.0f) return true;
    }
    return false;
}

// The lanes of a stretch: lane l takes the voice at place l of the list, so
// the sounding voices fill the first `lanes` lanes (NB blocks); the lanes
// beyond the list stay silent. The caches start empty (NaN matches nothing).
void Load(Synth& s, const RenderPatch& rp, const VoiceList& voices, int lanes) {
    VoiceLanes& vl = s.voiceLanes;
    const float none = __builtin_nanf("");
    for (int l = 0; l < lanes; l++) {
        bool on = l < voices.active;
        int v = on ? voices.list[l] : 0;
        vl.voice[l] = v;
        for (int o = 0; o < 2; o++) {
            vl.phase[o][l] = on ? s.oscPhase[v][o].phase : 0.0f;
            vl.cycle[o][l] = on ? s.oscPhase[v][o].cycle : 0;
            vl.noise[o][l] = 0.0f;
        }
        vl.envLevel[l] = on ? s.ampEnvState[v].level : 0.0f;
        vl.envStage[l] = on ? s.ampEnvState[v].stage : Off;
        vl.envGate[l] = on && s.ampEnvState[v].gate ? -1 : 0;
        vl.rendered[l] = on ? -1 : 0;
        // A silent lane at 0 Hz: its residuals' width is 0, so its phase,
        // resting at a waveform's edge, never asks for them.
        vl.frequency[l] = on ? noteFrequency[s.voiceNote[v]] * rp.pitchBend : 0.0f;
        vl.velocity[l] = (float)s.voiceVelocity[v] * 0.015625f;
        vl.level[l] = (rp.ampLevelEnv + rp.ampLevelVel * vl.velocity[l]) * s.voiceGain[v];
        vl.filterEnvLevel[l] = on ? s.filterEnvState[v].level : 0.0f;
        vl.filterEnvStage[l] = on ? s.filterEnvState[v].stage : Off;
        vl.filterEnvGate[l] = on && s.filterEnvState[v].gate ? -1 : 0;
        vl.cacheFrequency[l] = none;
        vl.cacheOctaves[l] = none;
        vl.cacheCutoff[l] = 0.0f;
        vl.setupCutoff[l] = none;
        const VoicePitch& pitch = s.voicePitch[v];
        vl.pitchOffset[l] = pitch.offset;
        vl.pitchFrom[l] = pitch.from;
        vl.pitchStep[l] = pitch.step;
        vl.pitchTicks[l] = pitch.ticks;
        vl.pitchSpread[l] = pitch.spread;
        vl.pitchCacheNote[l] = pitch.cacheNote;
        vl.pitchCacheOctaves[l] = pitch.cacheOctaves;
        vl.pitchCacheFrequency[l] = pitch.cacheFrequency;
        vl.note[l] = s.voiceNote[v];
        vl.noteFrequency[l] = noteFrequency[s.voiceNote[v]];
    }
}

// The voices' state back from the lanes of the `count` voices the stretch
// began with (the filters apart).
void StoreVoices(Synth& s, int count) {
    const VoiceLanes& vl = s.voiceLanes;
    for (int l = 0; l < count; l++) {
        int v = vl.voice[l];
        for (int o = 0; o < 2; o++) s.oscPhase[v][o] = WavePhase{vl.phase[o][l], vl.cycle[o][l]};
        s.ampEnvState[v].level = vl.envLevel[l];
        s.ampEnvState[v].stage = (EnvelopeStage)vl.envStage[l];
        s.filterEnvState[v].level = vl.filterEnvLevel[l];
        s.filterEnvState[v].stage = (EnvelopeStage)vl.filterEnvStage[l];
        VoicePitch& pitch = s.voicePitch[v];
        pitch.offset = vl.pitchOffset[l];
        pitch.from = vl.pitchFrom[l];
        pitch.step = vl.pitchStep[l];
        pitch.ticks = vl.pitchTicks[l];
        pitch.cacheNote = vl.pitchCacheNote[l];
        pitch.cacheOctaves = vl.pitchCacheOctaves[l];
        pitch.cacheFrequency = vl.pitchCacheFrequency[l];
    }
}

// The frequencies before the bend of block b's lanes sounding at a tick
// (`live`): VoicePitchTick and VoicePitchSlide (engine/voice.cpp) in the
// lanes, the power lane by lane where a lane's note or octaves moved; the
// glides of those lanes one tick on.
VF PitchTick(VoiceLanes& vl, int b, VI live, float glideRate, float detune, float controlStep) {
    int k = b * W;
    VF offset = Load(vl.pitchOffset + k);
    VF cents = detune * Load(vl.pitchSpread + k);
    VI slide = Not((offset == 0.0f) & (cents == 0.0f)) & live;
    VF plain = Load(vl.noteFrequency + k);
    if (!Any(slide)) return plain;
    VF octaves = offset * 0.0833333358f + cents * 0.000833333354f;
    VI moved = Not((Load(vl.pitchCacheNote + k) == Load(vl.note + k)) & (Load(vl.pitchCacheOctaves + k) == octaves)) &
               slide;
    if (Any(moved))
        for (int l = 0; l < W; l++) {
            if (!moved[l]) continue;
            vl.pitchCacheNote[k + l] = vl.note[k + l];
            vl.pitchCacheOctaves[k + l] = octaves[l];
            vl.pitchCacheFrequency[k + l] =
                (float)((double)vl.noteFrequency[k + l] * std::pow(2.0, (double)octaves[l]));
        }
    VF f = slide ? Load(vl.pitchCacheFrequency + k) : plain;
    // GlideStep.
    VI gliding = (offset != 0.0f) & slide;
    if (!Any(gliding)) return f;
    if (!(glideRate > 0.0f)) {
        Store(vl.pitchOffset + k, gliding ? VF{} : offset);
        return f;
    }
    float step = glideRate * controlStep;
    VF from = Load(vl.pitchFrom + k), steps = Load(vl.pitchStep + k);
    VI ticks = Load(vl.pitchTicks + k);
    VI restart = (steps != step) & gliding;
    from = restart ? offset : from;
    steps = restart ? Splat<VF>(step) : steps;
    ticks = restart ? VI{} : ticks;
    ticks = gliding ? ticks + 1 : ticks;
    VF left = Abs(from) - __builtin_convertvector(ticks, VF) * step;
    VF next = left <= 0.0f ? VF{} : (from < 0.0f ? -left : left);
    Store(vl.pitchOffset + k, gliding ? next : offset);
    Store(vl.pitchFrom + k, from);
    Store(vl.pitchStep + k, steps);
    Store(vl.pitchTicks + k, ticks);
    return f;
}

// The filters of the stretch, held here from its start to its end: NB blocks
// of W lanes, coefficients and taps.
template <int NB> using FilterSet = FilterBlocks<VF, NB>;

template <int NB> void LoadFilters(const Synth& s, FilterSet<NB>& f, int count) {
    for (int l = 0; l < NB * W; l++) {
        FilterState st{};
        if (l < count) st = s.filterState[s.voiceLanes.voice[l]];
        int b = l / W, k = l % W;
        f.feedback[b][k] = st.feedback;
        f.gain[b][k] = st.gain;
        f.zeroGain[b][k] = st.zeroGain;
        f.pole[b][k] = st.pole;
        for (int t = 0; t < 5; t++) f.y[t][b][k] = st.y[t];
    }
}

template <int NB> void StoreFilter(const FilterSet<NB>& f, int lane, FilterState& st) {
    int b = lane / W, k = lane % W;
    st.feedback = f.feedback[b][k];
    st.gain = f.gain[b][k];
    st.zeroGain = f.zeroGain[b][k];
    st.pole = f.pole[b][k];
    for (int t = 0; t < 5; t++) st.y[t] = f.y[t][b][k];
}

// The frames of one control period (16, fewer at the end of a stretch) run
// in two halves. The first runs everything but the filter, frame by frame:
// the amplifier envelopes, the voices leaving the list, the noise draws and
// the oscillators, none of which depends on the filter. The second runs the
// filter set-up of the tick, the filters, whose taps carry from frame to
// frame in a long chain of dependent operations, and the amplifier; the
// sums come last. The two halves share nothing, so the first half of one
// period runs frame by frame beside the second half of the period before,
// and the processor overlaps the filters' chain with the oscillators' work.
// The chain runs at its own pace only while the next frame's filters are
// within the processor's window of instructions: so no frame brings a long
// stretch of other work (the tick computed ahead in pieces, the sums of a
// period in a frame of its own).
// Voices are lanes here (VoiceLanes::voice names the voice of each).
struct Period {
    uint32_t frames;
    float lfo;                              // the LFO of the tick
    SyncTerms sync[2];
    alignas(32) float x[16][voiceCount];    // oscillator output, filter output, each voice's output
    alignas(32) float env[16][voiceCount];  // amplifier envelope
    int order[16][voiceCount];              // the lanes in the order they are summed
    int orderFrame[16];                     // the frame whose `order` holds this frame's
    int rendered[16];
    uint32_t reordered;         // bit i: frame i's order is not the frame before's
    int ended[16][voiceCount];  // lanes whose voices left the list at this frame
    int endedCount[16];
    bool live[16][blockCount];
    alignas(32) int32_t tickLive[voiceCount];  // the lanes sounding at the tick (-1)
    // Each block's phase increments pitchFactor x frequency x f x dt of both
    // oscillators and the sub-oscillators' residual width 1.5 x f x dt, all
    // fixed from one tick to the next.
    VF inc[2][blockCount], subWidth[blockCount];
    alignas(32) float frequency[voiceCount];   // of the tick, for the filter set-up
    // Its control tick computed ahead by the period before (Run::next), and
    // whether it computes the next one's.
    bool tickReady, tickNext;
};

template <int NB> struct Run {
    Synth& s;
    RenderPatch& rp;
    const WaveContext& context;
    VoiceList& lanes;  // the list, of lanes
    bool filterOn;
    float dt, controlStep;
    bool pitchMoves;
    // What stays for the whole stretch (the LFO moves only the width,
    // frequency and amplitude): each oscillator on, with its
    // sub-oscillator, and drawing noise.
    bool on[2], sub[2], noisy[2], antialias;
    FilterSet<NB> filter;
    // The next period's control tick, computed ahead for a block alone (with
    // more, the calls cost the blocks' registers more than they gain) where
    // no oscillator draws noise (the LFO's draws then keep their place).
    bool tickAhead;
    ControlTick next;
};

// RenderControlTick's writes, from a tick computed ahead.
[[gnu::always_inline]] inline float ApplyControlTick(RenderPatch& rp, const ControlTick& t) {
    for (int o = 0; o < 2; o++) {
        rp.oscConfig[o].width = t.width[o];
        rp.oscConfig[o].frequency = t.frequency[o];
        rp.oscConfig[o].amplitude = t.amplitude[o];
    }
    if (rp.oscConfig[1].sync) rp.oscConfig[1].syncPeriod = rp.oscConfig[1].frequency / rp.oscConfig[0].frequency;
    return t.lfo;
}

// Frame i of the period's first half.
template <int NB> void Sources(Run<NB>& r, Period& pd, uint32_t i) {
    VoiceLanes& vl = r.s.voiceLanes;
    RenderPatch& rp = r.rp;
    int* list = r.lanes.list;
    int& active = r.lanes.active;
    const EnvelopeConfig& ampEnvelope = rp.ampEnvelope;
    if (i == 0) {
        pd.lfo = pd.tickReady ? ApplyControlTick(rp, r.next) : RenderControlTick(rp, r.s.lfoPhase, r.context, r.controlStep);
        for (int o = 0; o < 2; o++)
            if (rp.oscConfig[o].sync && r.context.antialias) pd.sync[o] = MakeSyncTerms(rp.oscConfig[o]);
    }
    // The next period's tick in three pieces, apart from this period's own
    // tick and from each other: a tick's library calls (the LFO's waveform,
    // two powers) in one stretch of instructions would fill the processor's
    // window ahead of the filters' chain and hold it up once a period.
    if (NB == 1 && pd.tickNext) {
        if (i == 5) ControlTickLfo(rp, r.s.lfoPhase, r.context, r.controlStep, r.next);
        if (i == 9) ControlTickOscillator(rp, 0, r.next);
        if (i == 13) ControlTickOscillator(rp, 1, r.next);
    }
    // The amplifier envelopes of the sounding voices.
    bool ending = false;
#pragma GCC unroll 4
    for (int b = 0; b < NB; b++) {
        VI live = Load(vl.rendered + b * W);
        if (!Any(live)) continue;
        VF level = Load(vl.envLevel + b * W);
        VI stage = Load(vl.envStage + b * W);
        // Held at the sustain level, an enabled envelope's step changes nothing.
        if (ampEnvelope.enabled && !Any(live & (stage != (int32_t)Sustain))) {
            Store(pd.env[i] + b * W, level);
            continue;
        }
        VF env = EnvelopeStepLanes(ampEnvelope, level, stage, Load(vl.envGate + b * W), live, r.dt);
        Store(vl.envLevel + b * W, level);
        ending = ending || Any(live & (stage == (int32_t)Off));
        Store(vl.envStage + b * W, stage);
        Store(pd.env[i] + b * W, env);
    }
    // A voice that ended leaves the list, the last entry taking its place;
    // while none ends the order stays that of the frame before.
    pd.endedCount[i] = 0;
    bool same = i > 0 && !ending;
    if (i == 0) pd.reordered = 0;
    if (ending) pd.reordered |= 1u << i;
    pd.orderFrame[i] = same ? pd.orderFrame[i - 1] : i;
    int* order = pd.order[pd.orderFrame[i]];
    int rendered = same ? pd.rendered[i - 1] : 0;
    for (int n = rendered; n < active;) {
        int v = list[n];
        if (vl.envStage[v] == Off) {
            pd.ended[i][pd.endedCount[i]++] = v;
            vl.rendered[v] = 0;
            list[n] = list[--active];
            continue;
        }
        order[rendered++] = v;
        n++;
    }
    pd.rendered[i] = rendered;
    if (i == 0) {
        for (int b = 0; b < NB; b++) Store(pd.tickLive + b * W, Load(vl.rendered + b * W));
        // Each sounding voice's pitch on the tick (glide and detune).
        if (r.pitchMoves)
            for (int b = 0; b < NB; b++) {
                VI live = Load(pd.tickLive + b * W);
                if (!Any(live)) continue;
                VF f = PitchTick(vl, b, live, rp.glideRate, rp.unisonDetune, r.controlStep) * rp.pitchBend;
                f = live ? f : Load(vl.frequency + b * W);
                Store(vl.frequency + b * W, f);
                Store(pd.frequency + b * W, f);
            }
    }
    // Noise draws from the one generator in the scalar renderer's order:
    // voice by voice, oscillator 1 before 2.
    if (r.noisy[0] || r.noisy[1])
        for (int k = 0; k < rendered; k++)
            for (int o = 0; o < 2; o++) {
                if (!r.noisy[o]) continue;
                WavePhase unused{0.0f, 0};
                vl.noise[o][order[k]] = rp.oscConfig[o].func(rp.oscConfig[o], unused, 0.0f, r.context);
            }
    if (i == 0)
        for (int b = 0; b < NB; b++) {
            VF f = Load(vl.frequency + b * W);
            for (int o = 0; o < 2; o++)
                pd.inc[o][b] = rp.oscConfig[o].pitchFactor * rp.oscConfig[o].frequency * f * r.dt;
            pd.subWidth[b] = 1.5f * f * r.dt;
        }
#pragma GCC unroll 4
    for (int b = 0; b < NB; b++) {
        VI live = Load(vl.rendered + b * W);
        pd.live[i][b] = Any(live);
        VF x{};
        if (pd.live[i][b]) {
#pragma GCC unroll 2
            for (int o = 0; o < 2; o++)
                if (r.on[o])
                    x = Oscillator(vl, rp.oscConfig[o], r.sub[o], r.antialias, pd.sync[o], o, b, live, pd.inc[o][b],
                                   pd.subWidth[b], r.context, x);
        }
        Store(pd.x[i] + b * W, x);
    }
}

// The filter's control tick of the voices sounding at it, FilterTick's
// operations (engine/voice.cpp) in the lanes: the filter envelope's step,
// the cutoff in octaves, its power where the frequency or the octaves
// moved, and the coefficients where the cutoff moved; the power and the
// exponential lane by lane (in double, as everywhere).
template <int NB> void FilterControlTick(Run<NB>& r, Period& pd) {
    VoiceLanes& vl = r.s.voiceLanes;
    const FilterConfig& fc = r.rp.filterConfig;
    FilterSet<NB>& fl = r.filter;
    const float* frequencies = r.pitchMoves ? pd.frequency : vl.frequency;
    for (int b = 0; b < NB; b++) {
        VI live = Load(pd.tickLive + b * W);
        if (!Any(live)) continue;
        VF level = Load(vl.filterEnvLevel + b * W);
        VI stage = Load(vl.filterEnvStage + b * W);
        VF fenv = EnvelopeStepLanes(r.rp.filterEnvelope, level, stage, Load(vl.filterEnvGate + b * W), live,
                                    r.controlStep);
        Store(vl.filterEnvLevel + b * W, level);
        Store(vl.filterEnvStage + b * W, stage);
        VF f = Load(frequencies + b * W);
        VF octaves = FilterCutoffOctaves(fc, fenv, Load(vl.velocity + b * W), pd.lfo);
        VI moved = Not((Load(vl.cacheFrequency + b * W) == f) & (Load(vl.cacheOctaves + b * W) == octaves)) & live;
        if (Any(moved))
            for (int l = 0; l < W; l++) {
                if (!moved[l]) continue;
                vl.cacheFrequency[b * W + l] = f[l];
                vl.cacheOctaves[b * W + l] = octaves[l];
                vl.cacheCutoff[b * W + l] = (float)((double)f[l] * std::pow(2.0, (double)octaves[l]));
            }
        VF cutoff = Load(vl.cacheCutoff + b * W);
        VF setupCutoff = Load(vl.setupCutoff + b * W);
        VI setup = Not(cutoff == setupCutoff) & live;
        if (!Any(setup)) continue;
        VF arg = FilterSetupArgument(cutoff, r.dt);
        VF e{};
        for (int l = 0; l < W; l++)
            if (setup[l]) e[l] = (float)std::exp((double)arg[l]);
        VF feedback, gain, zeroGain, pole;
        FilterSetupCoefficients(e, fc.resonance, feedback, gain, zeroGain, pole);
        fl.feedback[b] = setup ? feedback : fl.feedback[b];
        fl.gain[b] = setup ? gain : fl.gain[b];
        fl.zeroGain[b] = setup ? zeroGain : fl.zeroGain[b];
        fl.pole[b] = setup ? pole : fl.pole[b];
        Store(vl.setupCutoff + b * W, setup ? cutoff : setupCutoff);
    }
}

// Frame i of the period's second half.
template <int NB> void Filters(Run<NB>& r, Period& pd, uint32_t i) {
    VoiceLanes& vl = r.s.voiceLanes;
    const RenderPatch& rp = r.rp;
    if (r.filterOn) {
        if (i == 0) FilterControlTick(r, pd);
        // A voice's filter state as it left the list.
        for (int k = 0; k < pd.endedCount[i]; k++) {
            int l = pd.ended[i][k];
            StoreFilter(r.filter, l, r.s.filterState[vl.voice[l]]);
        }
        if (pd.rendered[i] > 0) {
#pragma GCC unroll 4
            for (int b = 0; b < NB; b++) r.filter.x[b] = Load(pd.x[i] + b * W);
            FilterProcessBlocks(r.filter, rp.filterConfig.mix);
#pragma GCC unroll 4
            for (int b = 0; b < NB; b++)
                if (pd.live[i][b])
                    Store(pd.x[i] + b * W, r.filter.x[b] * Load(pd.env[i] + b * W) * Load(vl.level + b * W));
        }
        return;
    }
#pragma GCC unroll 4
    for (int b = 0; b < NB; b++) {
        if (!pd.live[i][b]) continue;
        VF env = Load(pd.env[i] + b * W);
        VF x = Load(pd.x[i] + b * W);
        Store(pd.x[i] + b * W, x * env * Load(vl.level + b * W));
    }
}

// W frames by W lanes: row j's lane l to row l's lane j.
[[gnu::always_inline]] inline void Transpose(VF* r) {
#if ORVA_LANES == 8
    VF t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
        t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int j = 0; j < 8; j += 4) {
        u[j] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; j++) {
        r[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
#else
    VF t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    VF t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#endif
}

// The sums in list order. Where W frames share one order, each lane's W
// frames are turned into one vector (a transpose of the frames' rows) and
// the lanes added in that order, W frames at once; each frame's sum is the
// scalar one, the same additions in the same order. Elsewhere frame by
// frame, read back once the vector stores are done (a float loaded straight
// from a lane just stored waits for the store).
template <int NB> void Sums(const Period& pd, float* sums) {
    uint32_t i = 0;
    for (; i + W <= pd.frames; i += W) {
        if (pd.reordered & (((1u << (W - 1)) - 1) << (i + 1))) break;
        VF lanes[NB * W];
        for (int b = 0; b < NB; b++) {
            VF rows[W];
            for (int j = 0; j < W; j++) rows[j] = Load(pd.x[i + j] + b * W);
            Transpose(rows);
            for (int l = 0; l < W; l++) lanes[b * W + l] = rows[l];
        }
        VF sum{};
        const int* order = pd.order[pd.orderFrame[i]];
        for (int k = 0; k < pd.rendered[i]; k++) sum = sum + lanes[order[k]];
        Store(sums + i, sum);
    }
    for (; i < pd.frames; i++) {
        float sum = 0.0f;
        const int* order = pd.order[pd.orderFrame[i]];
        for (int k = 0; k < pd.rendered[i]; k++) sum += pd.x[i][order[k]];
        sums[i] = sum;
    }
}

// The stretch in NB blocks of lanes, enough for the voices of the list.
template <int NB>
void RenderBlocks(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t frames,
                  float* sums) {
    VoiceLanes& vl = s.voiceLanes;
    int count = voices.active;
    Load(s, rp, voices, NB * W);
    VoiceList lanes;
    lanes.active = count;
    for (int l = 0; l < count; l++) lanes.list[l] = l;
    float dt = 1.0f / (float)s.sampleRate;
    Run<NB> r{s, rp, context, lanes, rp.filterConfig.enabled, dt, 16.0f * dt, PitchMoves(s, rp, voices), {}, {}, {},
              context.antialias, {}, false, {}};
    for (int o = 0; o < 2; o++) {
        const OscillatorConfig& osc = rp.oscConfig[o];
        r.on[o] = osc.enabled;
        r.sub[o] = osc.subOscMode != 0 && osc.subOscAmplitude != 0.0f;
        r.noisy[o] = osc.enabled && osc.func == WaveNoise;
    }
    r.tickAhead = NB == 1 && !r.noisy[0] && !r.noisy[1];
    if (r.filterOn) LoadFilters(s, r.filter, count);
    // Period k's sums wait until a few frames into period k + 2's first
    // half: at the end of its second half they would wait for the last
    // frame's filters and hold the processor's window at the turn of the
    // period, where the next tick's work comes too.
    Period periods[3];
    uint32_t periodCount = (frames + 15) / 16;
    for (uint32_t k = 0; k <= periodCount; k++) {
        Period* now = k < periodCount ? &periods[k % 3] : nullptr;
        Period* before = k > 0 ? &periods[(k - 1) % 3] : nullptr;
        Period* summed = k > 1 ? &periods[(k - 2) % 3] : nullptr;
        if (now) {
            now->frames = frames - 16 * k < 16 ? frames - 16 * k : 16;
            for (int o = 0; o < 2; o++) now->sync[o] = SyncTerms{};
            now->tickReady = before && before->tickNext;
            now->tickNext = r.tickAhead && k + 1 < periodCount;
        }
        uint32_t a = now ? now->frames : 0, b = before ? before->frames : 0;
        for (uint32_t i = 0; i < 16; i++) {
            if (i < a) Sources(r, *now, i);
            if (i < b) Filters(r, *before, i);
            if (i == 2 && summed) Sums<NB>(*summed, sums + 16 * (k - 2));
        }
    }
    if (periodCount > 0) Sums<NB>(periods[(periodCount - 1) % 3], sums + 16 * (periodCount - 1));
    if (r.filterOn)
        for (int n = 0; n < lanes.active; n++) {
            int l = lanes.list[n];
            StoreFilter(r.filter, l, s.filterState[vl.voice[l]]);
        }
    StoreVoices(s, count);
    voices.active = lanes.active;
    for (int n = 0; n < lanes.active; n++) voices.list[n] = vl.voice[lanes.list[n]];
}

}  // namespace

void Render(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t first, uint32_t frames,
            float* sums) {
    (void)first;  // a multiple of 16: every period starts on a control tick
    switch ((voices.active + W - 1) / W) {
    case 0:
    case 1:
        RenderBlocks<1>(s, rp, context, voices, frames, sums);
        break;
#if ORVA_LANES == 4
    case 2:
        RenderBlocks<2>(s, rp, context, voices, frames, sums);
        break;
    case 3:
        RenderBlocks<3>(s, rp, context, voices, frames, sums);
        break;
#endif
    default:
        RenderBlocks<blockCount>(s, rp, context, voices, frames, sums);
        break;
    }
}

}  // namespace ORVA_LANES_NAMESPACE

void ORVA_LANES_ENTRY(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t first,
                      uint32_t frames, float* sums) {
    ORVA_LANES_NAMESPACE::Render(s, rp, context, voices, first, frames, sums);
}
