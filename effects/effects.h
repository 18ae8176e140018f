// The nine effects of the output stream (chorus, compressor, distortion,
// echo, flanger, gargle, I3DL2 reverb, parametric EQ, reverb), each with its
// well-known DirectX 8 default settings and no others, applied in float to
// the stream after RenderStream, in the order they were added.
//
// A chain is one output's effects and their state; each instrument holds
// one (instrument/instrument.h), so two instruments in one process share no
// delay line. ChannelSetFx and ChannelRemoveFx run on the thread that edits;
// EffectsProcess on the thread that renders. Adding and removing never
// allocates or locks on the audio side, and an effect fades in and out
// instead of clicking.
#pragma once

#include <atomic>
#include <cstdint>

#include "effects/fx_delay.h"
#include "effects/fx_dynamics.h"
#include "effects/fx_reverb.h"

constexpr int fxCount = 9;
// Effect names in effect-index order; the index is the effect type.
extern const char* const fxNames[fxCount];

// An added effect crossfades from the dry signal to its output over this
// long, a removed one back to the dry signal; a re-added effect starts from
// empty delay lines.
constexpr float fxFadeSeconds = 0.01f;
// Rates the effects can run at (their buffers are static, sized for the top).
constexpr uint32_t fxLowestRate = 8000;
constexpr uint32_t fxHighestRate = 192000;

// Audio thread only (EffectsInit writes them with nothing rendering).
// Fading in, the effect's input rises (in: 0 -> 1) and the dry signal gives
// way as it does; fading out, the effect's whole output gives way to the dry
// signal (out: 1 -> 0). Together: y = (1 - in out) x + out effect(in x), which
// passes an effect that changes nothing unchanged at every step, and stays
// continuous when a fade-in turns into a fade-out half way.
struct FxRun {
    uint32_t handle;  // the add being run, 0 = not on the chain
    float in, out;    // fade weights, see above
};

// Several megabytes at the top rate: static, or allocated outside the audio
// thread. Zero-initialised storage is a chain before its EffectsInit.
struct EffectsChain {
    ModDelayState chorus, flanger;
    CompressorState compressor;
    DistortionState distortion;
    EchoState echo;
    GargleState gargle;
    I3dl2State i3dl2;
    ParamEqState paramEq;
    WavesReverbState reverb;

    // Shared between the threads.
    std::atomic<uint32_t> fxRequest[fxCount];  // main thread writes: the handle wanted, 0 = off
    std::atomic<uint32_t> fxRunningMask;       // audio thread writes: bit per type on the chain

    // Main thread only.
    uint32_t nextHandle = 1;
    bool fxReady;  // EffectsInit ran at a usable rate

    FxRun fxRuns[fxCount];
    float fadeStep;  // weight change per frame
};

// Prepares every effect for `rate` Hz and empties the chain. Call before the
// stream starts (or with nothing rendering). Outside fxLowestRate ..
// fxHighestRate the effects are unavailable and ChannelSetFx refuses them.
void EffectsInit(EffectsChain& chain, uint32_t rate);

// Appends effect `type` (0..8) to the chain; returns its handle (non-zero),
// or 0 when refused (a bad type, or that effect already on the chain, or no
// EffectsInit at a usable rate yet).
uint32_t ChannelSetFx(EffectsChain& chain, int type);
// Takes the effect with this handle off the chain; unknown handles are ignored.
void ChannelRemoveFx(EffectsChain& chain, uint32_t handle);

// True while any effect is on the chain or still fading out.
bool EffectsActive(const EffectsChain& chain);

// Runs the chain over `frames` interleaved stereo int16 frames in place,
// saturating to the 16-bit range (samples / 32768 in float, back x 32768
// rounded to nearest). Leaves the samples untouched when the chain is empty
// and nothing is fading out.
void EffectsProcess(EffectsChain& chain, int16_t* samples, int frames);
