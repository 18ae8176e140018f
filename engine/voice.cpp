#include "engine/voice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/envelope.h"
#include "engine/events.h"
#include "engine/filter.h"
#include "engine/fpenv.h"
#include "engine/lanes.h"
#include "engine/wave.h"

void AllSoundOff(Synth& s) {
    // The keys still down sound no more: Mono and Legato must not bring
    // one back when another is let go.
    s.held.count = 0;
    uint16_t sounding = 0;
    for (int v = 0; v < voiceCount; v++)
        if (s.ampEnvState[v].stage != Off) sounding |= (uint16_t)(1u << v);
    s.soundOffVoices |= sounding;
    if (s.soundOffVoices == 0) return;
    // A fade already running goes on from where it is.
    if (s.soundOffFrames == 0) {
        s.soundOffLength = std::max(1, (int)std::lround(s.sampleRate / 1000.0));
        s.soundOffFrames = s.soundOffLength;
    }
}

// The end of an All Sound Off fade: its voices are silent from here on.
__attribute__((noinline)) static void SoundOffEnd(Synth& s) {
    for (int v = 0; v < voiceCount; v++) {
        if (!(s.soundOffVoices & (1u << v))) continue;
        s.ampEnvState[v] = EnvelopeState{false, Off, 0.0f};
        s.filterEnvState[v] = EnvelopeState{false, Off, 0.0f};
        s.voiceSustained[v] = false;
    }
    s.soundOffVoices = 0;
    s.soundOffFrames = 0;
    // Nothing of the faded sound rings on.
    DcBlockReset(s.dcBlocker);
}

// The All Sound Off fade on the finished output of one call: a linear ramp
// from the gain where it stands down to 0, then zeros for the rest of the
// call. Applied to the samples after the voices are summed, so the voice
// loop knows nothing of it; RenderStream calls it only while a fade runs.
__attribute__((noinline)) static void SoundOffFade(Synth& s, int16_t* out, uint32_t frames) {
    for (uint32_t i = 0; i < frames; i++) {
        float gain = s.soundOffFrames > 0 ? (float)(s.soundOffFrames - 1) / (float)s.soundOffLength : 0.0f;
        if (s.soundOffFrames > 0) s.soundOffFrames--;
        out[2 * i] = (int16_t)std::lround(out[2 * i] * gain);
        out[2 * i + 1] = (int16_t)std::lround(out[2 * i + 1] * gain);
    }
    if (s.soundOffFrames == 0) SoundOffEnd(s);
}


static inline int16_t ToSample(float out) {
    float s = out * 32768.0f;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return (int16_t)s;  // truncation toward zero
}

// ToSample of four outputs at once, each written twice (left, right): the
// same clamps and the same truncation between them. A non-number passes
// both clamps and gives 0, as the processor's conversion gives it to
// ToSample (x86-64 and aarch64 alike).
typedef int16_t Samples4 __attribute__((vector_size(8)));
typedef int16_t Samples8 __attribute__((vector_size(16)));
static inline void ToStereo4(Lane4 out, int16_t* stereo) {
    Lane4 s = out * 32768.0f;
    LaneInt4 between = Abs(s) < 32768.0f;
    LaneInt4 t = __builtin_convertvector(between ? s : Lane4{}, LaneInt4);
    t = s >= 32767.0f ? 32767 : t;
    t = s <= -32768.0f ? -32768 : t;
    Samples4 n = __builtin_convertvector(t, Samples4);
    Samples8 both = __builtin_shufflevector(n, n, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(stereo, &both, sizeof both);
}

// In the scalar renderer the ladder filters of all 16 voices run side by
// side during a call, voice v in lane v % 4 of block v / 4: one voice's
// filter is a long chain of dependent operations (two passes of saturation,
// a division and four stages), so running four voices per instruction keeps
// the processor busy instead of waiting. The blocks run the text of
// FilterProcess itself (FilterProcessBlocks over Lane4), each lane exactly
// the scalar operations in the same order (no fused multiply-add), so the
// samples are the same as voice-by-voice filtering. The lanes
// (Synth::lanes) are loaded from the voices' filter states at the start of
// a call and stored back.

static inline float& Lane(Lane4* block, int v) { return ((float*)block)[v]; }
static inline float Lane(const Lane4* block, int v) { return ((const float*)block)[v]; }

static void LoadFilterLane(Synth& s, int v) {
    FilterLanes& lanes = s.lanes;
    const FilterState& st = s.filterState[v];
    Lane(lanes.feedback, v) = st.feedback;
    Lane(lanes.gain, v) = st.gain;
    Lane(lanes.zeroGain, v) = st.zeroGain;
    Lane(lanes.pole, v) = st.pole;
    for (int k = 0; k < 5; k++) Lane(lanes.y[k], v) = st.y[k];
}

static void StoreFilterLane(Synth& s, int v) {
    const FilterLanes& lanes = s.lanes;
    FilterState& st = s.filterState[v];
    st.feedback = Lane(lanes.feedback, v);
    st.gain = Lane(lanes.gain, v);
    st.zeroGain = Lane(lanes.zeroGain, v);
    st.pole = Lane(lanes.pole, v);
    for (int k = 0; k < 5; k++) st.y[k] = Lane(lanes.y[k], v);
}

static void FilterProcessBlock(FilterLanes& lanes, int b, const float* mix) {
    FilterBlocks<Lane4, 1> f{{lanes.feedback[b]}, {lanes.gain[b]}, {lanes.zeroGain[b]}, {lanes.pole[b]},
                             {{lanes.y[0][b]}, {lanes.y[1][b]}, {lanes.y[2][b]}, {lanes.y[3][b]}, {lanes.y[4][b]}},
                             {lanes.input[b]}};
    FilterProcessBlocks(f, mix);
    for (int k = 0; k < 5; k++) lanes.y[k][b] = f.y[k][0];
    lanes.input[b] = f.x[0];
}

// While the filter envelope holds still (sustain, or no envelope depth) the
// cutoff and the coefficients repeat from tick to tick; the power and the
// exponential are then skipped. Both caches map their exact inputs to their
// exact outputs, and the coefficient cache applies only while the voice
// still holds the coefficients it produced, so skipping changes nothing.
// The caches are Synth::cutoffCache.

static void FilterTick(Synth& s, const RenderPatch& rp, int v, float f, float vel, float lfo, float dt,
                       float controlStep) {
    const FilterConfig& fc = rp.filterConfig;
    FilterLanes& lanes = s.lanes;
    float fenv = EnvelopeStep(s.filterEnvState[v], rp.filterEnvelope, controlStep);
    float octaves = FilterCutoffOctaves(fc, fenv, vel, lfo);
    CutoffCache& c = s.cutoffCache[v];
    if (!(c.valid && c.f == f && c.octaves == octaves)) {
        c.f = f;
        c.octaves = octaves;
        c.cutoff = (float)((double)f * std::pow(2.0, (double)octaves));
        c.valid = false;
    }
    float resonance = fc.resonance;
    if (c.valid && c.setupCutoff == c.cutoff && c.resonance == resonance && c.dt == dt &&
        Lane(lanes.feedback, v) == c.feedback && Lane(lanes.gain, v) == c.gain &&
        Lane(lanes.zeroGain, v) == c.zeroGain && Lane(lanes.pole, v) == c.pole)
        return;
    FilterState st;
    FilterSetup(st, c.cutoff, resonance, dt);
    Lane(lanes.feedback, v) = c.feedback = st.feedback;
    Lane(lanes.gain, v) = c.gain = st.gain;
    Lane(lanes.zeroGain, v) = c.zeroGain = st.zeroGain;
    Lane(lanes.pole, v) = c.pole = st.pole;
    c.setupCutoff = c.cutoff;
    c.resonance = resonance;
    c.dt = dt;
    c.valid = true;
}

// The glide moves a stretch's `from` on by a whole number of steps, so the
// rate stays exact however long it runs (engine/play_modes.h). Glide
// switched off midway lands on the note at once.
static void GlideStep(VoicePitch& p, float glideRate, float controlStep) {
    if (!(glideRate > 0.0f)) {
        p.offset = 0.0f;
        return;
    }
    float step = glideRate * controlStep;
    if (step != p.step) {
        p.from = p.offset;
        p.step = step;
        p.ticks = 0;
    }
    p.ticks++;
    float left = std::fabs(p.from) - (float)p.ticks * step;
    p.offset = left <= 0.0f ? 0.0f : p.from < 0.0f ? -left : left;
}

// The offset and the detune as octaves above the note, 2^octaves in double
// and the product with the note's frequency rounded once (the cutoff's
// rule); cached, so a detuned voice that holds its pitch costs no power.
static float VoicePitchSlide(VoicePitch& p, int note, float glideRate, float cents, float controlStep) {
    float octaves = p.offset * 0.0833333358f + cents * 0.000833333354f;
    if (!(p.cacheNote == note && p.cacheOctaves == octaves)) {
        p.cacheNote = note;
        p.cacheOctaves = octaves;
        p.cacheFrequency = (float)((double)noteFrequency[note] * std::pow(2.0, (double)octaves));
    }
    if (p.offset != 0.0f) GlideStep(p, glideRate, controlStep);
    return p.cacheFrequency;
}

// A voice's frequency before the pitch bend, on a control tick: its note's,
// moved by its glide and detune (engine/play_modes.h), and its glide one
// tick on. The plain case, neither, is the note table's entry; the rest is
// VoicePitchSlide's. (The lane renderers have their own, PitchTick in
// engine/lanes_kernel.h.)
static inline float VoicePitchTick(VoicePitch& pitch, int note, float glideRate, float detune, float controlStep) {
    float cents = detune * pitch.spread;
    if (pitch.offset == 0.0f && cents == 0.0f) return noteFrequency[note];
    return VoicePitchSlide(pitch, note, glideRate, cents, controlStep);
}

// Sub-oscillator then oscillator, for oscillator 1 and then 2, at the
// phases of the previous frame.
static inline float Oscillators(Synth& s, const RenderPatch& rp, const WaveContext& context, int v, float f,
                               float dt) {
    float x = 0.0f;
    for (int o = 0; o < 2; o++) {
        const OscillatorConfig& osc = rp.oscConfig[o];
        if (!osc.enabled) continue;
        if (osc.subOscMode != 0 && osc.subOscAmplitude != 0.0f)
            x += SubOscillator(osc, s.oscPhase[v][o], f, dt) * osc.subOscAmplitude;
        x += WaveStep(s.oscPhase[v][o], osc, f, dt, context);
    }
    return x;
}

float RenderControlTick(RenderPatch& rp, WavePhase& lfoPhase, const WaveContext& context, float controlStep) {
    float lfo = WaveStep(lfoPhase, rp.lfoConfig, 1.0f, controlStep, context);
    WaveModulate(rp.oscConfig[0], lfo);
    WaveModulate(rp.oscConfig[1], lfo);
    if (rp.oscConfig[1].sync) rp.oscConfig[1].syncPeriod = rp.oscConfig[1].frequency / rp.oscConfig[0].frequency;
    return lfo;
}

void ControlTickLfo(const RenderPatch& rp, WavePhase& lfoPhase, const WaveContext& context, float controlStep,
                    ControlTick& tick) {
    tick.lfo = WaveStep(lfoPhase, rp.lfoConfig, 1.0f, controlStep, context);
}

void ControlTickOscillator(const RenderPatch& rp, int o, ControlTick& tick) {
    OscillatorConfig osc = rp.oscConfig[o];
    WaveModulate(osc, tick.lfo);
    tick.width[o] = osc.width;
    tick.frequency[o] = osc.frequency;
    tick.amplitude[o] = osc.amplitude;
}

void RenderVoicesScalar(Synth& s, RenderPatch& rp, const WaveContext& context, VoiceList& voices, uint32_t first,
                        uint32_t frames, float* sums) {
    int* list = voices.list;
    int& active = voices.active;
    const bool filterOn = rp.filterConfig.enabled;
    if (filterOn) {
        for (int v = 0; v < voiceCount; v++) LoadFilterLane(s, v);
        for (Lane4& in : s.lanes.input) in = Lane4{0.0f, 0.0f, 0.0f, 0.0f};
    }
    float rate = (float)s.sampleRate;
    float dt = 1.0f / rate;
    float controlStep = 16.0f * dt;
    float lfo = 0.0f;
    float envs[voiceCount], xs[voiceCount];
    // Each voice's frequency before the bend, set on a tick; every call and
    // every stretch begins with one. And its amplifier's factor, the same
    // for the whole call: its level by velocity x its unison gain.
    float pitches[voiceCount] = {}, levels[voiceCount];
    for (int n = 0; n < active; n++) {
        int v = list[n];
        float vel = (float)s.voiceVelocity[v] * 0.015625f;
        levels[v] = (rp.ampLevelEnv + rp.ampLevelVel * vel) * s.voiceGain[v];
    }
    for (uint32_t i = 0; i < frames; i++) {
        bool tick = ((first + i) & 15u) == 0;
        if (tick) lfo = RenderControlTick(rp, s.lfoPhase, context, controlStep);
        // The voices in list order: amplifier envelope (a voice that ends
        // leaves the list, the last entry taking its place), oscillators,
        // filter set-up on a tick. `order` is the order they are summed in.
        int order[voiceCount];
        int rendered = 0;
        unsigned blocks = 0;
        for (int n = 0; n < active;) {
            int v = list[n];
            float env = EnvelopeStep(s.ampEnvState[v], rp.ampEnvelope, dt);
            if (s.ampEnvState[v].stage == Off) {
                if (filterOn) StoreFilterLane(s, v);
                list[n] = list[--active];
                continue;
            }
            if (tick)
                pitches[v] = VoicePitchTick(s.voicePitch[v], s.voiceNote[v], rp.glideRate, rp.unisonDetune, controlStep);
            float f = pitches[v] * rp.pitchBend;
            float x = Oscillators(s, rp, context, v, f, dt);
            if (filterOn) {
                if (tick) FilterTick(s, rp, v, f, (float)s.voiceVelocity[v] * 0.015625f, lfo, dt, controlStep);
                Lane(s.lanes.input, v) = x;
                blocks |= 1u << (v >> 2);
            }
            xs[v] = x;
            envs[v] = env;
            order[rendered++] = v;
            n++;
        }
        if (filterOn) {
            for (int b = 0; b < laneBlocks; b++)
                if (blocks & (1u << b)) FilterProcessBlock(s.lanes, b, rp.filterConfig.mix);
            for (int k = 0; k < rendered; k++) xs[order[k]] = Lane(s.lanes.input, order[k]);
        }
        float sum = 0.0f;
        for (int k = 0; k < rendered; k++) {
            int v = order[k];
            sum += xs[v] * envs[v] * levels[v];
        }
        sums[i] = sum;
    }
    if (filterOn)
        for (int n = 0; n < active; n++) StoreFilterLane(s, list[n]);
}

// The processor's features, read once at start-up.
#if defined(__x86_64__)
static const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

bool RenderPathAvailable(RenderPath path) {
    switch (path) {
    case RenderPath::Auto:
    case RenderPath::Scalar:
    case RenderPath::Lanes4:
        return true;
    case RenderPath::Lanes8:
#if defined(__x86_64__)
        return hasAvx2;
#else
        return false;
#endif
    }
    return false;
}

RenderPath ResolveRenderPath(RenderPath path) {
    if (path == RenderPath::Auto) return RenderPathAvailable(RenderPath::Lanes8) ? RenderPath::Lanes8 : RenderPath::Lanes4;
    return RenderPathAvailable(path) ? path : ResolveRenderPath(RenderPath::Auto);
}

bool SetRenderPath(Synth& s, RenderPath path) {
    if (!RenderPathAvailable(path)) return false;
    s.renderPath = path;
    return true;
}

// Auto runs the widest lane renderer, which packs the sounding voices into
// its first lanes, except for a voice alone where the scalar renderer is
// the quicker (measured, bench/render_bench.cpp): with 4 lanes, built
// without SSE4.1's rounding, always; with 8 lanes, only while the filter is
// off, since a voice through the filter is the filter's chain of dependent
// operations, which the lanes overlap with the oscillators' work.
static VoiceStage* VoiceStageFor(RenderPath path, const RenderPatch& rp, const VoiceList& voices) {
    RenderPath resolved = ResolveRenderPath(path);
    if (path == RenderPath::Auto && voices.active < 2 &&
        (resolved == RenderPath::Lanes4 || !rp.filterConfig.enabled))
        resolved = RenderPath::Scalar;
    switch (resolved) {
    case RenderPath::Scalar:
        return RenderVoicesScalar;
#if defined(__x86_64__)
    case RenderPath::Lanes8:
        return RenderVoicesLanes8;
#endif
    default:
        return RenderVoicesLanes4;
    }
}

// Frames per stretch of the voice stage; a multiple of the 16-frame control
// period.
constexpr uint32_t stretchFrames = 256;

// The output stage: the voice sum (through the DC blocker when it is on) at
// the output level, saturated, as 16-bit stereo. Two loops, so that without
// the blocker the samples come from exactly the loop they always came from
// (four at a time, the same operations).
static void OutputStage(Synth& s, const RenderPatch& rp, const float* sums, int16_t* out, uint32_t n) {
    if (!rp.dcBlock) {
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            Lane4 x;
            std::memcpy(&x, sums + i, sizeof x);
            ToStereo4(SoftClip(x * rp.outputLevel), out + 2 * i);
        }
        for (; i < n; i++) {
            int16_t sample = ToSample(SoftClip(sums[i] * rp.outputLevel));
            out[2 * i] = sample;
            out[2 * i + 1] = sample;
        }
        return;
    }
    DcBlocker& dc = s.dcBlocker;
    for (uint32_t i = 0; i < n; i++) {
        int16_t sample = ToSample(SoftClip(DcBlockStep(dc, sums[i]) * rp.outputLevel));
        out[2 * i] = sample;
        out[2 * i + 1] = sample;
    }
}

// No voice sounds, but the blocker still rings out what the last ones left
// (the tail of its own response): its silence-in, as the voices' stage
// would have given it.
static void OutputTail(Synth& s, const RenderPatch& rp, int16_t* out, uint32_t frames) {
    float silence[stretchFrames] = {};
    for (uint32_t first = 0; first < frames; first += stretchFrames) {
        uint32_t n = frames - first < stretchFrames ? frames - first : stretchFrames;
        OutputStage(s, rp, silence, out + 2 * first, n);
    }
}

uint32_t RenderStream(uint32_t, void* buffer, uint32_t length, void* user) {
    Synth& s = *(Synth*)user;
    // The patch as of the start of this call (engine/events.h).
    RenderPatch& rp = EngineBeginRender(s);
    WaveContext context{rp.antialias, &s.randomState};

    VoiceList voices;
    voices.active = 0;
    for (int v = 0; v < voiceCount; v++)
        if (s.ampEnvState[v].stage != Off) voices.list[voices.active++] = v;

    uint32_t frames = length / 4;
    float rate = (float)s.sampleRate;
    // The blocker off holds nothing; on, it is set for the rate, and once
    // it has rung out after the voices it holds nothing either.
    if (rp.dcBlock) DcBlockSetup(s.dcBlocker, s.sampleRate);
    if (!rp.dcBlock || DcBlockSettled(s.dcBlocker)) DcBlockReset(s.dcBlocker);
    // Nothing left to fade: the voices of an All Sound Off have ended.
    if (voices.active == 0 && s.soundOffFrames > 0) SoundOffEnd(s);
    s.renderedSilence = voices.active == 0;
    if (voices.active == 0) {
        // The LFO advances by the whole buffer in one step.
        std::memset(buffer, 0, length);
        if (rp.dcBlock && !DcBlockSettled(s.dcBlocker)) {
            uint64_t fpSaved = FlushDenormalsBegin();
            OutputTail(s, rp, (int16_t*)buffer, frames);
            FlushDenormalsEnd(fpSaved);
        }
        float lfo = WaveStep(s.lfoPhase, rp.lfoConfig, 1.0f, (float)frames / rate, context);
        WaveModulate(rp.oscConfig[0], lfo);
        WaveModulate(rp.oscConfig[1], lfo);
        EngineEndRender(s, rp);
        return length;
    }

    uint64_t fpSaved = FlushDenormalsBegin();
    VoiceStage* voiceStage = VoiceStageFor(s.renderPath, rp, voices);
    float sums[stretchFrames];
    int16_t* out = (int16_t*)buffer;
    for (uint32_t first = 0; first < frames; first += stretchFrames) {
        uint32_t n = frames - first < stretchFrames ? frames - first : stretchFrames;
        voiceStage(s, rp, context, voices, first, n, sums);
        OutputStage(s, rp, sums, out + 2 * first, n);
    }
    if (s.soundOffFrames > 0) SoundOffFade(s, out, frames);
    FlushDenormalsEnd(fpSaved);
    EngineEndRender(s, rp);
    return length;
}
