#include "tests/support/loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The analogue prototypes of the BS.1770 weighting's two stages (corner in
// Hz, gain in dB, Q), as derived from the standard's 48 kHz coefficients.
constexpr double shelfHz = 1681.974450955533, shelfDb = 3.999843853973347, shelfQ = 0.7071752369554196;
constexpr double highPassHz = 38.13547087602444, highPassQ = 0.5003270373238773;

struct Biquad {
    const double* c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Step(double x) {
        double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The K-weighted signal's square, sample by sample.
std::vector<double> WeightedSquares(const std::vector<float>& x, const KWeighting& k) {
    Biquad shelf{k.shelf}, highPass{k.highPass};
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); i++) {
        double y = highPass.Step(shelf.Step(x[i]));
        out[i] = y * y;
    }
    return out;
}

double BlockLoudness(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); }

// I0, the modified Bessel function of the first kind, by its series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

KWeighting KWeightingFor(double rate) {
    KWeighting w;
    double k = std::tan(M_PI * shelfHz / rate);
    double vh = std::pow(10.0, shelfDb / 20.0);
    double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / shelfQ + k * k;
    w.shelf[0] = (vh + vb * k / shelfQ + k * k) / a0;
    w.shelf[1] = 2.0 * (k * k - vh) / a0;
    w.shelf[2] = (vh - vb * k / shelfQ + k * k) / a0;
    w.shelf[3] = 2.0 * (k * k - 1.0) / a0;
    w.shelf[4] = (1.0 - k / shelfQ + k * k) / a0;
    k = std::tan(M_PI * highPassHz / rate);
    a0 = 1.0 + k / highPassQ + k * k;
    w.highPass[0] = 1.0;
    w.highPass[1] = -2.0;
    w.highPass[2] = 1.0;
    w.highPass[3] = 2.0 * (k * k - 1.0) / a0;
    w.highPass[4] = (1.0 - k / highPassQ + k * k) / a0;
    return w;
}

double IntegratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double rate) {
    KWeighting k = KWeightingFor(rate);
    std::vector<double> l = WeightedSquares(left, k), r = WeightedSquares(right, k);
    // 400 ms blocks every 100 ms; a block's mean square summed over the
    // channels.
    size_t block = (size_t)std::lround(0.4 * rate), hop = (size_t)std::lround(0.1 * rate);
    std::vector<double> blocks;
    for (size_t start = 0; start + block <= l.size(); start += hop) {
        double sum = 0;
        for (size_t i = start; i < start + block; i++) sum += l[i] + r[i];
        blocks.push_back(sum / (double)block);
    }
    auto gatedMean = [&](double gate, double& mean) {
        double sum = 0;
        size_t n = 0;
        for (double z : blocks)
            if (BlockLoudness(z) > gate) sum += z, n++;
        mean = n ? sum / (double)n : 0.0;
        return n > 0;
    };
    double mean;
    if (!gatedMean(-70.0, mean)) return -std::numeric_limits<double>::infinity();
    double relative = BlockLoudness(mean) - 10.0;
    if (!gatedMean(std::max(relative, -70.0), mean)) return -std::numeric_limits<double>::infinity();
    return BlockLoudness(mean);
}

double TruePeak(const std::vector<float>& x) {
    // Windowed-sinc interpolation at the three points between samples
    // (phases 1/4, 2/4, 3/4) from 32 neighbours: a Kaiser window (beta 8)
    // keeps the ripple of the passband far below the 0.1 dB that matters.
    constexpr int half = 16, phases = 4;
    double taps[phases][2 * half];
    for (int p = 1; p < phases; p++) {
        for (int i = -half + 1; i <= half; i++) {
            double t = (double)p / phases - i;
            double u = t / (half + 0.5);
            double window = BesselI0(8.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / BesselI0(8.0);
            taps[p][i + half - 1] = std::sin(M_PI * t) / (M_PI * t) * window;
        }
    }
    double peak = 0;
    size_t n = x.size();
    for (size_t j = 0; j < n; j++) {
        peak = std::max(peak, (double)std::fabs(x[j]));
        for (int p = 1; p < phases; p++) {
            double y = 0;
            for (int i = -half + 1; i <= half; i++) {
                long at = (long)j + i;
                if (at >= 0 && at < (long)n) y += taps[p][i + half - 1] * x[(size_t)at];
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

double Decibels(double x) { return x > 0 ? 20.0 * std::log10(x) : -std::numeric_limits<double>::infinity(); }
