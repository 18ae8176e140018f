#include "effects/fx_dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void CompressorInit(CompressorState& state, float rate) {
    state.rate = rate;
    state.predelayLength = 1;
    state.makeup = 1.0f;
    CompressorReset(state);
}

void CompressorConfigure(CompressorState& state, const CompressorSettings& s) {
    const double rate = state.rate;
    const double thresholdDb = FxDecimal(s.threshold), ratio = FxDecimal(s.ratio), attackMs = FxDecimal(s.attack),
                 releaseMs = FxDecimal(s.release), predelayMs = FxDecimal(s.predelay), gainDb = FxDecimal(s.gain);
    state.predelayLength = std::clamp((uint32_t)std::lround(predelayMs * 0.001 * rate), 1u, compressorPredelayCapacity);
    if (state.pos >= state.predelayLength) state.pos = 0;
    // Time constants: the level covers 1 - 1/e of a step in the attack time
    // going up, in the release time going down.
    state.attackCoef = (float)(1.0 - std::exp(-1.0 / (attackMs * 0.001 * rate)));
    state.releaseCoef = (float)(1.0 - std::exp(-1.0 / (releaseMs * 0.001 * rate)));
    state.threshold = (float)std::pow(10.0, thresholdDb / 20.0);
    state.slope = (float)(1.0 / ratio - 1.0);
    state.makeup = (float)std::pow(10.0, gainDb / 20.0);
}

// The whole ring a predelay can use at this rate is cleared, so a longer
// predelay set later reads no level of an earlier instance.
void CompressorReset(CompressorState& state) {
    uint32_t inUse = std::clamp((uint32_t)std::lround(0.004 * state.rate), 1u, compressorPredelayCapacity);
    std::memset(state.predelay, 0, sizeof(float) * std::max(inUse, state.predelayLength));
    state.pos = 0;
    state.peak = state.env = 0.0f;
    state.gain = state.makeup;
    state.gainStep = 0.0f;
    state.countdown = 0;
}

// Above the threshold the output level follows threshold (level /
// threshold)^(1 / ratio): gain = (level / threshold)^(1 / ratio - 1). The
// level is a smooth decoupled peak detector (Giannoulis, Massberg and Reiss,
// "Digital Dynamic Range Compressor Design", JAES 2012): a peak that jumps
// up and falls with the release time, then a one-pole with the attack time,
// so a steady tone reads its crest (a 10 ms one-pole alone on the
// rectified signal would settle about 0.8 dB under a sine's crest). The
// detector sees the input `predelay` late, so compression starts that long
// after the threshold is crossed; the audio itself is not delayed. Ticks run
// on across calls, so the output does not depend on the block sizes.
// One frame of the detector: the delayed level into the peak, the peak into
// the envelope.
static inline void DetectorStep(float& peak, float& env, float late, float attack, float release) {
    peak = std::max(late, peak + release * (late - peak));
    env += attack * (peak - env);
}

// The per-frame step that ramps the gain over the next tick towards its
// target at this envelope.
static inline float TickStep(const CompressorState& state, float env, float gain) {
    float target = state.makeup;
    if (env > state.threshold) target *= std::pow(env / state.threshold, state.slope);
    return (target - gain) * (1.0f / compressorTick);
}

void CompressorProcess(CompressorState& state, float* left, float* right, int frames) {
    float peak = state.peak, env = state.env, gain = state.gain, step = state.gainStep;
    const float attack = state.attackCoef, release = state.releaseCoef;
    const uint32_t length = state.predelayLength;
    uint32_t pos = state.pos;
    int countdown = state.countdown;
    for (int i = 0; i < frames; i++) {
        if (countdown == 0) {
            step = TickStep(state, env, gain);
            countdown = compressorTick;
        }
        countdown--;
        float level = std::max(std::fabs(left[i]), std::fabs(right[i]));
        float late = state.predelay[pos];
        state.predelay[pos] = level;
        if (++pos == length) pos = 0;
        DetectorStep(peak, env, late, attack, release);
        gain += step;
        left[i] *= gain;
        right[i] *= gain;
    }
    state.peak = peak;
    state.env = env;
    state.gain = gain;
    state.gainStep = step;
    state.pos = pos;
    state.countdown = countdown;
}

// The peak and the envelope need not reach 0: with denormals flushed, a
// peak whose fall per frame (release x peak) flushes to 0 stays where it is
// (about 1e-35 at 8000 Hz). What counts is that a frame of silence leaves
// them, and the gain, as they are.
bool CompressorQuiet(const CompressorState& state) {
    float peak = state.peak, env = state.env;
    DetectorStep(peak, env, 0.0f, state.attackCoef, state.releaseCoef);
    if (peak != state.peak || env != state.env) return false;
    float step = TickStep(state, env, state.gain);
    return step == state.gainStep && state.gain + step == state.gain &&
           AllZero(state.predelay, compressorPredelayCapacity);
}

void CompressorIdle(CompressorState& state, int frames) {
    state.pos = (uint32_t)(((uint64_t)state.pos + (uint64_t)frames) % state.predelayLength);
    // Each frame counts down from the tick's compressorTick: the count is
    // the old one less the frames, modulo the tick.
    int countdown = (state.countdown - frames % compressorTick) % compressorTick;
    state.countdown = countdown < 0 ? countdown + compressorTick : countdown;
}

void DistortionInit(DistortionState& state, float rate) {
    state.rate = rate;
    DistortionReset(state);
}

void DistortionConfigure(DistortionState& state, const DistortionSettings& s) {
    const double rate = state.rate;
    const double gainDb = FxDecimal(s.gain), edge = FxDecimal(s.edge) / 100.0, bandCentre = FxDecimal(s.postEqCentre),
                 bandWidth = FxDecimal(s.postEqBandwidth), lowPass = FxDecimal(s.preLowPassCutoff);
    double top = rate / 3.0;
    state.lowPass = BiquadLowPass(std::min(lowPass, top), std::sqrt(0.5), rate);
    state.band = BiquadBandPass(std::min(bandCentre, top), std::min(bandWidth, top), rate);
    // Edge 0 leaves the shaper straight, edge towards 100 % makes it a hard
    // clip; 15 % gives k = 0.71: half scale comes out 2.6 dB under the
    // shaper's small-signal slope.
    state.knee = (float)(4.0 * edge / (1.0 - std::min(edge, 0.99)));
    state.gain = (float)std::pow(10.0, gainDb / 20.0);
}

void DistortionReset(DistortionState& state) {
    for (int c = 0; c < 2; c++) state.lowPassMem[c] = state.bandMem[c] = BiquadState{0.0f, 0.0f};
}

// Low-pass, then the odd shaper s = (1 + k) x / (1 + k |x|) (unity at full
// scale, bounded by (1 + k) / k for any input), then the band of added
// harmonics lifted by mixing its band-pass back in, then the output gain.
void DistortionProcess(DistortionState& state, float* left, float* right, int frames) {
    const float k = state.knee, g = state.gain;
    const BiquadCoeffs lowPass = state.lowPass, band = state.band;
    BiquadState lpl = state.lowPassMem[0], lpr = state.lowPassMem[1];
    BiquadState bpl = state.bandMem[0], bpr = state.bandMem[1];
    for (int i = 0; i < frames; i++) {
        float vl = BiquadStep(lowPass, lpl, left[i]), vr = BiquadStep(lowPass, lpr, right[i]);
        float sl = (1.0f + k) * vl / (1.0f + k * std::fabs(vl)), sr = (1.0f + k) * vr / (1.0f + k * std::fabs(vr));
        left[i] = g * (sl + BiquadStep(band, bpl, sl));
        right[i] = g * (sr + BiquadStep(band, bpr, sr));
    }
    state.lowPassMem[0] = lpl, state.lowPassMem[1] = lpr;
    state.bandMem[0] = bpl, state.bandMem[1] = bpr;
}

static bool BiquadQuiet(const BiquadState& m) { return m.z1 == 0.0f && m.z2 == 0.0f; }

bool DistortionQuiet(const DistortionState& state) {
    for (int c = 0; c < 2; c++)
        if (!BiquadQuiet(state.lowPassMem[c]) || !BiquadQuiet(state.bandMem[c])) return false;
    return true;
}

void GargleInit(GargleState& state, float rate) {
    state.rate = rate;
    state.step = 0;
    state.square = false;
    GargleReset(state);
}

void GargleConfigure(GargleState& state, const GargleSettings& s) {
    state.step = (uint32_t)std::lround(FxDecimal(s.rate) / state.rate * 4294967296.0);
    state.square = s.waveShape >= 0.5f;
}

// The triangle starts at its zero, half a cycle in.
void GargleReset(GargleState& state) { state.phase = 0x80000000u; }

// triangle = |phase / 2^31 - 1|: 1 at phase 0, 0 half way; the square is 1
// over the quarter either side of phase 0.
void GargleProcess(GargleState& state, float* left, float* right, int frames) {
    uint32_t phase = state.phase;
    const uint32_t step = state.step;
    if (state.square) {
        for (int i = 0; i < frames; i++) {
            float gate = phase - 0x40000000u >= 0x80000000u ? 1.0f : 0.0f;
            left[i] *= gate;
            right[i] *= gate;
            phase += step;
        }
        state.phase = phase;
        return;
    }
    for (int i = 0; i < frames; i++) {
        float tri = std::fabs((float)phase * (1.0f / 2147483648.0f) - 1.0f);
        left[i] *= tri;
        right[i] *= tri;
        phase += step;
    }
    state.phase = phase;
}

void GargleIdle(GargleState& state, int frames) { state.phase += state.step * (uint32_t)frames; }

void ParamEqInit(ParamEqState& state, float rate) {
    state.rate = rate;
    ParamEqReset(state);
}

void ParamEqConfigure(ParamEqState& state, const ParamEqSettings& s) {
    const double centre = FxDecimal(s.centre), semitones = FxDecimal(s.bandwidth), gainDb = FxDecimal(s.gain);
    state.band = BiquadPeaking(std::min(centre, state.rate / 3.0), semitones / 12.0, gainDb, state.rate);
}

void ParamEqReset(ParamEqState& state) {
    for (BiquadState& m : state.mem) m = BiquadState{0.0f, 0.0f};
}

void ParamEqProcess(ParamEqState& state, float* left, float* right, int frames) {
    const BiquadCoeffs band = state.band;
    BiquadState ml = state.mem[0], mr = state.mem[1];
    for (int i = 0; i < frames; i++) {
        left[i] = BiquadStep(band, ml, left[i]);
        right[i] = BiquadStep(band, mr, right[i]);
    }
    state.mem[0] = ml, state.mem[1] = mr;
}

bool ParamEqQuiet(const ParamEqState& state) { return BiquadQuiet(state.mem[0]) && BiquadQuiet(state.mem[1]); }
