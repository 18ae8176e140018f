// The delay-line effects of the output stream: chorus and flanger (a delay
// swept by a sine LFO, fed back into itself) and echo (a fixed delay per
// channel with feedback). Each runs at its DirectX 8 default settings, the
// only settings it has. Setup runs when the effects are prepared, Reset and
// Process on the audio thread; Process works in place on a block of float
// stereo samples (full scale 1.0).
#pragma once

#include <cstdint>

#include "effects/fx_common.h"

// Chorus: 16 ms swung 10 % by a 1.1 Hz sine, right LFO 90 degrees from the
// left, feedback 25 %, 50 % wet (DSFXChorus defaults). Flanger: 2 ms swung
// 100 % by a 0.25 Hz sine, both LFOs in phase, feedback -50 %, 50 % wet
// (DSFXFlanger defaults; one page of the DirectX documentation gives the
// chorus's 16 ms as the flanger's delay too, outside the flanger's 0..4 ms
// range; the flanger itself reports 2 ms).
constexpr uint32_t modDelayCapacity = PowerOfTwoAtLeast(fxMaxRate * 176 / 10000 + 4);  // 17.6 ms

struct ModDelayState {
    float store[2][modDelayCapacity];
    DelayLine line[2];
    float centre;    // samples, the delay the LFO swings around
    float swing;     // samples, centre x depth
    float minDelay;  // samples, the shortest the cubic tap allows
    float feedback;  // fraction of the tap fed back into the line
    float wet;       // fraction of the tap in the output
    // LFO as a rotating phasor: (sin, cos) turned by (rotSin, rotCos) each
    // frame; the right channel's LFO is sin(phase + offset).
    float lfoSin, lfoCos, rotSin, rotCos;
    float offsetSin, offsetCos;
    int renormCountdown;  // frames to the next pull back onto the unit circle
};

void ChorusSetup(ModDelayState& state, float rate);
void FlangerSetup(ModDelayState& state, float rate);
// Empties the lines and restarts the LFO.
void ModDelayReset(ModDelayState& state);
void ModDelayProcess(ModDelayState& state, float* left, float* right, int frames);

// Echo: 500 ms left and right, feedback 50 %, 50 % wet, no ping-pong
// (DSFXEcho defaults).
constexpr uint32_t echoCapacity = fxMaxRate / 2;  // 500 ms

struct EchoState {
    float store[2][echoCapacity];
    uint32_t length;  // samples of delay, each ring exactly this long
    uint32_t pos;     // the slot read (oldest) and then written
    float feedback, wet;
};

void EchoSetup(EchoState& state, float rate);
void EchoReset(EchoState& state);
void EchoProcess(EchoState& state, float* left, float* right, int frames);
