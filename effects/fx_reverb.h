// The two reverbs of the output stream, both built on one feedback delay
// network (Jot's FDN: eight delay lines mixed by an orthogonal Hadamard
// matrix, each with a per-pass gain and a one-pole damping filter that set
// the decay time at low and at high frequencies), fed through four
// series all-pass diffusers.
//
// I3DL2 reverb: the I3DL2 default room (DSFX_I3DL2_ENVIRONMENT_PRESET_DEFAULT):
// room -1000 mB, room HF -100 mB, decay 1.49 s, HF ratio 0.83 at 5000 Hz,
// reflections -2602 mB after 7 ms, reverb +200 mB 11 ms after the
// reflections, diffusion and density 100 %. The direct sound passes at unity.
// Reverb (DirectX's Waves reverb): input gain 0 dB, reverb mix 0 dB (all
// reverb, no direct sound), reverb time 1000 ms, HF ratio 0.001
// (DSFXWavesReverb defaults).
//
// Setup runs when the effects are prepared, Reset and Process on the audio
// thread; Process works in place on a block of float stereo samples.
#pragma once

#include <cstdint>

#include "effects/fx_common.h"

constexpr int fdnLineCount = 8;
constexpr int fdnDiffuserCount = 4;
// Longest line and diffuser at 48000 Hz (the tables in the .cpp), scaled.
constexpr uint32_t fdnRingCapacity = PowerOfTwoAtLeast(2671 * (fxMaxRate / 48000) + 1);
constexpr uint32_t fdnDiffuserCapacity = PowerOfTwoAtLeast(337 * (fxMaxRate / 48000) + 1);

struct FdnState {
    // The eight lines share one ring of eight-float frames: each frame is
    // written whole, and line i reads its own column lineLength[i] frames back.
    float ring[fdnRingCapacity][fdnLineCount];
    float diffuserStore[fdnDiffuserCount][fdnDiffuserCapacity];
    DelayLine diffuser[fdnDiffuserCount];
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
constexpr uint32_t i3dl2PredelayCapacity = PowerOfTwoAtLeast(fxMaxRate * 18 / 1000 + 2);  // 7 + 11 ms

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

void I3dl2Setup(I3dl2State& state, float rate);
void I3dl2Reset(I3dl2State& state);
void I3dl2Process(I3dl2State& state, float* left, float* right, int frames);

struct WavesReverbState {
    FdnState fdn;
    float inGain;
    float wet, dry;
};

void WavesReverbSetup(WavesReverbState& state, float rate);
void WavesReverbReset(WavesReverbState& state);
void WavesReverbProcess(WavesReverbState& state, float* left, float* right, int frames);
