// Notes and the render loop: NoteOn and NoteOff allocate and release the 16
// voices (engine/notes.h); RenderStream runs every active voice through its
// oscillators, filter and amplifier envelope, sums, saturates and writes
// 16-bit stereo.
//
// All of these run on the thread that renders (other threads post through
// engine/events.h), or on the only thread when nothing renders concurrently.
#pragma once

#include <cstdint>

#include "engine/notes.h"
#include "engine/synth.h"

// All Sound Off: the voices sounding now fade out over the next
// round(sampleRate / 1000) frames (at least one) of output, then go to Off.
// No key counts as held after (Mono and Legato go back to none).
void AllSoundOff(Synth& synth);

// The stream callback: fills `length` bytes of interleaved stereo int16
// frames (whole frames only; a trailing partial frame is left alone, except
// on the silent path, which zeroes all `length` bytes). Always returns length.
// `user` is the instance to render (a Synth*), as a stream's user pointer.
uint32_t RenderStream(uint32_t handle, void* buffer, uint32_t length, void* user);

// Whether this processor runs a voice renderer (Auto and Scalar always).
bool RenderPathAvailable(RenderPath path);
// The renderer a setting stands for here: Auto the widest available, an
// unavailable one as Auto.
RenderPath ResolveRenderPath(RenderPath path);
// Chooses the voice renderer of later RenderStream calls, while nothing
// renders. False, and nothing changes, when the processor cannot run it.
bool SetRenderPath(Synth& synth, RenderPath path);
