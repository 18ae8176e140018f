#include "effects/fx_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The LFO's rotation drifts off the unit circle by rounding; one Newton step
// towards radius 1 every so many frames (counted across calls, so the sound
// does not depend on the block sizes) keeps it there.
constexpr int modDelayRenormFrames = 256;

// A delay d(t) = centre (1 + depth sin(2 pi rate t)) in each channel, the right
// channel's sine `phaseDegrees` ahead. DirectX gives the depth as the share
// of the delay the LFO moves; the sweep is taken symmetric about the delay,
// so the flanger's 100 % runs from 0 to 4 ms and the chorus's 10 % from 14.4
// to 17.6 ms.
static void ModDelaySetup(ModDelayState& state, float rate, double delayMs, double depth, double lfoHz,
                          double phaseDegrees, double feedback, double wetPercent) {
    double centre = delayMs * 0.001 * rate;
    state.centre = (float)centre;
    state.swing = (float)(centre * depth);
    state.minDelay = 2.0f;
    state.feedback = (float)feedback;
    state.wet = (float)(wetPercent / 100.0);
    double step = 2.0 * fxPi * lfoHz / rate, offset = phaseDegrees * fxPi / 180.0;
    state.rotSin = (float)std::sin(step);
    state.rotCos = (float)std::cos(step);
    state.offsetSin = (float)std::sin(offset);
    state.offsetCos = (float)std::cos(offset);
    uint32_t longest = (uint32_t)std::ceil(centre * (1.0 + depth)) + 4;
    for (int c = 0; c < 2; c++) DelaySetup(state.line[c], state.store[c], modDelayCapacity, longest);
    ModDelayReset(state);
}

void ChorusSetup(ModDelayState& state, float rate) { ModDelaySetup(state, rate, 16.0, 0.10, 1.1, 90.0, 0.25, 50.0); }

void FlangerSetup(ModDelayState& state, float rate) { ModDelaySetup(state, rate, 2.0, 1.0, 0.25, 0.0, -0.5, 50.0); }

void ModDelayReset(ModDelayState& state) {
    for (DelayLine& line : state.line) DelayClear(line);
    state.lfoSin = 0.0f;
    state.lfoCos = 1.0f;
    state.renormCountdown = modDelayRenormFrames;
}

void ModDelayProcess(ModDelayState& state, float* left, float* right, int frames) {
    float s = state.lfoSin, c = state.lfoCos;
    const float rs = state.rotSin, rc = state.rotCos, os = state.offsetSin, oc = state.offsetCos;
    const float centre = state.centre, swing = state.swing, lo = state.minDelay;
    const float fb = state.feedback, wet = state.wet, dry = 1.0f - state.wet;
    DelayLine& l = state.line[0];
    DelayLine& r = state.line[1];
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
    state.lfoSin = s;
    state.lfoCos = c;
    state.renormCountdown = countdown;
}

void EchoSetup(EchoState& state, float rate) {
    state.length = std::clamp((uint32_t)std::lround(0.5 * rate), 1u, echoCapacity);
    state.feedback = 0.5f;
    state.wet = 0.5f;
    EchoReset(state);
}

void EchoReset(EchoState& state) {
    for (float* ring : state.store) std::memset(ring, 0, sizeof(float) * state.length);
    state.pos = 0;
}

// Each ring holds exactly `length` samples: the slot about to be overwritten
// is the input of `length` frames ago plus its feedback.
void EchoProcess(EchoState& state, float* left, float* right, int frames) {
    float* l = state.store[0];
    float* r = state.store[1];
    const uint32_t length = state.length;
    const float fb = state.feedback, wet = state.wet, dry = 1.0f - state.wet;
    uint32_t pos = state.pos;
    for (int i = 0; i < frames; i++) {
        float yl = l[pos], yr = r[pos];
        float xl = left[i], xr = right[i];
        l[pos] = xl + fb * yl;
        r[pos] = xr + fb * yr;
        left[i] = dry * xl + wet * yl;
        right[i] = dry * xr + wet * yr;
        if (++pos == length) pos = 0;
    }
    state.pos = pos;
}
