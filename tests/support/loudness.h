// Loudness and true peak as ITU-R BS.1770-4 measures them, for judging
// rendered patches: K-weighting (a high shelf of +4 dB above some 1.7 kHz,
// then a high-pass near 38 Hz), mean square per channel over 400 ms blocks
// that overlap by 75 %, an absolute gate at -70 LUFS and a relative gate
// 10 LU below the loudness of the blocks that pass it. Stereo, both channels
// weighted 1. Samples are fractions of full scale; rates any.
#pragma once

#include <vector>

// The two biquads of the K-weighting at `rate`, each {b0, b1, b2, a1, a2}
// (a0 = 1), from the analogue prototype the standard's 48 kHz table comes
// from (its corner, gain and Q, by the bilinear transform), so a rate of
// 48000 gives that table.
struct KWeighting {
    double shelf[5];
    double highPass[5];
};
KWeighting KWeightingFor(double rate);

// Integrated loudness in LUFS of the two channels (of equal length); -inf
// when no block passes the absolute gate.
double IntegratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double rate);

// The largest magnitude of the signal between its samples, as a 4x
// oversampling interpolator finds it (BS.1770-4 Annex 2), linear: 1 is full
// scale.
double TruePeak(const std::vector<float>& x);

// 20 log10(x), -inf at 0.
double Decibels(double x);
