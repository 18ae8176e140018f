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
VF Sine(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias, VI live) {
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

VF Pulse(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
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

VF Sawtooth(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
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

VF Triangle(const WaveConfig& c, const SyncTerms& st, VF p, VF x, bool antialias) {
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
VF SubOscillator(int32_t mode, VI cycle, VF p, VF f, float dt) {
    VF s0 = (cycle & mode) != 0 ? Splat<VF>(-1.0f) : Splat<VF>(1.0f);
    VF w = 1.5f * f * dt;
    VF prev = ((cycle - 1) & mode) != 0 ? Splat<VF>(-1.0f) : Splat<VF>(1.0f);
    VF next = ((cycle + 1) & mode) != 0 ? Splat<VF>(-1.0f) : Splat<VF>(1.0f);
    VI low = p < 0.5f;
    VF t = low ? p : p - 1.0f;
    VF m = low ? s0 - prev : next - s0;
    VF v = s0 + PolyBlepScaled(t, w, m);
    return m == 0.0f ? s0 : v;
}

// FilterProcessBlocks over every block's voices at once, their coefficients
// and taps in the filter lanes: x holds each voice's input and receives its
// output.
void FilterProcess(FilterLanes& lanes, const float* mix, float* x) {
    FilterBlocks<VF, blockCount> f;
    for (int b = 0; b < blockCount; b++) {
        f.feedback[b] = Load((float*)lanes.feedback + b * W);
        f.gain[b] = Load((float*)lanes.gain + b * W);
        f.zeroGain[b] = Load((float*)lanes.zeroGain + b * W);
        f.pole[b] = Load((float*)lanes.pole + b * W);
        f.y[0][b] = Load((float*)lanes.y[0] + b * W);
        f.y[1][b] = Load((float*)lanes.y[1] + b * W);
        f.y[2][b] = Load((float*)lanes.y[2] + b * W);
        f.y[3][b] = Load((float*)lanes.y[3] + b * W);
        f.y[4][b] = Load((float*)lanes.y[4] + b * W);
        f.x[b] = Load(x + b * W);
    }
    FilterProcessBlocks(f, mix);
    for (int b = 0; b < blockCount; b++) {
        Store((float*)lanes.y[0] + b * W, f.y[0][b]);
        Store((float*)lanes.y[1] + b * W, f.y[1][b]);
        Store((float*)lanes.y[2] + b * W, f.y[2][b]);
        Store((float*)lanes.y[3] + b * W, f.y[3][b]);
        Store((float*)lanes.y[4] + b * W, f.y[4][b]);
        Store(x + b * W, f.x[b]);
    }
}

// One oscillator of block b: adds its sub-oscillator and waveform to x and
// advances the sounding lanes' phases (WaveStep and WaveAdvance).
VF Oscillator(VoiceLanes& vl, const OscillatorConfig& osc, const SyncTerms& st, int o, int b, VI live, VF f,
              float dt, const WaveContext& context, VF x) {
    float* phases = vl.phase[o] + b * W;
    int32_t* cycles = vl.cycle[o] + b * W;
    VF p = Load(phases);
    VI cycle = Load(cycles);
    if (osc.subOscMode != 0 && osc.subOscAmplitude != 0.0f)
        x = x + SubOscillator(osc.subOscMode, cycle, p, f, dt) * osc.subOscAmplitude;
    VF inc = osc.pitchFactor * osc.frequency * f * dt;
    bool antialias = context.antialias;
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
        for (int l = 0; l < W; l++) {
            if (!wraps[l]) continue;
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

void Load(Synth& s, const RenderPatch& rp, VoiceList& voices) {
    VoiceLanes& vl = s.voiceLanes;
    for (int v = 0; v < voiceCount; v++) {
        for (int o = 0; o < 2; o++) {
            vl.phase[o][v] = s.oscPhase[v][o].phase;
            vl.cycle[o][v] = s.oscPhase[v][o].cycle;
        }
        vl.envLevel[v] = s.ampEnvState[v].level;
        vl.envStage[v] = s.ampEnvState[v].stage;
        vl.envGate[v] = s.ampEnvState[v].gate ? -1 : 0;
        vl.rendered[v] = 0;
        vl.frequency[v] = noteFrequency[s.voiceNote[v]] * rp.pitchBend;
        vl.velocity[v] = (float)s.voiceVelocity[v] * 0.015625f;
        vl.level[v] = (rp.ampLevelEnv + rp.ampLevelVel * vl.velocity[v]) * s.voiceGain[v];
    }
    for (int n = 0; n < voices.active; n++) vl.rendered[voices.list[n]] = -1;
}

void StoreVoices(Synth& s) {
    const VoiceLanes& vl = s.voiceLanes;
    for (int v = 0; v < voiceCount; v++) {
        for (int o = 0; o < 2; o++) s.oscPhase[v][o] = WavePhase{vl.phase[o][v], vl.cycle[o][v]};
        s.ampEnvState[v].level = vl.envLevel[v];
        s.ampEnvState[v].stage = (EnvelopeStage)vl.envStage[v];
    }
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
struct Period {
    uint32_t frames;
    float lfo;                              // the LFO of the tick
    SyncTerms sync[2];
    alignas(32) float x[16][voiceCount];    // oscillator output, filter output, each voice's output
    alignas(32) float env[16][voiceCount];  // amplifier envelope
    int order[16][voiceCount];              // the voices in the order they are summed
    int rendered[16];
    int ended[16][voiceCount];  // voices that left the list at this frame
    int endedCount[16];
    bool live[16][blockCount];
    alignas(32) float frequency[voiceCount];  // of the tick, for the filter set-up
};

struct Run {
    Synth& s;
    RenderPatch& rp;
    const WaveContext& context;
    VoiceList& voices;
    bool filterOn;
    float dt, controlStep;
    bool pitchMoves;
};

// Frame i of the period's first half.
void Sources(Run& r, Period& pd, uint32_t i) {
    VoiceLanes& vl = r.s.voiceLanes;
    RenderPatch& rp = r.rp;
    int* list = r.voices.list;
    int& active = r.voices.active;
    const EnvelopeConfig& ampEnvelope = rp.ampEnvelope;
    if (i == 0) {
        pd.lfo = RenderControlTick(rp, r.s.lfoPhase, r.context, r.controlStep);
        for (int o = 0; o < 2; o++)
            if (rp.oscConfig[o].sync && r.context.antialias) pd.sync[o] = MakeSyncTerms(rp.oscConfig[o]);
    }
    // The amplifier envelopes of the sounding voices.
    bool ending = false;
    for (int b = 0; b < blockCount; b++) {
        VI live = Load(vl.rendered + b * W);
        if (!Any(live)) continue;
        VF level = Load(vl.envLevel + b * W);
        VI stage = Load(vl.envStage + b * W);
        VF env = EnvelopeStepLanes(ampEnvelope, level, stage, Load(vl.envGate + b * W), live, r.dt);
        Store(vl.envLevel + b * W, level);
        ending = ending || Any(live & (stage == (int32_t)Off));
        Store(vl.envStage + b * W, stage);
        Store(pd.env[i] + b * W, env);
    }
    // A voice that ended leaves the list, the last entry taking its place;
    // while none ends the order stays that of the frame before.
    int* order = pd.order[i];
    int rendered = 0;
    pd.endedCount[i] = 0;
    if (i > 0 && !ending) {
        rendered = pd.rendered[i - 1];
        std::memcpy(order, pd.order[i - 1], sizeof pd.order[i]);
    }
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
    // Each sounding voice's pitch on the tick (glide and detune).
    if (i == 0 && r.pitchMoves)
        for (int k = 0; k < rendered; k++) {
            int v = order[k];
            float f = VoicePitchTick(r.s.voicePitch[v], r.s.voiceNote[v], rp.glideRate, rp.unisonDetune, r.controlStep) *
                      rp.pitchBend;
            vl.frequency[v] = f;
            pd.frequency[v] = f;
        }
    // Noise draws from the one generator in the scalar renderer's order:
    // voice by voice, oscillator 1 before 2.
    bool noisy[2];
    for (int o = 0; o < 2; o++) noisy[o] = rp.oscConfig[o].enabled && rp.oscConfig[o].func == WaveNoise;
    if (noisy[0] || noisy[1])
        for (int k = 0; k < rendered; k++)
            for (int o = 0; o < 2; o++) {
                if (!noisy[o]) continue;
                WavePhase unused{0.0f, 0};
                vl.noise[o][order[k]] = rp.oscConfig[o].func(rp.oscConfig[o], unused, 0.0f, r.context);
            }
    for (int b = 0; b < blockCount; b++) {
        VI live = Load(vl.rendered + b * W);
        pd.live[i][b] = Any(live);
        VF x{};
        if (pd.live[i][b]) {
            VF f = Load(vl.frequency + b * W);
            for (int o = 0; o < 2; o++)
                if (rp.oscConfig[o].enabled)
                    x = Oscillator(vl, rp.oscConfig[o], pd.sync[o], o, b, live, f, r.dt, r.context, x);
        }
        Store(pd.x[i] + b * W, x);
    }
}

// Frame i of the period's second half.
void Filters(Run& r, Period& pd, uint32_t i) {
    VoiceLanes& vl = r.s.voiceLanes;
    const RenderPatch& rp = r.rp;
    if (r.filterOn) {
        if (i == 0)
            for (int k = 0; k < pd.rendered[0]; k++) {
                int v = pd.order[0][k];
                FilterTick(r.s, rp, v, r.pitchMoves ? pd.frequency[v] : vl.frequency[v], vl.velocity[v],
                           pd.lfo, r.dt, r.controlStep);
            }
        // A voice's filter state as it left the list.
        for (int k = 0; k < pd.endedCount[i]; k++) StoreFilterLane(r.s, pd.ended[i][k]);
        if (pd.rendered[i] > 0) FilterProcess(r.s.lanes, rp.filterConfig.mix, pd.x[i]);
    }
    for (int b = 0; b < blockCount; b++) {
        if (!pd.live[i][b]) continue;
        VF env = Load(pd.env[i] + b * W);
        VF x = Load(pd.x[i] + b * W);
        Store(pd.x[i] + b * W, x * env * Load(vl.level + b * W));
    }
}

// The sums in list order, read back once the vector stores are done (a
// float loaded straight from a lane just stored waits for the store).
void Sums(const Period& pd, float* sums) {
    for (uint32_t i = 0; i < pd.frames; i++) {
        float sum = 0.0f;
        for (int k = 0; k < pd.rendered[i]; k++) sum += pd.x[i][pd.order[i][k]];
        sums[i] = sum;
    }
}

}  // namespace

void Render(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t first, uint32_t frames,
            float* sums) {
    (void)first;  // a multiple of 16: every period starts on a control tick
    Load(s, rp, voices);
    float dt = 1.0f / (float)s.sampleRate;
    Run r{s, rp, context, voices, rp.filterConfig.enabled, dt, 16.0f * dt, PitchMoves(s, rp, voices)};
    if (r.filterOn)
        for (int v = 0; v < voiceCount; v++) LoadFilterLane(s, v);
    Period periods[2];
    uint32_t count = (frames + 15) / 16;
    for (uint32_t k = 0; k <= count; k++) {
        Period* now = k < count ? &periods[k & 1] : nullptr;
        Period* before = k > 0 ? &periods[(k - 1) & 1] : nullptr;
        if (now) {
            now->frames = frames - 16 * k < 16 ? frames - 16 * k : 16;
            for (int o = 0; o < 2; o++) now->sync[o] = SyncTerms{};
        }
        uint32_t a = now ? now->frames : 0, b = before ? before->frames : 0;
        for (uint32_t i = 0; i < 16; i++) {
            if (i < a) Sources(r, *now, i);
            if (i < b) Filters(r, *before, i);
        }
        if (before) Sums(*before, sums + 16 * (k - 1));
    }
    if (r.filterOn)
        for (int n = 0; n < voices.active; n++) StoreFilterLane(s, voices.list[n]);
    StoreVoices(s);
}

}  // namespace ORVA_LANES_NAMESPACE

void ORVA_LANES_ENTRY(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t first,
                      uint32_t frames, float* sums) {
    ORVA_LANES_NAMESPACE::Render(s, rp, context, voices, first, frames, sums);
}
