// The lane types the DSP units are written over, one per renderer: float for
// the scalar renderer and for the displays' private copies, 4 or 8 floats side
// by side for the lane renderers (engine/lanes_kernel.h), one voice per lane;
// with the few per-lane operations a unit needs beyond the operators. Called
// on whichever thread runs the unit; units are the unit's own (no conversion).
//
// A unit written once over T gives every lane exactly the scalar operations
// in their order: a branch that depends on the lane is a select, `m ? a : b`
// on a mask, which for float is the scalar branch itself (a bool), and a
// branch that skips work is taken only when no lane needs the work (Any),
// which for float is again the scalar branch. Built with -ffp-contract=off,
// so no vector expression becomes a fused multiply-add the scalar one lacks.
//
// Everything here and in the units' shared templates has internal linkage
// (an unnamed namespace) and is always inlined: engine/lanes8.cpp is built for
// AVX2 and includes these headers too, and an inline function or template
// instantiation it shared with the baseline files could be linked in its AVX2
// form for callers on any processor. With internal linkage each file keeps
// its own copy, and inlined, the AVX2 instructions stay inside the 8-lane
// renderer's own functions (tests/engine/instructions_test.cpp looks there).
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

typedef float Lane4 __attribute__((vector_size(16)));
typedef int32_t LaneInt4 __attribute__((vector_size(16)));
typedef float Lane8 __attribute__((vector_size(32)));
typedef int32_t LaneInt8 __attribute__((vector_size(32)));

namespace {

// Int: a lane's integer (a stage, a cycle counter). Mask: a comparison's
// result, all bits set in a lane where it holds (float: a bool).
template <typename T> struct LaneTypes;
template <> struct LaneTypes<float> {
    typedef int32_t Int;
    typedef bool Mask;
};
template <> struct LaneTypes<Lane4> {
    typedef LaneInt4 Int;
    typedef LaneInt4 Mask;
};
template <> struct LaneTypes<Lane8> {
    typedef LaneInt8 Int;
    typedef LaneInt8 Mask;
};
template <typename T> using LaneInt = typename LaneTypes<T>::Int;
template <typename T> using LaneMask = typename LaneTypes<T>::Mask;

// x in every lane. (0 + x would turn a -0 into +0.)
template <typename T> [[gnu::always_inline]] inline T Splat(float x) {
    T v;
    for (int l = 0; l < (int)(sizeof v / sizeof(float)); l++) v[l] = x;
    return v;
}
template <> [[gnu::always_inline]] inline float Splat<float>(float x) { return x; }

// Whether any lane of a mask is set.
[[gnu::always_inline]] inline bool Any(bool m) { return m; }
#if defined(__x86_64__)
[[gnu::always_inline]] inline bool Any(LaneInt4 m) { return _mm_movemask_ps((__m128)m) != 0; }
#elif defined(__aarch64__)
[[gnu::always_inline]] inline bool Any(LaneInt4 m) { return vmaxvq_u32((uint32x4_t)m) != 0; }
#else
[[gnu::always_inline]] inline bool Any(LaneInt4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
#endif

// The lanes where the mask is clear.
[[gnu::always_inline]] inline bool Not(bool m) { return !m; }
[[gnu::always_inline]] inline LaneInt4 Not(LaneInt4 m) { return ~m; }

// The 8 lanes exist only where AVX2 is built in (engine/lanes8.cpp).
#if defined(__AVX2__)
[[gnu::always_inline]] inline bool Any(LaneInt8 m) { return _mm256_movemask_ps((__m256)m) != 0; }
[[gnu::always_inline]] inline LaneInt8 Not(LaneInt8 m) { return ~m; }
#endif

}  // namespace
