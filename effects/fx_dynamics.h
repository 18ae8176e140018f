// The gain and tone effects of the output stream: compressor, distortion,
// gargle (amplitude modulation) and parametric EQ, with DirectX 8's
// settings (engine/fx_settings.h). Init runs when the effects are prepared;
// Configure, Reset and Process on the audio thread; Process works in place
// on a block of float stereo samples (full scale 1.0). Their output carries
// their input at once.
#pragma once

#include <cstdint>

#include "effects/fx_common.h"
#include "engine/fx_settings.h"

// Compressor: one detector for both channels (the louder one), peak level
// in full-scale units.
constexpr uint32_t compressorPredelayCapacity = fxMaxRate * 4 / 1000 + 1;  // 4 ms, the longest
// The gain is worked out once per this many frames and ramped in between.
constexpr int compressorTick = 16;

struct CompressorState {
    float predelay[compressorPredelayCapacity];  // detector levels, a ring
    float rate;         // Hz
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

void CompressorInit(CompressorState& state, float rate);
// The settings into coefficients; the detector and the gain run on (a new
// output gain is reached at the next tick).
void CompressorConfigure(CompressorState& state, const CompressorSettings& settings);
void CompressorReset(CompressorState& state);
void CompressorProcess(CompressorState& state, float* left, float* right, int frames);
// At rest: no level in the detector's ring, its peak and envelope where a
// frame of silence leaves them, and the gain where the ticks leave it (a
// tick would set the same step again, and the step no longer moves the
// gain). Silence in then gives silence out and changes nothing but the
// count to the next tick. Call with denormals flushed, as processing runs.
bool CompressorQuiet(const CompressorState& state);
// What `frames` of silence do to a state at rest: the ring's position and
// the tick count move on as CompressorProcess moves them.
void CompressorIdle(CompressorState& state, int frames);

// Distortion: the three frequencies are held at or below a third of the
// rate, as DirectX does.
struct DistortionState {
    float rate;  // Hz
    BiquadCoeffs lowPass, band;
    BiquadState lowPassMem[2], bandMem[2];
    float knee;  // shaper hardness from the edge
    float gain;
};

void DistortionInit(DistortionState& state, float rate);
void DistortionConfigure(DistortionState& state, const DistortionSettings& settings);
void DistortionReset(DistortionState& state);
void DistortionProcess(DistortionState& state, float* left, float* right, int frames);
// The filters' memories are all zero.
bool DistortionQuiet(const DistortionState& state);

// Gargle: the signal times a triangle running 0..1, or a square that is 1
// while that triangle is above one half.
struct GargleState {
    float rate;            // Hz
    uint32_t phase, step;  // 2^32 per LFO cycle
    bool square;
};

void GargleInit(GargleState& state, float rate);
void GargleConfigure(GargleState& state, const GargleSettings& settings);
void GargleReset(GargleState& state);
void GargleProcess(GargleState& state, float* left, float* right, int frames);
// Its LFO moved on by `frames` as GargleProcess moves it (silence times
// anything is silence, so the gargle is always quiet).
void GargleIdle(GargleState& state, int frames);

// Parametric EQ: one peaking band, its centre at most a third of the rate;
// at 0 dB the band returns its input unchanged.
struct ParamEqState {
    float rate;  // Hz
    BiquadCoeffs band;
    BiquadState mem[2];
};

void ParamEqInit(ParamEqState& state, float rate);
void ParamEqConfigure(ParamEqState& state, const ParamEqSettings& settings);
void ParamEqReset(ParamEqState& state);
void ParamEqProcess(ParamEqState& state, float* left, float* right, int frames);
bool ParamEqQuiet(const ParamEqState& state);
