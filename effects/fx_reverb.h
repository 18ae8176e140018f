// The two reverbs of the output stream, both built on one feedback delay
// network (Jot's FDN: eight delay lines mixed by an orthogonal Hadamard
// matrix, each with a per-pass gain and a one-pole damping filter that set
// the decay time at low and at high frequencies), fed through four
// series all-pass diffusers, and spread to two channels by a decorrelating
// all-pass.
//
// I3DL2 reverb (DSFXI3DL2Reverb): room level and its HF level, early
// reflections after the reflections delay, the late reverb after the reverb
// delay, decay time and HF ratio, diffusion, density. The direct sound
// passes at unity.
// Reverb (DirectX's Waves reverb, DSFXWavesReverb): input gain, reverb mix
// (0 dB all reverb, no direct sound; lower drier, the overall level about
// constant), reverb time, HF ratio.
//
// Init runs when the effects are prepared; Configure, Reset and Process on
// the audio thread; Process works in place on a block of float stereo
// samples.
#pragma once

#include <cstdint>

#include "effects/fx_common.h"
#include "engine/fx_settings.h"

constexpr int fdnLineCount = 8;
constexpr int fdnDiffuserCount = 4;
// Second-order sections in each of the spreader's two all-pass paths.
constexpr int fdnSpreadSections = 4;
// Longest line and diffuser at 48000 Hz (the tables in the .cpp), scaled.
constexpr uint32_t fdnRingCapacity = PowerOfTwoAtLeast(2671 * (fxMaxRate / 48000) + 1);
constexpr uint32_t fdnDiffuserCapacity = PowerOfTwoAtLeast(337 * (fxMaxRate / 48000) + 1);

// One section y = c (x + y[n - 2]) - x[n - 2]: its memory.
struct SpreadSection {
    float x1, x2, y1, y2;
};

struct FdnState {
    // The eight lines share one ring of eight-float frames: each frame is
    // written whole, and line i reads its own column lineLength[i] frames back.
    float ring[fdnRingCapacity][fdnLineCount];
    float diffuserStore[fdnDiffuserCount][fdnDiffuserCapacity];
    DelayLine diffuser[fdnDiffuserCount];
    // The spreader's two paths; the first starts with a one-frame delay.
    SpreadSection spreadFirst[fdnSpreadSections], spreadSecond[fdnSpreadSections];
    float spreadDelay;
    float rate;                    // Hz
    uint32_t ringMask, ringWrite;  // frames in use - 1, next frame written
    uint32_t lineLength[fdnLineCount];  // samples
    uint32_t diffuserLength[fdnDiffuserCount];
    float lineGain[fdnLineCount];  // per pass, sets the low-frequency decay
    float dampPole[fdnLineCount];  // one-pole low-pass per pass, sets the HF decay
    float damp[fdnLineCount];      // the damping filters' memory
    float diffuserGain;
    float outGain;  // scales the impulse response to unit energy
    float dcX, dcY, dcPole;  // DC blocker at the input
};

// Early reflections: taps on the predelay line after the reflections delay.
constexpr int i3dl2TapCount = 6;
// The longest reflections delay, 0.3 s, its last tap 8.5 ms later, and the
// longest reverb delay, 0.1 s after the reflections delay.
constexpr uint32_t i3dl2PredelayCapacity = PowerOfTwoAtLeast(fxMaxRate * 410 / 1000 + 2);

struct I3dl2State {
    FdnState fdn;
    float predelayStore[i3dl2PredelayCapacity];
    DelayLine predelay;
    uint32_t tap[i3dl2TapCount];  // samples
    float tapLeft[i3dl2TapCount], tapRight[i3dl2TapCount];  // weights, reflections level included
    uint32_t lateTap;             // samples from input to the late reverb
    float roomGain;               // the room level
    float roomPole, roomMem;      // the room HF level as a one-pole low-pass
    float reverbGain;
};

void I3dl2Init(I3dl2State& state, float rate);
// The settings into delays, levels and the network's decay; what the lines
// hold rings on.
void I3dl2Configure(I3dl2State& state, const I3dl2Settings& settings);
void I3dl2Reset(I3dl2State& state);
void I3dl2Process(I3dl2State& state, float* left, float* right, int frames);
// The network, the diffusers, the spreader, the predelay line and the room
// filter hold only zeros (nothing runs on in silence).
bool I3dl2Quiet(const I3dl2State& state);

struct WavesReverbState {
    FdnState fdn;
    float inGain;
    float wet, dry;
};

void WavesReverbInit(WavesReverbState& state, float rate);
void WavesReverbConfigure(WavesReverbState& state, const WavesReverbSettings& settings);
void WavesReverbReset(WavesReverbState& state);
void WavesReverbProcess(WavesReverbState& state, float* left, float* right, int frames);
bool WavesReverbQuiet(const WavesReverbState& state);
// Frames before the reverb reaches the output, and the share of the input
// the output carries at once (its dry share).
void WavesReverbDelivery(const WavesReverbState& state, uint32_t& frames, float& direct);
