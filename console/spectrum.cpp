#include "console/spectrum.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>

#include "base/all_zero.h"
#include "console/screen.h"

namespace {

// Cell kinds of the bar graph.
constexpr CharInfo emptyCell = {0x00, 0x10};       // blue
constexpr CharInfo lowerHalfCell = {0xDC, 0x17};   // grey cap in the lower half
constexpr CharInfo upperHalfCell = {0xDF, 0x27};   // grey cap over green
constexpr CharInfo fullCell = {0x00, 0x20};        // green
constexpr CharInfo noDataCell = {0x00, 0x40};      // red
constexpr uint8_t ultrasonicTint = 0x40;           // ORed into bands from 20 kHz

// floor(x + 0.5): the nearest whole bin, halves going up.
inline int Nearest(float x) { return (int)std::floor(x + 0.5f); }

// The FFT's plan and buffers, made once for the process (FFTW's planner is
// not for the audio thread, and the plan does not change).
struct SpectrumPlan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    float hann[spectrumSamples];
};
SpectrumPlan fft;

}  // namespace

void SpectrumBandsSetup(SpectrumBands& bands, uint32_t rate, float baseFrequency) {
    bands.count = 0;
    bands.cut = spectrumColumns;
    for (int b = 0; b < spectrumColumns; b++) bands.first[b] = bands.end[b] = 0;
    if (rate == 0 || !(baseFrequency > 0.0f)) return;

    // ratio = 2^(1/12) from the single-precision 1/12; every edge is stored
    // in single precision, so each band's upper edge is the previous one
    // times ratio, rounded.
    float ratio = (float)std::pow(2.0, (double)(1.0f / 12.0f));
    float edge = baseFrequency * 8192.0f / (float)rate / (float)std::sqrt((double)ratio);
    // Keeps the conversions defined for absurd bases; every real edge is far
    // below this.
    if (!(edge < 1.0e6f)) return;
    int start = Nearest(edge);
    if (start < 0) start = 0;
    bands.count = spectrumColumns;
    for (int b = 0; b < spectrumColumns; b++) {
        edge = edge * ratio;
        int end = Nearest(edge);
        if (end > spectrumBins) end = spectrumBins;
        int first = start;
        int last = end;
        if (start == end) {
            if (end == spectrumBins) {
                bands.count = b;
                break;
            }
            // Narrower than a bin: the single bin below its end, or bin 0
            // itself where the end is bin 0.
            if (end > 0) first = end - 1;
            else last = 1;
        }
        bands.first[b] = first;
        bands.end[b] = last;
        start = end;
    }
    int cut = Nearest((float)(12.0 * std::log2(20000.0 / (double)baseFrequency)));
    bands.cut = cut;
}

void DrawSpectrumBands(const float* fft, const SpectrumBands& bands) {
    float value[spectrumColumns] = {};
    for (int b = 0; b < bands.count; b++) {
        float sum = 0.0f;
        for (int k = bands.first[b]; k < bands.end[b]; k++) {
            float re = fft[2 * k], im = fft[2 * k + 1];
            sum += re * re + im * im;
        }
        value[b] = 4096.0f / (float)(bands.end[b] - bands.first[b]) * sum;
    }

    CharInfo block[spectrumRows][spectrumColumns];
    float t = 1.0f;  // 4^-r: the band value at which row r starts to fill
    for (int r = 0; r < spectrumRows; r++, t *= 0.25f) {
        for (int b = 0; b < spectrumColumns; b++) {
            if (b >= bands.count) {
                block[r][b] = noDataCell;
                continue;
            }
            float p = value[b];
            CharInfo cell = !(p >= t) ? emptyCell : p < 2.0f * t ? lowerHalfCell : p < 4.0f * t ? upperHalfCell : fullCell;
            if (b >= bands.cut) cell.attr |= ultrasonicTint;
            block[r][b] = cell;
        }
    }
    ScreenWriteBlock(screen, &block[0][0], Coord{spectrumColumns, spectrumRows}, Coord{0, 0}, Rect{0, 0, 79, 49});
}

void SpectrumOf(const float* samples, float* out) {
    if (!fft.plan) {
        fft.in = fftwf_alloc_real(spectrumSamples);
        fft.out = fftwf_alloc_complex(spectrumSamples / 2 + 1);
        fft.plan = fftwf_plan_dft_r2c_1d(spectrumSamples, fft.in, fft.out, FFTW_ESTIMATE);
        for (int i = 0; i < spectrumSamples; i++)
            fft.hann[i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * i / spectrumSamples));
    }
    for (int i = 0; i < spectrumSamples; i++) fft.in[i] = samples[i] * fft.hann[i];
    fftwf_execute(fft.plan);
    // A sine of amplitude A gives A N / 4 at its bin through the Hann window.
    const float scale = 2.0f / spectrumSamples;
    for (int k = 0; k <= spectrumSamples / 2; k++) {
        out[2 * k] = fft.out[k][0] * scale;
        out[2 * k + 1] = fft.out[k][1] * scale;
    }
    for (int k = spectrumSamples / 2 + 1; k < spectrumSamples; k++) {  // the conjugate half of a real signal
        out[2 * k] = out[2 * (spectrumSamples - k)];
        out[2 * k + 1] = -out[2 * (spectrumSamples - k) + 1];
    }
}

void DrawSpectrum(const float* latest, uint32_t rate, float baseFrequency) {
    // 64 KiB, local to the drawing as the FFT data of one frame.
    float values[spectrumFftValues];
    // The FFT of silence is all zeros (every product and sum of zeros is
    // zero, whatever its sign), so it is not taken.
    if (latest && !AllZero(latest, spectrumSamples)) SpectrumOf(latest, values);
    else std::memset(values, 0, sizeof values);
    SpectrumBands bands;
    SpectrumBandsSetup(bands, rate, baseFrequency);
    DrawSpectrumBands(values, bands);
}
