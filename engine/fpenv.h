// Flush-to-zero for the audio thread: denormal operands and results become
// zero while voices render (a decaying filter or envelope would otherwise
// crawl through the slow denormal range), and the caller's setting returns.
#pragma once

#include <cstdint>

// Saves the current floating-point control word and enables flush-to-zero
// and denormals-are-zero (x86-64 MXCSR FZ and DAZ; aarch64 FPCR FZ).
uint64_t FlushDenormalsBegin();
// Restores what FlushDenormalsBegin saved.
void FlushDenormalsEnd(uint64_t saved);
