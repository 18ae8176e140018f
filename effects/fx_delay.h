// The delay-line effects of the output stream: chorus and flanger (a delay
// swept by an LFO, fed back into itself) and echo (a delay per channel with
// feedback). Their settings are DirectX 8's (engine/fx_settings.h). Init
// runs when the effects are prepared; Configure, Reset and Process on the
// audio thread; Process works in place on a block of float stereo samples
// (full scale 1.0).
#pragma once

#include <cstdint>

#include "effects/fx_common.h"
#include "engine/fx_settings.h"

// The longest delays the settings reach: the chorus's 20 ms and the
// flanger's 4 ms, each swung up to twice as long by a depth of 100 %.
constexpr double chorusLongestMs = 20.0;
constexpr double flangerLongestMs = 4.0;
constexpr uint32_t modDelayCapacity = PowerOfTwoAtLeast(fxMaxRate * 40 / 1000 + 4);

struct ModDelayState {
    float store[2][modDelayCapacity];
    DelayLine line[2];
    float rate;      // Hz
    float centre;    // samples, the delay the LFO swings around
    float swing;     // samples, centre x depth
    float minDelay;  // samples, the shortest the cubic tap allows
    float feedback;  // fraction of the tap fed back into the line
    float wet;       // fraction of the tap in the output
    bool triangle;   // the LFO's waveform: triangle, else sine
    // Sine LFO as a rotating phasor: (sin, cos) turned by (rotSin, rotCos)
    // each frame; the right channel's LFO is sin(phase + offset).
    float lfoSin, lfoCos, rotSin, rotCos;
    float offsetSin, offsetCos;
    int renormCountdown;  // frames to the next pull back onto the unit circle
    // Triangle LFO: the phase in cycles, its step per frame and the right
    // channel's lead, in cycles.
    float triPhase, triStep, triOffset;
};

// Sizes the lines for delays up to `longestMs` (chorusLongestMs or
// flangerLongestMs) at `rate` and empties them.
void ModDelayInit(ModDelayState& state, float rate, double longestMs);
// The settings into delays and gains; the lines and the LFO run on.
void ModDelayConfigure(ModDelayState& state, const ModDelaySettings& settings);
// Empties the lines and restarts the LFO.
void ModDelayReset(ModDelayState& state);
void ModDelayProcess(ModDelayState& state, float* left, float* right, int frames);
// Both lines hold only zeros: silence in gives silence out and leaves them
// so, the LFO running on regardless.
bool ModDelayQuiet(const ModDelayState& state);
// What `frames` of silence do to a quiet state: the LFO moves on exactly as
// ModDelayProcess moves it; the lines stay empty.
void ModDelayIdle(ModDelayState& state, int frames);
// Frames before the delayed signal reaches the output, and the share of the
// input the output carries at once.
void ModDelayDelivery(const ModDelayState& state, uint32_t& frames, float& direct);

// Echo: up to 2 s each side.
constexpr uint32_t echoCapacity = fxMaxRate * 2 + 1;

struct EchoState {
    float store[2][echoCapacity];
    float rate;         // Hz
    uint32_t length;    // samples of ring in use: 2 s at the rate, and one
    uint32_t write;     // the slot written next
    uint32_t delay[2];  // samples, left and right, 1..length - 1
    float feedback, wet;
    bool pingPong;      // each channel's echo fed back into the other
};

void EchoInit(EchoState& state, float rate);
void EchoConfigure(EchoState& state, const EchoSettings& settings);
void EchoReset(EchoState& state);
void EchoProcess(EchoState& state, float* left, float* right, int frames);
// Both rings hold only zeros (nothing runs on in silence).
bool EchoQuiet(const EchoState& state);
void EchoDelivery(const EchoState& state, uint32_t& frames, float& direct);
