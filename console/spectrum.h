// The spectrum analyser in rows 0..7: one column per semitone, column c the
// band centred on note 12 x keyOctave + c, so every key of row 8 sits under
// the band of the note it plays. Each row spans a factor 4 of band value
// (about 6 dB), each half cell a factor 2; the bottom row shows a cap from
// 1/16384, the top row is full from 4. Bands from 20 kHz up are tinted red,
// bands beyond the FFT's last bin (half the rate) are red. Main thread only.
//
// It is handed the latest 8192 samples of the output and takes their
// 8192-point FFT (Hann window; a full-scale sine gives a peak magnitude of
// about 0.5): bin k stands for k x rate / 8192 Hz; bins 0..4095 are used.
#pragma once

#include <cstdint>

constexpr int spectrumColumns = 80;
constexpr int spectrumRows = 8;
constexpr int spectrumBins = 4096;     // the bins below half the rate
constexpr int spectrumSamples = 8192;     // the FFT's length
constexpr int spectrumFftValues = 16384;  // 8192 (real, imaginary) pairs

// The bins of each band: band b sums bins first[b] .. end[b] - 1.
struct SpectrumBands {
    int32_t first[spectrumColumns];
    int32_t end[spectrumColumns];
    int32_t count;  // bands with data, from band 0 (0..80)
    int32_t cut;    // the first band at or above 20 kHz
};

// The band edges for the rate (Hz) and the frequency of band 0's centre:
// edges a quarter tone either side of each semitone, rounded to the nearest
// bin (halves up), each band starting where the previous one ended. A band
// narrower than one bin takes the single bin just below its end (bin 0 when
// its end is bin 0, at rates above about 16,860 times the base); the bands
// stop at the first one that would start at bin 4096. A rate of 0 gives no
// bands with data.
void SpectrumBandsSetup(SpectrumBands& bands, uint32_t rate, float baseFrequency);

// Draws the 80 x 8 cell block of rows 0..7 from 8192 complex FFT values
// (interleaved pairs); only bins 0..4095 are read. A band's value is its
// mean power per bin times 4096.
void DrawSpectrumBands(const float* fft, const SpectrumBands& bands);

// The complex FFT of spectrumSamples samples (oldest first) as 8192
// interleaved (real, imaginary) pairs into out[spectrumFftValues]. The
// FFTW plan is made at the first call.
void SpectrumOf(const float* samples, float* out);

// One frame: the FFT of the latest output, drawn with the bands of this
// rate and base. Without output (null) the columns are drawn as silence;
// output that is all zeros is drawn so too, without taking its FFT (which
// is all zeros).
void DrawSpectrum(const float* latest, uint32_t rate, float baseFrequency);
