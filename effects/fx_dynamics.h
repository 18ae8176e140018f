// The gain and tone effects of the output stream: compressor, distortion,
// gargle (amplitude modulation) and parametric EQ, each at its DirectX 8
// default settings, the only settings it has. Setup runs when the effects are
// prepared, Reset and Process on the audio thread; Process works in place on
// a block of float stereo samples (full scale 1.0).
#pragma once

#include <cstdint>

#include "effects/fx_common.h"

// Compressor: threshold -20 dB, ratio 3:1, attack 10 ms, release 200 ms,
// predelay 4 ms, output gain 0 dB (DSFXCompressor defaults). One detector
// for both channels (the louder one), peak level in full-scale units.
constexpr uint32_t compressorPredelayCapacity = fxMaxRate * 4 / 1000 + 1;  // 4 ms
// The gain is worked out once per this many frames and ramped in between.
constexpr int compressorTick = 16;

struct CompressorState {
    float predelay[compressorPredelayCapacity];  // detector levels, a ring
    uint32_t predelayLength, pos;
    float peak;         // the delayed detector input's peak, falling at the release rate
    float env;          // the peak smoothed at the attack rate: the level compressed
    float gain;         // gain applied at the last frame
    float gainStep;     // per-frame ramp towards the gain of the current tick
    int countdown;      // frames left in the current tick
    float attackCoef;   // per-frame share of the way to a higher level
    float releaseCoef;  // per-frame share of the way to a lower level
    float threshold;    // level where compression starts
    float slope;        // 1 / ratio - 1: exponent of level / threshold
    float makeup;       // output gain
};

void CompressorSetup(CompressorState& state, float rate);
void CompressorReset(CompressorState& state);
void CompressorProcess(CompressorState& state, float* left, float* right, int frames);

// Distortion: gain -18 dB, edge 15 %, harmonics band centred at 2400 Hz and
// 2400 Hz wide, pre-distortion low-pass at 8000 Hz (DSFXDistortion
// defaults; the three frequencies are held at or below a third of the rate,
// as DirectX does).
struct DistortionState {
    BiquadCoeffs lowPass, band;
    BiquadState lowPassMem[2], bandMem[2];
    float knee;  // shaper hardness from the edge
    float gain;
};

void DistortionSetup(DistortionState& state, float rate);
void DistortionReset(DistortionState& state);
void DistortionProcess(DistortionState& state, float* left, float* right, int frames);

// Gargle: the signal times a 20 Hz triangle running 0..1 (DSFXGargle
// defaults: 20 Hz, triangle).
struct GargleState {
    uint32_t phase, step;  // 2^32 per LFO cycle
};

void GargleSetup(GargleState& state, float rate);
void GargleReset(GargleState& state);
void GargleProcess(GargleState& state, float* left, float* right, int frames);

// Parametric EQ: one peaking band at 8000 Hz (at most a third of the rate),
// 12 semitones wide, gain 0 dB (DSFXParamEq defaults): at 0 dB the band
// returns its input unchanged.
struct ParamEqState {
    BiquadCoeffs band;
    BiquadState mem[2];
};

void ParamEqSetup(ParamEqState& state, float rate);
void ParamEqReset(ParamEqState& state);
void ParamEqProcess(ParamEqState& state, float* left, float* right, int frames);
