// The nine effects of the output stream (chorus, compressor, distortion,
// echo, flanger, gargle, I3DL2 reverb, parametric EQ, reverb), each with its
// well-known DirectX 8 default settings and no others, applied in float to
// the stream after RenderStream, in the order they were added.
//
// ChannelSetFx and ChannelRemoveFx run on the main thread; EffectsProcess on
// the thread that renders. Adding and removing never allocates or locks on
// the audio side, and an effect fades in and out instead of clicking.
#pragma once

#include <cstdint>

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

// Prepares every effect for `rate` Hz and empties the chain. Call before the
// stream starts (or with nothing rendering). Outside fxLowestRate ..
// fxHighestRate the effects are unavailable and ChannelSetFx refuses them.
void EffectsInit(uint32_t rate);

// Appends effect `type` (0..8) to the chain; returns its handle (non-zero),
// or 0 when refused (a bad type, or that effect already on the chain, or no
// EffectsInit at a usable rate yet).
uint32_t ChannelSetFx(int type);
// Takes the effect with this handle off the chain; unknown handles are ignored.
void ChannelRemoveFx(uint32_t handle);

// True while any effect is on the chain or still fading out.
bool EffectsActive();

// Runs the chain over `frames` interleaved stereo int16 frames in place,
// saturating to the 16-bit range (samples / 32768 in float, back x 32768
// rounded to nearest). Leaves the samples untouched when the chain is empty
// and nothing is fading out.
void EffectsProcess(int16_t* samples, int frames);
