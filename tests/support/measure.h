// Measuring helpers for rendered sound: rendering to float, level, DC,
// pitch and spectra.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

// Renders `frames` frames of the tests' instance (tests/support/patches.h) in
// RenderStream calls of `block` frames.
std::vector<int16_t> RenderRaw(int frames, int block = 480);
// The left channel of RenderRaw as floats (sample / 32768).
std::vector<float> Render(int frames, int block = 480);

// Over [from, to) of x; to = 0 means the end.
double Rms(const std::vector<float>& x, size_t from = 0, size_t to = 0);
double Mean(const std::vector<float>& x, size_t from = 0, size_t to = 0);
double Peak(const std::vector<float>& x, size_t from = 0, size_t to = 0);

// In-place radix-2 FFT; the size must be a power of two.
void Fft(std::vector<std::complex<double>>& a);

// |X(k)|^2, k = 0..n/2, of the Hann-windowed first n samples of x from `from`
// (n a power of two).
std::vector<double> PowerSpectrum(const std::vector<float>& x, size_t from, size_t n);

// Frequency of the strongest spectral peak between lo and hi Hz, refined by
// parabolic interpolation of the log magnitude (8x zero padding).
double PeakHz(const std::vector<float>& x, double rate, double lo, double hi);

double Cents(double f, double reference);
