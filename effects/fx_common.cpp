#include "effects/fx_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The first of 1..9 significant digits whose decimal d = round(v 10^p) / 10^p
// rounds back to v. Below 10^22 the powers of ten are exact doubles, so d is
// one correctly rounded division (or product): the double nearest the
// decimal, as a literal of it would be.
double FxDecimal(float value) {
    double v = value;
    if (v == 0.0 || !std::isfinite(v)) return v;
    static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    int exponent = (int)std::floor(std::log10(std::fabs(v)));
    for (int digits = 1; digits <= 9; digits++) {
        int p = digits - 1 - exponent;  // decimals
        if (p > 22 || p < -22) return v;
        double d = p >= 0 ? std::nearbyint(v * powers[p]) / powers[p] : std::nearbyint(v / powers[-p]) * powers[-p];
        if ((float)d == value) return d;
    }
    return v;
}

void DelaySetup(DelayLine& line, float* storage, uint32_t capacity, uint32_t longest) {
    uint32_t length = PowerOfTwoAtLeast(std::max(longest, 1u));
    line.data = storage;
    line.mask = std::min(length, capacity) - 1;
    line.write = 0;
    DelayClear(line);
}

void DelayClear(DelayLine& line) {
    std::memset(line.data, 0, sizeof(float) * ((size_t)line.mask + 1));
    line.write = 0;
}

static BiquadCoeffs Normalise(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {(float)(b0 / a0), (float)(b1 / a0), (float)(b2 / a0), (float)(a1 / a0), (float)(a2 / a0)};
}

BiquadCoeffs BiquadLowPass(double freq, double q, double rate) {
    double w = 2.0 * fxPi * freq / rate, cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    return Normalise((1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

BiquadCoeffs BiquadBandPass(double freq, double bandwidth, double rate) {
    double w = 2.0 * fxPi * freq / rate, cw = std::cos(w), alpha = std::sin(w) * bandwidth / (2.0 * freq);
    return Normalise(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

// alpha = sin w sinh(ln 2 / 2 * octaves * w / sin w), A = 10^(gain / 40).
BiquadCoeffs BiquadPeaking(double freq, double octaves, double gainDb, double rate) {
    double w = 2.0 * fxPi * freq / rate, cw = std::cos(w), sw = std::sin(w);
    double alpha = sw * std::sinh(std::log(2.0) / 2.0 * octaves * w / sw);
    double a = std::pow(10.0, gainDb / 40.0);
    return Normalise(1.0 + alpha * a, -2.0 * cw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cw, 1.0 - alpha / a);
}

// From (1 - p)^2 = g^2 (1 - 2 p c + p^2) with c = cos w:
//   (1 - g^2) p^2 - 2 (1 - g^2 c) p + (1 - g^2) = 0,
//   p = ((1 - g^2 c) - sqrt((1 - g^2 c)^2 - (1 - g^2)^2)) / (1 - g^2).
float OnePolePoleForGain(double gain, double freq, double rate, double maxPole) {
    double g2 = gain * gain;
    if (g2 >= 1.0) return 0.0f;
    double c = std::cos(2.0 * fxPi * freq / rate);
    double b = 1.0 - g2 * c, k = 1.0 - g2;
    double p = (b - std::sqrt(std::max(0.0, b * b - k * k))) / k;
    return (float)std::clamp(p, 0.0, maxPole);
}

float OnePolePoleForCorner(double freq, double rate) { return (float)std::exp(-2.0 * fxPi * freq / rate); }
