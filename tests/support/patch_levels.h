// The level test of a patch, as the factory library is held to it: a held
// C4, a C major triad and a short phrase, all at velocity 100, in 8 seconds
// (levelTestScore), rendered as `orva render --patch` renders it, then 10
// seconds more after the last release. What it measures: the integrated
// loudness (BS.1770-4, tests/support/loudness.h) and the true peak of the
// 8 seconds, the DC while notes are held, what is left at the end, and an
// envelope of the spectrum over time to tell one patch's sound from
// another's whatever their levels. Main thread; not re-entrant (the
// renderer's screen is one per process).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch_file.h"

extern const char* const levelTestScore;
constexpr double levelTestSeconds = 8.0;
// The last release of the score, and the render's end 10 s after it.
constexpr double levelTestLastRelease = 6.95;
constexpr double levelTestEnd = levelTestLastRelease + 10.0;

struct PatchLevels {
    double loudness = 0;  // LUFS
    double truePeak = 0;  // dBTP
    double heldDc = 0;    // the largest |mean| of either channel over the held note and the held triad
    double endPeak = 0;   // the largest |sample| of the last 0.5 s, fractions of full scale
    bool voicesEnded = false;  // every voice's amplifier envelope Off at the end
    // Band levels in dB below the loudest (floored at envelopeFloorDb): 16
    // stretches of 0.5 s by 28 third-octave bands from 31.5 Hz.
    std::vector<double> envelope;
};
constexpr int envelopeStretches = 16;
constexpr int envelopeBands = 28;
constexpr double envelopeFloorDb = -60.0;

// Plays the level test on the patch at `rate` Hz.
PatchLevels MeasurePatch(const Patch& patch, uint32_t rate);

// How far apart two patches' spectrum envelopes are: the RMS difference of
// their cells, in dB. Two renders of one sound at two levels are 0 apart.
double EnvelopeDistance(const PatchLevels& a, const PatchLevels& b);
