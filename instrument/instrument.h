// One instrument: the engine instance, the effects chain on its output and
// what routes the player to it (the MIDI channels it plays, the Program
// Change switch and the program asked for, the computer keyboard's held
// note keys). The live program, `orva render` and every LV2 plugin instance
// each hold one; nothing of an instrument lives anywhere else.
//
// A patch reaches an instrument whole through InstrumentApplyPatch, a
// single parameter through InstrumentSetParam and a host's several through
// InstrumentSetParams: every way the effects chain follows the patch's
// effect switches and runs with its effect settings (Synth::fxSettings,
// handed on by EffectsSetSettings, effects/effects.h), so no caller has to
// remember it.
//
// Threads: set up and edited on the main thread (a plugin's run() thread),
// rendered on the thread that renders (InstrumentRender), and the MIDI
// routing is read on the MIDI thread too (instrument/midi_message.h). The
// engine's own rules are engine/events.h's.
#pragma once

#include <atomic>
#include <cstdint>

#include "effects/effects.h"
#include "engine/synth.h"
#include "patch/params.h"
#include "patch/patch_file.h"

// The computer keyboard's note keys, two octaves of a piano keyboard: key
// index i plays note 12 x keyOctave + 12 + i.
constexpr int noteKeyCount = 24;

// The MIDI channels that are played, bit c - 1 for channel c (1..16 as
// musicians number them).
constexpr uint16_t midiAllChannels = 0xffff;

// Several megabytes (the effects' delay lines at the top rate): static, or
// allocated, never on a stack. Not copyable.
struct Instrument {
    Synth synth;
    EffectsChain effects;
    // The chain handle of each effect while the switches put it on the
    // chain, else 0 (also while the chain refused it: tried again next time).
    uint32_t fxHandles[fxCount] = {};
    // False when the output takes no effects (--no-effects): the FX page is
    // then neither drawn nor reached.
    bool effectsOffered = true;

    // MIDI routing, read on the MIDI thread. Channel messages on channels
    // not in the mask are logged and change nothing.
    std::atomic<uint16_t> channels{midiAllChannels};
    // Program Change chooses a library patch (--program-change): the MIDI
    // thread records the program, the main thread loads it.
    std::atomic<bool> programChangeOn{false};
    std::atomic<int> programChange{-1};
    // The notes MIDI holds down: struck, not yet let go (MIDI thread, or the
    // thread that closes the input once the MIDI thread has ended). When
    // the MIDI link is lost their note-offs can never come, so they are
    // released then (MidiLinkLost).
    bool midiHeld[128] = {};

    // The note keys the computer keyboard holds down (main thread).
    bool keyDown[noteKeyCount] = {};
};

// The start-up of an instrument once the output rate is known: the engine's
// (EngineStartup), the rate, the chain emptied and prepared for the rate,
// no key held, no program waiting. Nothing renders meanwhile.
void InstrumentStart(Instrument& instrument, uint32_t rate);

// True when effects can go on this instrument's output: offered, and the
// chain runs at this rate.
bool InstrumentEffectsAvailable(const Instrument& instrument);

// Sets one parameter under the engine lock; an effect switch puts its
// effect on the chain or takes it off, an effect setting goes to the chain.
void InstrumentSetParam(Instrument& instrument, const ParamDesc& param, float value);
// Sets the rows `indices[0..count)` of the table to `values` in one edit,
// then the chain takes the settings and follows the switches once, in
// effect order (a host moving several ports in one block).
void InstrumentSetParams(Instrument& instrument, const int* indices, const float* values, int count);
// The patch on the engine in one edit (PatchApply), its effect settings on
// the chain and every effect on the chain or off as its switches say.
void InstrumentApplyPatch(Instrument& instrument, const Patch& patch);

// Renders `frames` interleaved stereo frames: the engine, then the chain.
// On the thread that renders; allocates nothing. True when the frames are
// known to be all zeros without reading them (no voice sounded, and the
// effects, if any, at rest).
bool InstrumentRender(Instrument& instrument, int16_t* samples, uint32_t frames);

// The program a Program Change asked for since the last call, or -1.
int InstrumentTakeProgramChange(Instrument& instrument);
