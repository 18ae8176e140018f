// The engine's state: the patch the pages edit, the performance state and the
// per-voice running state, gathered in one instance per instrument (Synth),
// and the tables made once at start-up that every instance shares. The
// units' own records (settings and running state of the wave generators,
// envelopes and filter) are in their headers, included here.
//
// Nothing is allocated while an instance runs. Pitch offsets are in octaves,
// levels, widths and depths are fractions, times are seconds (each stored
// with its rate 1 / max(time, 0.0001)). Which thread may touch what is set
// out in engine/events.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/dc_block.h"
#include "engine/envelope.h"
#include "engine/filter.h"
#include "engine/fx_settings.h"
#include "engine/play_modes.h"
#include "engine/simd.h"
#include "engine/wave.h"

constexpr int voiceCount = 16;
constexpr int noteCount = 132;  // MIDI reaches 127, the computer keyboard 131
static_assert(heldNoteMax == noteCount, "the held keys hold every note");

constexpr int fxSwitchCount = 9;  // the effects of effects/effects.h, in its order

// The renderer's copy of the patch, taken at the top of each call
// (engine/events.h).
struct RenderPatch {
    float outputLevel;
    float ampLevelEnv;
    float ampLevelVel;
    float pitchBend;
    bool antialias;
    EnvelopeConfig ampEnvelope;
    EnvelopeConfig filterEnvelope;
    FilterConfig filterConfig;
    WaveConfig lfoConfig;
    OscillatorConfig oscConfig[2];
    bool dcBlock;
    float glideRate;     // semitones per second; 0: no glide
    float unisonDetune;  // cents
};

// What the displays read of the renderer's per-voice state, as of the end of
// its latest call.
struct EngineView {
    EnvelopeState ampEnvState[voiceCount];
    EnvelopeState filterEnvState[voiceCount];
    uint8_t voiceNote[voiceCount];
    uint8_t voiceVelocity[voiceCount];
    int32_t lastVoice;
    WavePhase lfoPhase;
};

// The scalar renderer's ladder filters side by side, voice v in lane v % 4 of
// block v / 4 (engine/voice.cpp says why). The lane renderers hold theirs in
// their own lanes (engine/lanes_kernel.h).
constexpr int laneBlocks = voiceCount / 4;
struct alignas(32) FilterLanes {
    Lane4 feedback[laneBlocks], gain[laneBlocks], zeroGain[laneBlocks], pole[laneBlocks];
    Lane4 y[5][laneBlocks];
    Lane4 input[laneBlocks];  // this frame's filter input, output afterwards
};

// The rest of a voice's running state for the lane renderers (engine/lanes.h),
// one lane per voice: loaded from the voices at the start of a stretch of
// frames and stored back at its end. A lane renderer packs the sounding
// voices into the first lanes, in list order, so that a few voices fill one
// block instead of sitting in several; lane l holds voice `voice[l]`.
struct alignas(32) VoiceLanes {
    float phase[2][voiceCount];    // oscillator 1 and 2 phases
    int32_t cycle[2][voiceCount];  // and their cycle counters
    float envLevel[voiceCount];    // amplifier envelope
    int32_t envStage[voiceCount];
    int32_t envGate[voiceCount];   // -1 held, 0 released
    int32_t rendered[voiceCount];  // -1 while the voice sounds in this frame
    float frequency[voiceCount];   // the voice's frequency (engine/lanes.h) x pitch bend, set on each tick
    float velocity[voiceCount];    // velocity / 64
    float level[voiceCount];       // the amplifier's factor: level by velocity x the unison gain
    float noise[2][voiceCount];    // this frame's noise draws
    // The filter envelope, and the stretch's own cutoff caches (the
    // frequency and octaves of the last power, its cutoff, and the cutoff
    // the coefficients in the filter lanes were set up from; NaN: none).
    float filterEnvLevel[voiceCount];
    int32_t filterEnvStage[voiceCount];
    int32_t filterEnvGate[voiceCount];
    float cacheFrequency[voiceCount], cacheOctaves[voiceCount], cacheCutoff[voiceCount];
    float setupCutoff[voiceCount];
    // The pitch of the play modes (VoicePitch, engine/play_modes.h) and the
    // note with its table frequency.
    float pitchOffset[voiceCount], pitchFrom[voiceCount], pitchStep[voiceCount];
    int32_t pitchTicks[voiceCount];
    float pitchSpread[voiceCount];
    int32_t pitchCacheNote[voiceCount];
    float pitchCacheOctaves[voiceCount], pitchCacheFrequency[voiceCount];
    int32_t note[voiceCount];
    float noteFrequency[voiceCount];
    int32_t voice[voiceCount];
};

// Which voice renderer RenderStream runs (engine/voice.h): the scalar one, or
// the voices side by side in 4 or 8 lanes. Auto takes the widest the
// processor runs, or the scalar one for a voice alone where that is quicker
// (engine/voice.cpp). All give the same samples.
enum class RenderPath : int32_t { Auto, Scalar, Lanes4, Lanes8 };

// One voice's last cutoff and coefficients, so a filter envelope that holds
// still costs no power or exponential (engine/voice.cpp).
struct CutoffCache {
    float f, octaves, cutoff;
    float setupCutoff, resonance, dt;
    float feedback, gain, zeroGain, pole;
    bool valid;
};

// A note event or phase reset posted to the renderer (engine/events.h).
enum EngineEventKind : uint8_t { NoteOnEvent, ReleaseNoteEvent, NoteOffEvent, ReleaseAllEvent,
                                 OscPhaseResetEvent, LfoPhaseResetEvent, SustainEvent, AllSoundOffEvent };
struct EngineEvent {
    EngineEventKind kind;
    uint8_t a;
    uint8_t b;
};
// A test hook's view of a note event as it is posted (engine/events.h).
enum class NoteEventKind : uint8_t { NoteOn, ReleaseNote, NoteOff };
using NoteEventObserver = void (*)(NoteEventKind kind, int value);
// A burst of thousands of MIDI messages within one 10 ms period fits.
constexpr int pendingCapacity = 8192;

// The threading scheme's state of one instance (engine/events.h).
struct EngineEvents {
    EngineEvent pending[pendingCapacity];
    int pendingCount = 0;
    std::atomic<bool> lockFlag{false};
    // The thread holding the edit lock and how deeply; the renderer's brief
    // try-locks record no owner.
    std::atomic<std::thread::id> lockOwner{};
    int lockDepth = 0;
    std::atomic<bool> threaded{false};
    std::atomic<uint32_t> dropped{0};
    std::atomic<NoteEventObserver> noteObserver{nullptr};
    // Renderer calls that took the pending events, and the count at the last
    // drop: once the renderer is known to be stalled, later events are
    // dropped at once instead of each waiting for it again.
    uint32_t drains = 0;
    uint32_t drainsAtDrop = UINT32_MAX;
    EngineView publishedView;
    RenderPatch renderPatch;
    bool renderPatchTaken = false;
};

// One instrument: everything a render reads or writes. Construction resets
// it to the defaults (InitSynthState); EngineStartup completes the start-up.
// Not copyable (it holds the lock and queue of the threading scheme).
struct Synth {
    Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Patch. Written by the main thread (pages, global keys) under the
    // engine lock, read by the renderer through its per-call copy.
    float outputLevel;
    bool antialias;        // band-limiting of every waveform but noise and the sub-oscillator
    int32_t keyOctave;     // 0..8, owned by the keyboard handling
    uint32_t randomState;  // the noise generator, drawn from by the renderer; nonzero
    float ampLevelEnv;
    float ampLevelVel;
    EnvelopeConfig ampEnvelope;
    EnvelopeConfig filterEnvelope;
    FilterConfig filterConfig;
    WaveConfig lfoConfig;
    float lfoFrequencyLog2;  // -8..+14; lfoConfig.frequency = 2^this Hz
    OscillatorConfig oscConfig[2];
    // The FX page's switches: an effect is on the output stream exactly
    // while the master and its own switch are on.
    bool fxEnabled[fxSwitchCount];
    bool fxMasterEnabled;

    // Performance state, written by the MIDI thread under the engine lock.
    float pitchBend;    // frequency multiplier of every voice
    int32_t pitchWheel;  // -8192..8191

    // Per-voice state, owned by the renderer (written by NoteOn, NoteOff and
    // RenderStream on the thread that renders).
    uint8_t voiceNote[voiceCount];
    uint8_t voiceVelocity[voiceCount];
    uint8_t noteVoice[noteCount];  // never cleared: may name a reused voice
    int32_t lastVoice;
    EnvelopeState ampEnvState[voiceCount];
    EnvelopeState filterEnvState[voiceCount];
    FilterState filterState[voiceCount];
    WavePhase oscPhase[voiceCount][2];
    WavePhase lfoPhase;
    // The renderer's working copies, valid only inside one RenderStream call
    // (the lanes) or checked before use (the caches).
    FilterLanes lanes;
    VoiceLanes voiceLanes;
    CutoffCache cutoffCache[voiceCount];
    // Set by SetRenderPath while nothing renders; kept by InitSynthState.
    RenderPath renderPath = RenderPath::Auto;

    // The output rate in Hz the renderer assumes (the device's rate; 44100
    // when the device reports none). Set before the stream starts.
    uint32_t sampleRate;

    EngineEvents events;

    // The keyboard player's state comes last: placed among the renderer's
    // per-voice arrays it moved their offsets and cost 4 % in the 16-voice
    // render benchmark (255 -> 266 us per 480 frames).

    // The keyboard player's switches, set before any input arrives (settings
    // file, command line) and off by default: until one is turned on, MIDI
    // acts exactly as it always has.
    bool sustainPedalOn;  // CC 64 holds released notes (SustainEvent)
    bool bendRangeOn;     // bendRange chosen by the player; RPN 0 may change it
    bool modWheelOn;      // CC 1 scales the four LFO depths (CopyRenderPatch)
    // Written by the MIDI thread under the engine lock.
    int32_t bendRange;    // semitones at the pitch wheel's ends, 1..24; 2 while bendRangeOn is off
    float modWheel;       // 0..1 (CC 1 / 127); read only while modWheelOn
    uint8_t rpnSelected[16][2];  // per channel (0..15): the RPN chosen by CC 101 and 100; 127 none

    // Owned by the renderer, as the per-voice state above.
    // The sustain pedal (SustainEvent): while it is down a released voice
    // stays gated and is marked sustained; no voice is sustained while it is
    // up, so a gated voice that is not sustained is one a key holds.
    bool sustainDown;
    bool voiceSustained[voiceCount];
    // All Sound Off (AllSoundOffEvent): the output fades out over
    // soundOffLength frames (1 ms) and the voices in soundOffVoices then go
    // to Off. soundOffFrames is what is left of the fade; 0 when none runs.
    int32_t soundOffFrames;
    int32_t soundOffLength;
    uint16_t soundOffVoices;  // bit v: voice v
    // The last RenderStream call found no voice sounding and wrote zeros
    // (its silent path), so what follows it on the same thread (the
    // effects, the displays' feed) may take the block as silence unread.
    bool renderedSilence;

    // Patch, as the FX page's switches above, but never read by the
    // renderer: the effects' settings, which the instrument hands to its
    // effects chain (instrument/instrument.h). Last, for the reason above.
    FxSettings fxSettings;

    // Patch: the DC blocker on the voice sum (engine/dc_block.h), off by
    // default. Its state is the renderer's, emptied whenever the engine is
    // reset, an All Sound Off ends, or the blocker is off.
    bool dcBlock;
    DcBlocker dcBlocker;

    // The play modes (engine/play_modes.h). Patch, written under the engine
    // lock: the note calls read the mode and the unison count, the renderer
    // the glide and the detune through its copy.
    VoiceMode voiceMode;
    float glideTime;      // seconds per octave, 0..10; 0: no glide
    float glideRate;      // semitones per second, 12 / glideTime; 0 with no glide
    int32_t unisonVoices; // voices a note takes, 1..unisonMax
    float unisonDetune;   // cents from a note's lowest voice to its highest, 0..100

    // Owned by the renderer, as the per-voice state above.
    VoicePitch voicePitch[voiceCount];
    float voiceGain[voiceCount];     // 1 / sqrt(voices of its note)
    uint32_t voiceStrike[voiceCount]; // the note-on that took the voice: a note's voices share it
    uint32_t strikeCount;            // note-ons so far (the last strike's number)
    bool notePlayed;                 // a note was struck: a glide has somewhere to start
    HeldNotes held;
    uint32_t monoStrike;             // the strike Mono and Legato play on; 0 none
};

// Tables and constants computed once per process, shared by every instance
// and read-only once built.
extern float noteFrequency[noteCount];

// The noise generator's seed, and its state after the noise table's fill:
// an instance draws on from there, as the one generator of a single-
// instrument start-up would (engine/tables.h).
constexpr uint32_t randomSeed = 0x92d68ca2u;
uint32_t RandomStateAfterNoiseTable();

// noteFrequency[n] = 440 x 2^((n - 69) x 0.0833333358), in double, rounded.
// Part of BuildSharedTables; on its own it only refills the note table.
void InitNoteFrequency();

// Start-up steps 1 and 2 for one instance: every field to its default, the
// filter mix copied from mode 4, the LFO on Sine, both oscillators reset
// (which leaves both disabled), the noise generator at its seed. Leaves the
// threading state and sampleRate alone.
void InitSynthState(Synth& synth);

// Builds the shared tables (sequence and noise tables, note frequencies,
// attackOvershoot and decayUndershoot) once per process, whichever instance
// asks first and from any thread; later calls wait for the first to finish.
void BuildSharedTables();

// The whole start-up of an instance as the live program and the renderer run
// it: InitSynthState, the shared tables, the noise generator where the table
// fill left it, then oscillator 1 on, pitch wheel 0 and pitch bend 1.0.
void EngineStartup(Synth& synth);

// The patch's derived fields, each rule in one setter. Each writes whole
// fields; callers on another thread than the renderer hold the engine lock
// (engine/events.h). Values are taken as given: ranges are the editors'.
// `wave` with its func, period and pitch factor; the caller resets the
// oscillator's phases (PostOscPhaseReset) under the same lock.
void SetOscWave(Synth& synth, int osc, int32_t wave);
// syncPeriod back to 1.0, then sync: unsynced the phase wraps at 1 at once.
void SetOscSync(Synth& synth, int osc, bool on);
// The LFO waveform with its table fields; its phase restarts.
void SetLfoWave(Synth& synth, int32_t wave);
// The exponent, and lfoConfig.frequency = 2^exponent Hz (double, rounded).
void SetLfoFrequencyLog2(Synth& synth, float exponent);
// The filter and its envelope switch together.
void SetFilterEnabled(Synth& synth, bool on);
// The mode with its mix row.
void SetFilterMode(Synth& synth, int32_t mode);
// An envelope time with its rate 1 / max(time, 0.0001), the division in
// double: a time of 0 gives 10000 per second, never infinite.
void SetEnvelopeAttack(EnvelopeConfig& envelope, float seconds);
void SetEnvelopeDecay(EnvelopeConfig& envelope, float seconds);
void SetEnvelopeRelease(EnvelopeConfig& envelope, float seconds);
float EnvelopeRate(float seconds);
// The glide time per octave with its rate 12 / seconds (double, rounded);
// a time of 0 (or less) is no glide, rate 0.
void SetGlideTime(Synth& synth, float seconds);
