// The lane types the DSP units are written over, one per renderer: float for
// the scalar renderer and for the displays' private copies, 4 or 8 floats side
// by side for the lane renderers (engine/lanes_kernel.h), one voice per lane;
// with the few per-lane operations a unit needs beyond the operators. No
// state: it runs on the thread of the unit that uses it, in that unit's units.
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

#include <cmath>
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

// Whether every lane of a mask is set.
[[gnu::always_inline]] inline bool All(bool m) { return m; }
#if defined(__x86_64__)
[[gnu::always_inline]] inline bool All(LaneInt4 m) { return _mm_movemask_ps((__m128)m) == 0xf; }
#elif defined(__aarch64__)
[[gnu::always_inline]] inline bool All(LaneInt4 m) { return vminvq_u32((uint32x4_t)m) != 0; }
#else
[[gnu::always_inline]] inline bool All(LaneInt4 m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
#endif

// The lanes where the mask is clear.
[[gnu::always_inline]] inline bool Not(bool m) { return !m; }
[[gnu::always_inline]] inline LaneInt4 Not(LaneInt4 m) { return ~m; }

// |x|: the sign bit cleared.
[[gnu::always_inline]] inline float Abs(float x) { return std::fabs(x); }
template <typename T> [[gnu::always_inline]] inline T Abs(T x) { return (T)((LaneInt<T>)x & 0x7fffffff); }

// a < b ? a : b, b when a is not a number (as fmin, without the call).
template <typename T> [[gnu::always_inline]] inline T Smaller(T a, T b) { return a < b ? a : b; }

[[gnu::always_inline]] inline float Floor(float x) { return std::floor(x); }
// floor without the SSE4.1 / NEON rounding instructions: |x| < 2^23 through
// the integers, larger values and non-numbers are their own floor; the
// sign bit keeps floor(-0) = -0.
[[gnu::always_inline]] inline Lane4 Floor(Lane4 x) {
    LaneInt4 bits = (LaneInt4)x;
    // Phases mostly lie in [+0, 2^23), where floor is the truncation.
    if (!Any(~((bits >= 0) & (bits < 0x4b000000))))
        return __builtin_convertvector(__builtin_convertvector(x, LaneInt4), Lane4);
    LaneInt4 small = (bits & 0x7fffffff) < 0x4b000000;
    Lane4 safe = small ? x : Lane4{};
    Lane4 t = __builtin_convertvector(__builtin_convertvector(safe, LaneInt4), Lane4);
    t = t > safe ? t - 1.0f : t;
    t = (Lane4)((LaneInt4)t | (bits & INT32_MIN));
    return small ? t : x;
}

// The 8-lane operations only where AVX2 is built in (engine/lanes8.cpp): in a
// baseline file an 8-lane value has no use, and passing one would change the
// calling convention.
#if defined(__AVX2__)
[[gnu::always_inline]] inline bool Any(LaneInt8 m) { return _mm256_movemask_ps((__m256)m) != 0; }
[[gnu::always_inline]] inline LaneInt8 Not(LaneInt8 m) { return ~m; }
[[gnu::always_inline]] inline bool All(LaneInt8 m) { return _mm256_movemask_ps((__m256)m) == 0xff; }
[[gnu::always_inline]] inline Lane8 Floor(Lane8 x) { return (Lane8)_mm256_floor_ps((__m256)x); }
#endif

// y - floor(y): in [0, 1) for finite y, but 1 by rounding for a tiny negative y.
template <typename T> [[gnu::always_inline]] inline T Frac(T y) { return y - Floor(y); }

}  // namespace
