#include "tests/support/measure.h"

#include <algorithm>
#include <cmath>

#include "engine/voice.h"
#include "tests/support/patches.h"

std::vector<int16_t> RenderRaw(int frames, int block) {
    std::vector<int16_t> out((size_t)frames * 2);
    for (int done = 0; done < frames; done += block) {
        int n = std::min(block, frames - done);
        RenderStream(0, out.data() + (size_t)done * 2, (uint32_t)n * 4, &synth);
    }
    return out;
}

std::vector<float> Render(int frames, int block) {
    std::vector<int16_t> raw = RenderRaw(frames, block);
    std::vector<float> left((size_t)frames);
    for (int i = 0; i < frames; i++) left[i] = raw[(size_t)i * 2] / 32768.0f;
    return left;
}

static size_t End(const std::vector<float>& x, size_t to) { return to == 0 ? x.size() : to; }

double Rms(const std::vector<float>& x, size_t from, size_t to) {
    to = End(x, to);
    double s = 0;
    for (size_t i = from; i < to; i++) s += (double)x[i] * x[i];
    return to > from ? std::sqrt(s / (double)(to - from)) : 0.0;
}

double Mean(const std::vector<float>& x, size_t from, size_t to) {
    to = End(x, to);
    double s = 0;
    for (size_t i = from; i < to; i++) s += x[i];
    return to > from ? s / (double)(to - from) : 0.0;
}

double Peak(const std::vector<float>& x, size_t from, size_t to) {
    to = End(x, to);
    double p = 0;
    for (size_t i = from; i < to; i++) p = std::max(p, (double)std::fabs(x[i]));
    return p;
}

void Fft(std::vector<std::complex<double>>& a) {
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = -2.0 * M_PI / (double)len;
        std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; k++) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

static std::vector<double> WindowedPower(const std::vector<float>& x, size_t from, size_t n, size_t pad) {
    std::vector<std::complex<double>> a(n * pad);
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)n);
        a[i] = x[from + i] * w;
    }
    Fft(a);
    std::vector<double> p(a.size() / 2 + 1);
    for (size_t k = 0; k < p.size(); k++) p[k] = std::norm(a[k]);
    return p;
}

std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t from, size_t n) {
    return WindowedPower(x, from, n, 1);
}

double PeakHz(const std::vector<float>& x, double rate, double lo, double hi) {
    size_t n = 1;
    while (n * 2 <= x.size() && n < 65536) n *= 2;
    const size_t pad = 8;
    std::vector<double> p = WindowedPower(x, x.size() - n, n, pad);
    double binHz = rate / (double)(n * pad);
    size_t a = (size_t)std::max(1.0, lo / binHz), b = std::min(p.size() - 2, (size_t)(hi / binHz));
    size_t best = a;
    for (size_t k = a; k <= b; k++)
        if (p[k] > p[best]) best = k;
    double l = std::log(p[best - 1] + 1e-300), c = std::log(p[best] + 1e-300),
           r = std::log(p[best + 1] + 1e-300);
    double d = 0.5 * (l - r) / (l - 2 * c + r);
    return ((double)best + d) * binHz;
}

double Cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }
