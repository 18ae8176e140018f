// The saturator of the filter's resonance feedback and of the output stage:
// x (x^2 + 27) / (9 x^2 + 27), a rational stand-in for tanh (slope 1 at 0)
// that reaches exactly +-1 at +-3 and is held there beyond. Levels are
// fractions of full scale. Runs on the thread that renders, and in the
// oscilloscope's private filter on the main thread.
#pragma once

#include "engine/simd.h"

namespace {  // internal linkage: engine/simd.h says why

// One text for every lane type (engine/simd.h): the clamps are selects, the
// scalar branches for float. For |x| > 3 the rational part is computed and
// dropped; it may overflow there, harmlessly.
template <typename T> [[gnu::always_inline]] inline T SoftClip(T x) {
    T x2 = x * x;
    T t = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    // The clamps as one select after the division, its mask and value from
    // x alone: in the filter's feedback the quotient is on a chain of
    // dependent operations that a second select would lengthen.
    T held = x > 3.0f ? 1.0f : -1.0f;
    return (x < -3.0f) | (x > 3.0f) ? held : t;
}

}  // namespace
