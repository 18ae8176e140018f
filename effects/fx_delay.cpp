#include "effects/fx_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The LFO's rotation drifts off the unit circle by rounding; one Newton step
// towards radius 1 every so many frames (counted across calls, so the sound
// does not depend on the block sizes) keeps it there.
constexpr int modDelayRenormFrames = 256;

// DirectX's phase choices, -180 to 180 degrees in steps of 90.
static double PhaseDegrees(float choice) { return 90.0 * (std::clamp((double)choice, 0.0, 4.0) - 2.0); }

void ModDelayInit(ModDelayState& state, float rate, double longestMs) {
    state.rate = rate;
    uint32_t longest = (uint32_t)std::ceil(2.0 * longestMs * 0.001 * rate) + 4;
    for (int c = 0; c < 2; c++) DelaySetup(state.line[c], state.store[c], modDelayCapacity, longest);
    state.triangle = false;
    ModDelayReset(state);
}

// A delay d(t) = centre (1 + depth lfo(t)) in each channel, the right
// channel's LFO `phase` ahead. DirectX gives the depth as the share of the
// delay the LFO moves; the sweep is taken symmetric about the delay, so the
// flanger's default 100 % runs from 0 to 4 ms and the chorus's 10 % from
// 14.4 to 17.6 ms.
void ModDelayConfigure(ModDelayState& state, const ModDelaySettings& s) {
    const double rate = state.rate;
    double delayMs = FxDecimal(s.delay), depth = FxDecimal(s.depth) / 100.0, lfoHz = FxDecimal(s.frequency);
    double centre = delayMs * 0.001 * rate;
    state.centre = (float)centre;
    state.swing = (float)(centre * depth);
    state.minDelay = 2.0f;
    state.feedback = (float)(FxDecimal(s.feedback) / 100.0);
    state.wet = (float)(FxDecimal(s.wetDryMix) / 100.0);
    state.triangle = s.waveform < 0.5f;
    double step = 2.0 * fxPi * lfoHz / rate, offset = PhaseDegrees(s.phase) * fxPi / 180.0;
    state.rotSin = (float)std::sin(step);
    state.rotCos = (float)std::cos(step);
    state.offsetSin = (float)std::sin(offset);
    state.offsetCos = (float)std::cos(offset);
    state.triStep = (float)(lfoHz / rate);
    double lead = PhaseDegrees(s.phase) / 360.0;
    state.triOffset = (float)(lead < 0.0 ? lead + 1.0 : lead);
}

void ModDelayReset(ModDelayState& state) {
    for (DelayLine& line : state.line) DelayClear(line);
    state.lfoSin = 0.0f;
    state.lfoCos = 1.0f;
    state.renormCountdown = modDelayRenormFrames;
    state.triPhase = 0.0f;
}

// The triangle in step with the sine: 0 at phase 0, 1 at a quarter, -1 at
// three quarters; p within [0, 1).
static inline float Triangle(float p) {
    return p < 0.25f ? 4.0f * p : p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f;
}

// One frame of each LFO, shared by ModDelayProcess and ModDelayIdle so that
// an idle stretch moves them exactly as processing would. The triangle's
// phase in [0, 1); the sine's phasor (s, c) turned by (rs, rc), pulled back
// onto the unit circle when the countdown runs out.
static inline void TriangleLfoStep(float& p, float step) {
    p += step;
    if (p >= 1.0f) p -= 1.0f;
}

static inline void SineLfoStep(float& s, float& c, float rs, float rc, int& countdown) {
    float ns = s * rc + c * rs;
    c = c * rc - s * rs;
    s = ns;
    if (--countdown == 0) {
        float k = 1.5f - 0.5f * (s * s + c * c);
        s *= k;
        c *= k;
        countdown = modDelayRenormFrames;
    }
}

void ModDelayProcess(ModDelayState& state, float* left, float* right, int frames) {
    float s = state.lfoSin, c = state.lfoCos;
    const float rs = state.rotSin, rc = state.rotCos, os = state.offsetSin, oc = state.offsetCos;
    const float centre = state.centre, swing = state.swing, lo = state.minDelay;
    const float fb = state.feedback, wet = state.wet, dry = 1.0f - state.wet;
    DelayLine& l = state.line[0];
    DelayLine& r = state.line[1];
    if (state.triangle) {
        float p = state.triPhase;
        const float step = state.triStep, lead = state.triOffset;
        for (int i = 0; i < frames; i++) {
            float pr = p + lead;
            if (pr >= 1.0f) pr -= 1.0f;
            float dl = std::max(centre + swing * Triangle(p), lo), dr = std::max(centre + swing * Triangle(pr), lo);
            float tl = DelayTapCubic(l, dl), tr = DelayTapCubic(r, dr);
            float xl = left[i], xr = right[i];
            DelayPush(l, xl + fb * tl);
            DelayPush(r, xr + fb * tr);
            left[i] = dry * xl + wet * tl;
            right[i] = dry * xr + wet * tr;
            TriangleLfoStep(p, step);
        }
        state.triPhase = p;
        return;
    }
    int countdown = state.renormCountdown;
    for (int i = 0; i < frames; i++) {
        float sr = s * oc + c * os;  // sin(phase + offset)
        float dl = std::max(centre + swing * s, lo), dr = std::max(centre + swing * sr, lo);
        float tl = DelayTapCubic(l, dl), tr = DelayTapCubic(r, dr);
        float xl = left[i], xr = right[i];
        DelayPush(l, xl + fb * tl);
        DelayPush(r, xr + fb * tr);
        left[i] = dry * xl + wet * tl;
        right[i] = dry * xr + wet * tr;
        SineLfoStep(s, c, rs, rc, countdown);
    }
    state.lfoSin = s;
    state.lfoCos = c;
    state.renormCountdown = countdown;
}

bool ModDelayQuiet(const ModDelayState& state) { return DelayQuiet(state.line[0]) && DelayQuiet(state.line[1]); }

void ModDelayIdle(ModDelayState& state, int frames) {
    if (state.triangle) {
        float p = state.triPhase;
        for (int i = 0; i < frames; i++) TriangleLfoStep(p, state.triStep);
        state.triPhase = p;
        return;
    }
    float s = state.lfoSin, c = state.lfoCos;
    int countdown = state.renormCountdown;
    for (int i = 0; i < frames; i++) SineLfoStep(s, c, state.rotSin, state.rotCos, countdown);
    state.lfoSin = s;
    state.lfoCos = c;
    state.renormCountdown = countdown;
}

void ModDelayDelivery(const ModDelayState& state, uint32_t& frames, float& direct) {
    frames = (uint32_t)std::max(state.centre - state.swing, state.minDelay);
    direct = 1.0f - state.wet;
}

void EchoInit(EchoState& state, float rate) {
    state.rate = rate;
    state.length = std::clamp((uint32_t)std::lround(2.0 * rate) + 1, 2u, echoCapacity);
    state.delay[0] = state.delay[1] = 1;
    state.feedback = state.wet = 0.0f;
    state.pingPong = false;
    EchoReset(state);
}

void EchoConfigure(EchoState& state, const EchoSettings& s) {
    const double ms[2] = {FxDecimal(s.leftDelay), FxDecimal(s.rightDelay)};
    for (int c = 0; c < 2; c++)
        state.delay[c] = std::clamp((uint32_t)std::lround(ms[c] / 1000.0 * state.rate), 1u, state.length - 1);
    state.feedback = (float)(FxDecimal(s.feedback) / 100.0);
    state.wet = (float)(FxDecimal(s.wetDryMix) / 100.0);
    state.pingPong = s.panDelay >= 0.5f;
}

void EchoReset(EchoState& state) {
    for (float* ring : state.store) std::memset(ring, 0, sizeof(float) * state.length);
    state.write = 0;
}

// Each channel's ring holds its input plus the fed-back echo; the echo is
// that sum `delay` frames ago. With ping-pong each channel's echo is fed
// back into the other's ring, so the repeats cross from side to side.
void EchoProcess(EchoState& state, float* left, float* right, int frames) {
    float* l = state.store[0];
    float* r = state.store[1];
    const uint32_t length = state.length, dl = state.delay[0], dr = state.delay[1];
    const float fb = state.feedback, wet = state.wet, dry = 1.0f - state.wet;
    const bool cross = state.pingPong;
    uint32_t w = state.write;
    for (int i = 0; i < frames; i++) {
        float yl = l[w >= dl ? w - dl : w + length - dl], yr = r[w >= dr ? w - dr : w + length - dr];
        float xl = left[i], xr = right[i];
        l[w] = xl + fb * (cross ? yr : yl);
        r[w] = xr + fb * (cross ? yl : yr);
        left[i] = dry * xl + wet * yl;
        right[i] = dry * xr + wet * yr;
        if (++w == length) w = 0;
    }
    state.write = w;
}

bool EchoQuiet(const EchoState& state) {
    return AllZero(state.store[0], state.length) && AllZero(state.store[1], state.length);
}

void EchoDelivery(const EchoState& state, uint32_t& frames, float& direct) {
    frames = std::min(state.delay[0], state.delay[1]);
    direct = 1.0f - state.wet;
}
