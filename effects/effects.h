// The nine effects of the output stream (chorus, compressor, distortion,
// echo, flanger, gargle, I3DL2 reverb, parametric EQ, reverb), with the
// settings of DirectX 8's parameter sets (engine/fx_settings.h; at start
// their documented defaults), applied in float to the stream after
// RenderStream, in the order they were added.
//
// A chain is one output's effects and their state; each instrument holds
// one (instrument/instrument.h), so two instruments in one process share no
// delay line. ChannelSetFx, ChannelRemoveFx and EffectsSetSettings run on
// the thread that edits; EffectsProcess on the thread that renders.
//
// The settings travel apart from the engine's patch: the editing thread
// writes every setting whole into an atomic word and counts the write; at
// the top of each EffectsProcess the audio thread, seeing a new count, reads
// the words and sets up again (new coefficients, delays and gains, nothing
// emptied) each effect whose settings differ from the ones it runs. An edit
// caught half written is read whole at the next call. Adding, removing and
// setting never allocate or lock on the audio side, and an effect fades in
// and out instead of clicking.
#pragma once

#include <atomic>
#include <cstdint>

#include "effects/fx_delay.h"
#include "effects/fx_dynamics.h"
#include "effects/fx_reverb.h"
#include "engine/fx_settings.h"

// What left the output stage (EffectsSetOutput): the largest magnitude
// before the 16-bit conversion (1 is full scale) and how many samples, of
// either channel, met or passed full scale and were held there.
struct OutputMeter {
    float peak;
    uint64_t clipped;
};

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
// signal (out: 1 -> 0). Together:
//   y = (1 - min(in, give) out) x + out effect(in x),
// which passes an effect that changes nothing unchanged at every step, and
// stays continuous when a fade-in turns into a fade-out half way.
//
// An effect whose output carries the input only after a delay (an echo, a
// reverb) and little of it at once would leave a gap if the dry signal gave
// way as its input rose: the reverb all wet fell silent for the 23 ms until
// its first echo. Such an effect holds `give`, the most of the dry signal
// that may give way, at twice the share the effect passes at once (at most
// 1) until its delayed output arrives, then lets it rise to 1 at the fade's
// pace; so the direct sound never falls more than 6 dB before the effect's
// own sound is there. An effect that passes half its input or more, or
// delivers at once, lets the dry signal give way at once (give = 1), as every
// default but the reverb's does.
struct FxRun {
    uint32_t handle;  // the add being run, 0 = not on the chain
    float in, out;    // fade weights, see above
    float give;       // 0..1, see above
    uint32_t hold;    // frames before give starts to rise
    // Its memory was found silent (its kind's quiet check) and it has had
    // only silence since: silence through it gives silence out.
    bool quiet;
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
    // Main thread writes: the settings wanted, each float's bits, and the
    // count of EffectsSetSettings calls (released after the words).
    std::atomic<uint32_t> settingsWanted[fxSettingCount];
    std::atomic<uint32_t> settingsWrites;

    // Audio thread only (EffectsInit writes them with nothing rendering):
    // the settings the effects run with and the write count they are of.
    FxSettings settings;
    uint32_t settingsSeen;

    // Main thread only.
    uint32_t nextHandle = 1;
    bool fxReady;  // EffectsInit ran at a usable rate

    FxRun fxRuns[fxCount];
    float fadeStep;  // weight change per frame
    // Silent calls to go before the quiet checks of the effects not yet
    // found quiet run again (they read whole delay lines).
    uint32_t quietCheckCountdown;

    // The output stage (EffectsSetOutput), written with nothing rendering.
    float outputGain;   // linear, applied after the effects; 1 by EffectsInit
    bool outputMetered;
    OutputMeter meter;  // the audio thread's, read with nothing rendering
};

// Prepares every effect for `rate` Hz at the default settings
// (InitFxSettings) and empties the chain. Call before the stream starts (or
// with nothing rendering). Outside fxLowestRate .. fxHighestRate the
// effects are unavailable and ChannelSetFx refuses them.
void EffectsInit(EffectsChain& chain, uint32_t rate);

// The settings every effect is to run with from the next EffectsProcess
// on, whether on the chain or not. Values are taken as given: ranges are
// the editors' (patch/params.h).
void EffectsSetSettings(EffectsChain& chain, const FxSettings& settings);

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
// and nothing is fading out, and then returns true (false when it wrote).
//
// `silent` says the samples are all zero (the engine rendered silence).
// While every effect on the chain is steady (not fading) and its memory
// silent (delay lines, filters, detectors all at zero), silence through the
// chain comes out as silence and leaves every memory as it was: then the
// samples stay as they are and only what runs on regardless moves (the
// chorus's and flanger's LFO, the gargle's, the compressor's tick), exactly
// as processing would move it, so every later output is the same to the
// bit. A tail still ringing (a reverb's, an echo's) is processed as ever
// until its memory is all zeros; the check for that reads the effect's
// whole memory, every 16th silent call. Resting, it returns true too.
// Silence through the output stage is silence too.
bool EffectsProcess(EffectsChain& chain, int16_t* samples, int frames, bool silent = false);

// The output stage of offline renders: `gain` (linear) multiplies the
// stream after the effects, in float, before the 16-bit conversion, and the
// meter (when `metered`, emptied here) keeps the peak and the samples that
// reach full scale. With a gain of 1 the samples are the same as without
// (a 16-bit sample converts to float and back exactly), so the stage costs
// only the conversion, and only when asked for. Call with nothing rendering.
void EffectsSetOutput(EffectsChain& chain, float gain, bool metered);
