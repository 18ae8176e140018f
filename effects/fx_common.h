// Building blocks shared by the output-stream effects: ring-buffer delay
// lines over caller-owned static storage, biquad and one-pole filters and
// their coefficient design, and the reading of a setting. Everything here
// runs on the audio thread but DelaySetup, which runs when the effects are
// prepared; the designs run there and when a setting changes. Frequencies in
// Hz, delays in samples, rates in frames per second.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/all_zero.h"

// A setting as the decimal it was given as: the float nearest 1.1 is
// 1.10000002384..., but the effects' arithmetic is double, and DirectX's
// defaults are decimals (1.1 Hz, 1.49 s). Returns the double nearest the
// shortest decimal of at most 9 significant digits that rounds to `value`,
// so a setting computes exactly as its decimal would. No text, no
// allocation: safe on the audio thread.
double FxDecimal(float value);

// Highest rate the static buffers are sized for.
constexpr uint32_t fxMaxRate = 192000;
constexpr double fxPi = 3.14159265358979323846;

// Smallest power of two >= n (n >= 1); sizes the rings at compile time.
constexpr uint32_t PowerOfTwoAtLeast(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// A ring over `data`, whose length (mask + 1) is the smallest power of two
// holding the delays in use at the current rate.
struct DelayLine {
    float* data;
    uint32_t mask;
    uint32_t write;  // where the next sample goes
};

// Points the line at `storage` (capacity floats, a power of two) with room
// for delays up to `longest` samples; clears it.
void DelaySetup(DelayLine& line, float* storage, uint32_t capacity, uint32_t longest);
// Zeroes the part of the storage in use and rewinds.
void DelayClear(DelayLine& line);

// AllZero (base/all_zero.h) tells a memory that silence leaves silent. It
// reads them all: for the effects' quiet checks, which run now and then while
// the input is silent, never per frame.
// The part of the line's storage in use holds only zeros: whatever is read
// from it, wherever `write` stands, is zero.
inline bool DelayQuiet(const DelayLine& line) { return AllZero(line.data, (size_t)line.mask + 1); }

inline void DelayPush(DelayLine& line, float x) {
    line.data[line.write] = x;
    line.write = (line.write + 1) & line.mask;
}
// The sample pushed `delay` pushes ago: 1 is the latest. Safe for
// 1 <= delay <= mask + 1.
inline float DelayTap(const DelayLine& line, uint32_t delay) {
    return line.data[(line.write - delay) & line.mask];
}
// Catmull-Rom interpolation between the integer taps around `delay`; safe for
// 2 <= delay <= mask - 2.
inline float DelayTapCubic(const DelayLine& line, float delay) {
    uint32_t whole = (uint32_t)delay;
    float t = delay - (float)whole;
    float ym1 = DelayTap(line, whole - 1), y0 = DelayTap(line, whole);
    float y1 = DelayTap(line, whole + 1), y2 = DelayTap(line, whole + 2);
    float c1 = 0.5f * (y1 - ym1);
    float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * t + c2) * t + c1) * t + y0;
}

// Normalised biquad, a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct BiquadCoeffs {
    float b0, b1, b2, a1, a2;
};
// Transposed direct form II memory of one channel.
struct BiquadState {
    float z1, z2;
};

// Audio EQ Cookbook (R. Bristow-Johnson) designs, computed in double.
// Low-pass with quality q.
BiquadCoeffs BiquadLowPass(double freq, double q, double rate);
// Band-pass with 0 dB at the centre, width `bandwidth` Hz (q = freq / bandwidth).
BiquadCoeffs BiquadBandPass(double freq, double bandwidth, double rate);
// Peaking EQ, `octaves` wide, boost `gainDb`; at 0 dB numerator equals
// denominator, so BiquadStep returns its input exactly.
BiquadCoeffs BiquadPeaking(double freq, double octaves, double gainDb, double rate);

inline float BiquadStep(const BiquadCoeffs& c, BiquadState& s, float x) {
    float y = c.b0 * x + s.z1;
    s.z1 = c.b1 * x - c.a1 * y + s.z2;
    s.z2 = c.b2 * x - c.a2 * y;
    return y;
}

// One-pole low-pass y = (1 - pole) x + pole y1, unity at DC. Returns the pole
// that gives gain `gain` (0 < gain <= 1) at `freq`:
//   (1 - p)^2 = gain^2 (1 - 2 p cos w + p^2), the root below 1,
// capped at `maxPole`.
float OnePolePoleForGain(double gain, double freq, double rate, double maxPole);
// The pole of a one-pole low-pass whose -3 dB corner is near `freq`
// (p = exp(-2 pi freq / rate)).
float OnePolePoleForCorner(double freq, double rate);
