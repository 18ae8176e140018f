// The voice stage of the render loop: every active voice through its
// amplifier envelope, oscillators, filter and amplifier, summed in the
// active list's order, one float per frame. RenderStream (engine/voice.cpp)
// runs it in stretches of frames and then applies the output stage.
//
// Three renderers: the scalar one, voice by voice, and the lane renderers,
// which run the voices side by side in SIMD lanes (4: SSE2 on x86-64, NEON on
// aarch64; 8: AVX2 on x86-64, built for AVX2 in its own file and only called
// when the processor has it). Every patch plays the same waveform functions,
// envelope settings and filter mode in every voice, so a lane performs the
// scalar renderer's operations in its order, only on its own voice's pitch,
// phases, levels and filter memories: the samples are the same bit for bit.
// Library functions (sinf, pow, exp) are called lane by lane, and the voices
// are summed in list order, as the scalar renderer sums them. A lane
// renderer packs the sounding voices into its first lanes, so a few voices
// take one block, and runs the filter's control tick (envelope, cutoff,
// coefficients) and the voice sum in the lanes as well.
#pragma once

#include <cstdint>

#include "engine/synth.h"

// The active voices in the order they are summed; a voice that ends leaves
// the list, the last entry taking its place.
struct VoiceList {
    int list[voiceCount];
    int active;
};

// Renders `frames` frames of voice sums into sums[0..frames), the first being
// frame `first` of the call (control ticks fall on frames 0, 16, 32... of the
// call). Per-voice state is read from and written back to the instance.
typedef void VoiceStage(Synth& synth, RenderPatch& patch, const WaveContext& context, VoiceList& voices,
                        uint32_t first, uint32_t frames, float* sums);

VoiceStage RenderVoicesScalar;
VoiceStage RenderVoicesLanes4;
#if defined(__x86_64__)
VoiceStage RenderVoicesLanes8;  // only on a processor with AVX2
#endif

// Shared by the renderers and built for the baseline processor.
// The control tick: the LFO steps by 16 frames, both oscillators take its
// modulation and a synced oscillator 2 its reset period. Returns the LFO.
float RenderControlTick(RenderPatch& patch, WavePhase& lfoPhase, const WaveContext& context, float controlStep);

// The same tick computed ahead, in pieces, while the period before it still
// plays the patch as it is: what it would write into the oscillators, held
// here until the tick's frame (ApplyControlTick in the lane renderer).
struct ControlTick {
    float lfo;
    float width[2], frequency[2], amplitude[2];
};
// The LFO's step, into tick.lfo; then each oscillator's modulation by it.
void ControlTickLfo(const RenderPatch& patch, WavePhase& lfoPhase, const WaveContext& context, float controlStep,
                    ControlTick& tick);
void ControlTickOscillator(const RenderPatch& patch, int oscillator, ControlTick& tick);
